#include "platform/keychain.hpp"

#include "tivra_base/paths.hpp"

namespace platform::keychain {

std::unique_ptr<Backend> system_backend() { return file_store(tivra_base::paths::app_support_dir() / "keychain"); }

}  // namespace platform::keychain
