#pragma once
#include <filesystem>

namespace app_state {

// $HOME/Library/Application Support/com.tivra.desktop ("." for HOME when
// unset). Not created here.
std::filesystem::path data_dir_for_db();

// TIVRA_UPLOAD_DIR as given, else $HOME/Library/Application Support/Tivra/uploads.
std::filesystem::path upload_dir();

}  // namespace app_state
