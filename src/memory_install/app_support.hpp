#pragma once
// "$HOME/Library/Application Support/Tivra": where the memory server, its
// launcher and the small settings files live.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace memory_install {

// Fails with "could not resolve HOME" when HOME is unset.
std::expected<std::filesystem::path, std::string> app_support_dir();

}  // namespace memory_install

namespace memory_install {

// "memory ready (venv <interpreter>, launcher <launcher>)" when the
// environment's interpreter, the server entry file and the launcher are
// all regular files; nothing otherwise or without HOME.
std::optional<std::string> detect();

}  // namespace memory_install
