#pragma once
// Whether this program can write in a setup folder: it makes the folder
// when missing, then writes and removes a small probe file in it,
// ".tivra-preflight-<process id>". The probe is removed however the check
// ends; what a process ended mid-check left behind is removed by the next
// check of the same folder.
#include <filesystem>
#include <optional>
#include <string>

namespace preflight {

// The reason the folder is not usable ("can't create …", "can't write in
// …"), or nothing when it is.
std::optional<std::string> probe_folder(const std::filesystem::path& folder);

}  // namespace preflight
