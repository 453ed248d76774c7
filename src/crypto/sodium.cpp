#include "crypto/sodium.hpp"

#include <cstdlib>

#include <sodium.h>

namespace crypto {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

}  // namespace crypto
