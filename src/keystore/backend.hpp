#pragma once
// The key store's file layer: one JSON file per record name in the key
// store folder ($HOME/Library/Application Support/Tivra, or relative to the
// working folder when HOME is unset).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "keystore/error.hpp"

namespace keystore {

// Replaces the file whole with `bytes`, mode 0600: a temp file beside it is
// written, flushed to disk and renamed over it, so a crash mid-write never
// leaves a torn key file.
std::expected<void, KeystoreError> write_secret_file(const std::filesystem::path& path, std::string_view bytes);

namespace backend {

std::filesystem::path data_dir();
std::filesystem::path path_for(std::string_view name);

// nullopt when the file does not exist (or cannot even be examined).
std::expected<std::optional<std::string>, KeystoreError> read(std::string_view name);
// Creates the folder (0700) when missing, then write_secret_file.
std::expected<void, KeystoreError> write(std::string_view name, std::string_view bytes);
// Succeeds when the file is already gone.
std::expected<void, KeystoreError> delete_record(std::string_view name);

}  // namespace backend
}  // namespace keystore
