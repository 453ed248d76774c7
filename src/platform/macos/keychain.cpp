#include "platform/keychain.hpp"

namespace platform::keychain {

std::unique_ptr<Backend> system_backend() { return security_tool("/usr/bin/security"); }

}  // namespace platform::keychain
