#pragma once
// The one question other parts ask of the approval mode: is it "standard"?
// Strict on purpose: only the exact word "standard" in the real file under
// HOME counts (no test path variable, no trimming or case folding).
#include <filesystem>

namespace approval_mode {

bool is_standard_mode();
bool is_standard_mode_at(const std::filesystem::path& path);

}  // namespace approval_mode
