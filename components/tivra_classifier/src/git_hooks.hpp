#pragma once
// What git runs from a repository on its own: the hooks it finds in the
// folder the settings name (every core.hooksPath of the repository's own
// settings, the files they include, the owner's global and system
// settings and those the environment gives, relative ones counted from the
// work tree's top as git counts them) and in the repository's own hooks folder, which is wherever the
// repository's git folder is (a linked worktree's, a separate git folder),
// and the files the links in those folders lead to. A file changed there
// runs at the next commit, merge or checkout, so it is guarded as the
// repository's settings are.
//
// Reads the settings files and the hooks folders, never runs git; looked
// up once per judgement while a `call_paths::ResolvedFolders` lives.
#include <string_view>

namespace tivra_classifier::classifier::git_hooks {

// Whether git runs what lies at `form` (an absolute path, normalised), or
// what lands in it: it is a hooks folder or lies in one, or a hook's link
// leads to it. The repositories looked at are the one holding `form` and
// the one holding `call_folder`.
bool runs_from(std::string_view form, std::string_view call_folder);

}  // namespace tivra_classifier::classifier::git_hooks
