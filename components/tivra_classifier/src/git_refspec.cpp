#include "tivra_classifier/git_refspec.hpp"

namespace tivra_classifier {

Refspec read_refspec(std::string_view word) {
  Refspec refspec;
  while (word.starts_with('+')) {
    refspec.force = true;
    word.remove_prefix(1);
  }
  refspec.matching = word == ":";
  if (word.starts_with('^') || refspec.matching) return refspec;
  if (word.starts_with(':')) {
    refspec.deletes = true;
    refspec.destination = std::string(word.substr(1));
    return refspec;
  }
  const auto colon = word.find(':');
  if (colon == std::string_view::npos) {
    refspec.destination = std::string(word);
  } else {
    const std::string_view dst = word.substr(colon + 1);
    refspec.destination = std::string(dst.empty() ? word.substr(0, colon) : dst);
  }
  return refspec;
}

}  // namespace tivra_classifier
