// Archivers listing what an archive holds: only the options of that mode
// are known, so one that extracts, runs a program or writes is none.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "listing_reads.hpp"
#include "tivra_base/env.hpp"

namespace tivra_classifier::classifier::reads {

namespace {

template <std::size_t N>
bool among_listing_words(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The archive a listing reads: on this computer only. tar takes "host:x"
// for an archive another machine holds, which it reaches through a
// remote shell.
bool local_archive(std::string_view archive) { return !archive.empty() && archive.find(':') == std::string_view::npos; }

// tar's options that keep it listing: the mode, the compressors it runs
// on the archive it reads, how it shows the names, which names it shows.
constexpr std::array<std::string_view, 27> kTarListingFlags{
    "--list",         "--verbose",     "--gzip",        "--gunzip",        "--ungzip",       "--bzip2",
    "--xz",           "--lzma",        "--lzip",        "--lzop",          "--zstd",         "--compress",
    "--uncompress",   "--numeric-owner", "--full-time", "--utc",           "--wildcards",    "--no-wildcards",
    "--anchored",     "--no-anchored", "--ignore-case", "--no-ignore-case", "--wildcards-match-slash",
    "--no-wildcards-match-slash", "--totals", "--block-number", "--show-transformed-names"};
// Short letters of the same: "t" lists; "f" takes the archive.
constexpr std::string_view kTarListingLetters = "tvzjJZR";

bool tar_only_lists(const std::vector<std::string>& w, std::size_t at) {
  bool lists = false;
  std::optional<std::string_view> archive;
  std::size_t k = at + 1;
  // The old style: a first word of letters without a dash, each letter's
  // value one of the words after it, in order ("tvf x.tar").
  if (k < w.size() && !w[k].empty() && !w[k].starts_with("-")) {
    const std::string_view letters = w[k++];
    for (char c : letters) {
      if (c == 'f') {
        if (k >= w.size()) return false;
        archive = w[k++];
      } else if (kTarListingLetters.find(c) == std::string_view::npos) {
        return false;
      }
      lists = lists || c == 't';
    }
  }
  for (; k < w.size(); ++k) {
    const std::string_view o = w[k];
    if (o == "--") break;
    if (o.starts_with("--")) {
      const auto eq = o.find('=');
      const std::string_view name = o.substr(0, eq);
      if (name == "--file") {
        if (eq != std::string_view::npos) archive = o.substr(eq + 1);
        else if (k + 1 < w.size()) archive = w[++k];
        else return false;
      } else if (name == "--exclude") {
        if (eq == std::string_view::npos && ++k >= w.size()) return false;
      } else if (eq != std::string_view::npos || !among_listing_words(o, kTarListingFlags)) {
        return false;
      }
      lists = lists || o == "--list";
      continue;
    }
    if (o.size() < 2 || o.front() != '-') continue;  // a name of the archive to show
    for (std::size_t c = 1; c < o.size(); ++c) {
      if (o[c] == 'f') {
        if (c + 1 < o.size()) archive = o.substr(c + 1);
        else if (k + 1 < w.size()) archive = w[++k];
        else return false;
        break;
      }
      if (kTarListingLetters.find(o[c]) == std::string_view::npos) return false;
      lists = lists || o[c] == 't';
    }
  }
  return lists && (!archive || local_archive(*archive)) && !tivra_base::env_is_set("TAR_OPTIONS");
}

// zipinfo's options (and unzip's after -Z): every one only shows.
constexpr std::string_view kZipinfoLetters = "12smlvhMtTzC";

// The words after the options: the archive, then the names to show and,
// after "-x", those to leave out. No other option may follow.
bool zip_operands_only_name(const std::vector<std::string>& w, std::size_t k) {
  if (k >= w.size() || w[k].starts_with("-")) return false;
  for (++k; k < w.size(); ++k) {
    if (w[k] == "-x") return true;
    if (w[k].starts_with("-")) return false;
  }
  return true;
}

bool zipinfo_only_lists(const std::vector<std::string>& w, std::size_t k) {
  for (; k < w.size() && w[k].size() > 1 && w[k].starts_with("-"); ++k) {
    if (w[k].find_first_not_of(kZipinfoLetters, 1) != std::string::npos) return false;
  }
  return zip_operands_only_name(w, k) && !tivra_base::env_is_set("ZIPINFO") && !tivra_base::env_is_set("ZIPINFOOPT");
}

// unzip lists (-l, -v), tests (-t) or shows the comment (-z) without
// extracting anything; -q only quiets it. Any other letter extracts,
// overwrites or pipes what it extracts.
bool unzip_only_lists(const std::vector<std::string>& w, std::size_t at) {
  if (tivra_base::env_is_set("UNZIP") || tivra_base::env_is_set("UNZIPOPT")) return false;
  std::size_t k = at + 1;
  if (k < w.size() && w[k].starts_with("-Z")) {
    if (w[k].find_first_not_of(kZipinfoLetters, 2) != std::string::npos) return false;
    return zipinfo_only_lists(w, k + 1);
  }
  bool lists = false;
  for (; k < w.size() && w[k].size() > 1 && w[k].starts_with("-"); ++k) {
    const std::string_view o = w[k];
    if (o.find_first_not_of("lvtzq", 1) != std::string_view::npos) return false;
    lists = lists || o.find_first_of("lvtz", 1) != std::string_view::npos;
  }
  return lists && zip_operands_only_name(w, k);
}

}  // namespace

bool archive_only_lists(const std::vector<std::string>& w, std::size_t at) {
  if (at >= w.size()) return false;
  const std::string_view program = program_name(words::command_word(w[at]));
  if (program == "tar" || program == "gtar" || program == "bsdtar") return tar_only_lists(w, at);
  if (program == "unzip") return unzip_only_lists(w, at);
  if (program == "zipinfo") return zipinfo_only_lists(w, at + 1);
  return false;
}

}  // namespace tivra_classifier::classifier::reads
