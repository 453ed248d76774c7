#include "supervision/deliberate_quit.hpp"

namespace supervision {

std::atomic<bool> DELIBERATE_QUIT{false};

}  // namespace supervision
