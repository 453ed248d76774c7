#pragma once
// The ask store holds command previews: its folders and files are private.
#include <filesystem>

namespace tivra_ask_store::detail {

// Creates the missing folders of `dir` (mode 0700); existing ones are left
// as they are. Errors are ignored: the open that follows reports them.
void create_private_dirs(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it does not exist, so SQLite
// (which gives -wal and -shm the database file's mode) never makes a
// world-readable store. Errors are ignored.
void precreate_private_file(const std::filesystem::path& file);

// "file:" URIs and ":memory:" name no plain file.
bool is_plain_file_path(const std::filesystem::path& path);

}  // namespace tivra_ask_store::detail
