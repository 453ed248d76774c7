#pragma once
// The forms of a path a prefix check must look at. A path as the agent
// wrote it can climb out of a folder it seems to be in ("~/code/../.ssh")
// or pass through a link that leads elsewhere, so a check that grants
// trust looks at the path made absolute against the call's folder and
// lexically normalised, and, where some leading part of it exists, at its
// real path too; the less trusted answer wins.
//
// Reads HOME and file metadata; keeps nothing between calls.
#include <memory>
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

// Where a path leads through its links, followed as the kernel follows
// them: part by part, each link (in the middle of the path or at its end,
// its target absolute or relative to the link's folder, whether or not that
// target exists yet) replaced by its target, ".." taken from the folder a
// link really led to. `path`: the path reached, with the parts that do not
// exist appended and normalised; nothing when the path is relative and
// `folder` empty, or no part below "/" exists. `unknown`: the links chain on
// past the bound the kernel itself keeps (a loop) or one cannot be read, so
// where the path leads is not known.
struct RealPath {
  std::optional<std::string> path;
  bool unknown = false;
};
RealPath resolve(std::string_view path, std::string_view folder);

// The path of `resolve`; nothing also when where it leads is unknown.
std::optional<std::string> real_form(std::string_view path, std::string_view folder);

// The names in a folder (an absolute path, followed through its links),
// "." and ".." left out, sorted byte by byte, each with whether it is a
// folder (its links followed). `missing`: the folder does not exist (or is
// no folder), so nothing is in it; `unreadable`: it exists but cannot be
// listed, or holds more than `max_entries` names, so what is in it is not
// known. Listed once per judgement while a `ResolvedFolders` lives.
struct FolderEntry {
  std::string name;
  bool folder = false;
};
struct FolderListing {
  std::vector<FolderEntry> entries;
  bool missing = false;
  bool unreadable = false;
};
std::shared_ptr<const FolderListing> list_folder(const std::string& folder, std::size_t max_entries);

// Whether something (a link included, dangling or not) is at the path.
bool entry_exists(const std::string& path);

// While one lives on this thread, the folders a path passes through are
// resolved once each (one judgement resolves many paths in few folders);
// the first of nested ones holds the memory, which ends with it. Without
// one every path is resolved afresh.
class ResolvedFolders {
 public:
  ResolvedFolders();
  ~ResolvedFolders();
  ResolvedFolders(const ResolvedFolders&) = delete;
  ResolvedFolders& operator=(const ResolvedFolders&) = delete;

  struct Memo;

 private:
  std::unique_ptr<Memo> memo_;
};

// A place where another unit keeps what it looked up for the judgement a
// living `ResolvedFolders` holds (one place per `key`, the address of
// something of that unit's own), dropped with that `ResolvedFolders`.
// Null when none lives: the caller looks up afresh.
std::shared_ptr<void>* judgement_slot(const void* key);

// The normalised absolute form, then the real form when it differs.
std::vector<std::string> forms(std::string_view path, std::string_view folder);

// `path` equals `root` or lies below it (both normalised).
bool is_within(std::string_view path, std::string_view root);

// Whether every form of `path` lies within one of `roots` (each root taken
// in its own forms). An empty path, or one whose links cannot be followed
// to their end, lies nowhere.
bool all_forms_within(std::string_view path, std::string_view folder, const std::vector<std::string>& roots);

}  // namespace tivra_classifier::call_paths
