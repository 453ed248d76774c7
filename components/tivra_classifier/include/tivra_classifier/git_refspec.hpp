#pragma once
// A git push refspec read as git reads it. Reading only: nothing runs.
#include <string>
#include <string_view>

namespace tivra_classifier {

// One refspec: a leading "+" forces, ":dst" deletes, ":" alone pushes
// every branch the remote has a branch of the same name for (`matching`);
// `destination` is the ref it writes ("src:dst" → dst, "src" and "src:" →
// src), empty for ":" alone and for a negative refspec.
struct Refspec {
  bool force = false;
  bool deletes = false;
  bool matching = false;
  std::string destination;
};
Refspec read_refspec(std::string_view word);

}  // namespace tivra_classifier
