#pragma once
// The forms of a path a prefix check must look at. A path as the agent
// wrote it can climb out of a folder it seems to be in ("~/code/../.ssh")
// or pass through a link that leads elsewhere, so a check that grants
// trust looks at the path made absolute against the call's folder and
// lexically normalised, and, where some leading part of it exists, at its
// real path too; the less trusted answer wins.
//
// Reads HOME and file metadata; keeps nothing between calls.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra_classifier::call_paths {

// HOME as text; empty when unset.
std::string home();

// "~", "~/…", "$HOME", "$HOME/…", "${HOME}" and "${HOME}/…" with HOME put
// in its place, and "~name" or "~name/…" when name is the last part of
// HOME; any other text unchanged (also when HOME is unset).
std::string expand_home(std::string_view path);

// "." and empty parts dropped, ".." taking away the part before it (never
// above "/" for an absolute path; kept in front of a relative one).
// "" stays "" and a relative path that folds to nothing is ".".
std::string lexically_normal(std::string_view path);

// The path with its home prefix expanded, made absolute against `folder`
// when relative (left relative when `folder` is empty), then normalised.
std::string absolute_normal(std::string_view path, std::string_view folder);

// The path as the system resolves it: the longest leading part that exists
// (taken as written, so ".." climbs out of a linked folder the way the
// kernel does) resolved through its links, the rest appended and
// normalised. Nothing when the path is relative and `folder` empty, or
// when no leading part below "/" exists.
std::optional<std::string> real_form(std::string_view path, std::string_view folder);

// The normalised absolute form, then the real form when it differs.
std::vector<std::string> forms(std::string_view path, std::string_view folder);

// `path` equals `root` or lies below it (both normalised).
bool is_within(std::string_view path, std::string_view root);

// Whether every form of `path` lies within one of `roots` (each root taken
// in its own forms). An empty path lies nowhere.
bool all_forms_within(std::string_view path, std::string_view folder, const std::vector<std::string>& roots);

}  // namespace tivra_classifier::call_paths
