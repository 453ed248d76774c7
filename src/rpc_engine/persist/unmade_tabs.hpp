#pragma once
// Saved tabs that a restore could not make (tmux failed for that window):
// the snapshot writes the tabs file from what tmux lists, which lacks them,
// so without this record the tab's folder and conversation would be gone
// for good after one failed start. Each stays in the file until a restore
// makes it (or finds it made); once made it is a tab like any other, saved
// as tmux shows it, and gone when the user closes it. Kept by tabs file,
// for the life of the process.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "rpc_engine/persist/tabs_file.hpp"

namespace rpc_engine::persist {

// A restore from `file` could not make `tab`.
void note_unmade_tab(const std::filesystem::path& file, const PersistedWindow& tab);
// A restore from `file` made the saved tab at `index`, or found it there.
void note_tab_made(const std::filesystem::path& file, std::int64_t index);

// The unmade tabs of `file`, to be saved beside `listed` (the windows as
// tmux lists them). One whose index a listed window holds now (a tab made
// since at the first free index) is placed at the first index after every
// other, and its record moves with it, so the next start makes it there.
std::vector<PersistedWindow> place_unmade_tabs(const std::filesystem::path& file,
                                               const std::vector<PersistedWindow>& listed);

}  // namespace rpc_engine::persist
