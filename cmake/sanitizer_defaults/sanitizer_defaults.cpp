#include "sanitizer_defaults.h"

extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return TIVRA_ASAN_DEFAULT_OPTIONS;
}
