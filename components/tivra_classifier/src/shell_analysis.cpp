// Questions the tier rules ask about a shell command line: redirects,
// segments, read-only pipelines, ssh, installs, kill switches, the owner's
// override and unrecoverable deletes. Text only: no files, no environment.
//
// Where a search gives up on its limits, each predicate takes the answer
// that leads to the stricter tier: evidence that grants a shortcut must be
// a real match, evidence that blocks one counts even when unsure.
#include <string>

#include "named_patterns.hpp"
#include "tivra_base/utf8.hpp"
#include "tivra_classifier/classifier.hpp"
#include "tivra_classifier/patterns.hpp"

namespace tivra_classifier::classifier {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trim(std::string_view s) { return tivra_base::utf8::trim(s); }

// Walks output redirects outside quotes. `empty_is_redirect` distinguishes
// `has_output_redirect` (an empty target counts) from `redirect_target`.
// Returns the first real target; for an empty target counted as a redirect
// returns the empty string.
std::optional<std::string> walk_redirects(std::string_view text, bool empty_is_redirect) {
  bool in_double = false, in_single = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' && !in_single) {
      in_double = !in_double;
      ++i;
      continue;
    }
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      ++i;
      continue;
    }
    if (c != '>' || in_double || in_single) {
      ++i;
      continue;
    }
    if (i > 0 && (text[i - 1] == '-' || text[i - 1] == '=')) {
      ++i;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '=')) {
      ++i;
      continue;
    }
    std::size_t op_end = i + 1;
    if (op_end < text.size() && text[op_end] == '>') ++op_end;
    std::size_t k = op_end;
    while (k < text.size() && is_blank(text[k])) ++k;
    if (k < text.size() && text[k] == '&') {
      i = op_end;
      continue;
    }
    auto [target, stop] = read_redirect_target(text, op_end);
    if (target.empty()) {
      if (empty_is_redirect) return std::string();
    } else if (target != "/dev/null" && target != "/dev/stdout" && target != "/dev/stderr") {
      return target;
    }
    i = std::max(stop, op_end);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> split_shell_segments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_double = false, in_single = false;
  auto finish = [&] {
    if (!trim(current).empty()) out.push_back(current);
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (!in_double && !in_single) {
      if (c == '\n' || c == ';' || c == '|') {
        finish();
        continue;
      }
      if (c == '&') {
        const bool next_to_redirect = (i > 0 && text[i - 1] == '>') || (i + 1 < text.size() && text[i + 1] == '>');
        if (!next_to_redirect) {
          finish();
          continue;
        }
      }
    }
    current.push_back(c);
  }
  finish();
  return out;
}

std::pair<std::string, std::size_t> read_redirect_target(std::string_view text, std::size_t pos) {
  std::size_t i = std::min(pos, text.size());
  while (i < text.size() && is_blank(text[i])) ++i;
  std::string target;
  bool in_double = false, in_single = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (is_blank(c) && !in_double && !in_single) {
      break;
    } else {
      target.push_back(c);
    }
  }
  return {target, i};
}

bool has_output_redirect(std::string_view text) { return walk_redirects(text, true).has_value(); }

std::optional<std::string> redirect_target(std::string_view text) { return walk_redirects(text, false); }

bool is_read_only_pipeline(std::string_view text) {
  if (has_output_redirect(text)) return false;
  if (text.find("$(") != std::string_view::npos || text.find('`') != std::string_view::npos) return false;
  if (named::segment_disqualifier().is_match_or_limit(text)) return false;
  const auto segments = split_shell_segments(text);
  if (segments.empty()) return false;
  for (const auto& s : segments) {
    if (!named::read_only_segment().is_match(trim(s))) return false;
  }
  return true;
}

bool ssh_remote_is_read_only(std::string_view text) {
  std::string_view t = tivra_base::utf8::trim_start(text);
  if (t.size() < 4 || !t.starts_with("ssh") || !is_blank(t[3])) return false;
  t.remove_prefix(3);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && is_space(t[i])) ++i;
    std::size_t j = i;
    while (j < t.size() && !is_space(t[j])) ++j;
    if (j > i) words.push_back(t.substr(i, j - i));
    i = j;
  }
  static constexpr std::string_view with_argument = "bcDEeFIiJLlmOoPpQRSWw";
  std::size_t w = 0;
  while (w < words.size() && words[w].starts_with("-")) {
    if (words[w].size() == 2 && with_argument.find(words[w][1]) != std::string_view::npos) ++w;
    ++w;
  }
  if (w >= words.size()) return false;
  std::string remote;
  for (std::size_t k = w + 1; k < words.size(); ++k) {
    if (!remote.empty()) remote.push_back(' ');
    remote += words[k];
  }
  std::string_view r = trim(remote);
  if (r.empty()) return false;
  if (r.size() >= 2 && (r.front() == '\'' || r.front() == '"') && r.back() == r.front()) r = r.substr(1, r.size() - 2);
  return is_read_only_pipeline(r) && !named::sysctl_date_write().is_match_or_limit(r);
}

std::optional<bool> install_is_risky(std::string_view text) {
  if (!named::install_command().is_match_or_limit(text)) return std::nullopt;
  if (named::install_risky().is_match_or_limit(text)) return true;
  if (named::brew_untrusted_tap().is_match_or_limit(text)) return true;
  if (named::npm_github_source().is_match_or_limit(text) && text.find("://") == std::string_view::npos) return true;
  return false;
}

bool is_kill_switch_op(std::string_view text) {
  const std::string_view t = trim(text);
  if (named::trip_disqualifiers().is_match_or_limit(t)) return false;
  for (const auto& re : named::kill_switch_op_patterns()) {
    if (re.is_match(t)) return true;
  }
  return false;
}

bool is_master_kill_switch_clear(std::string_view text) {
  const std::string_view t = trim(text);
  if (named::trip_disqualifiers().search(t) == tivra_regex::Outcome::Match) return false;
  return named::master_kill_switch_rm().is_match_or_limit(t);
}

bool is_owner_override_write(std::string_view text) {
  const std::string_view t = trim(text);
  if (!named::owner_override_path_ref().is_match_or_limit(t)) return false;
  if (has_output_redirect(t) || t.find("$(") != std::string_view::npos || t.find('`') != std::string_view::npos)
    return true;
  const auto segments = split_shell_segments(t);
  if (segments.empty()) return true;
  for (const auto& s : segments) {
    if (!named::owner_override_read_verb().is_match(trim(s))) return true;
  }
  return false;
}

bool class_c_rm_target_must_card(std::string_view text) {
  return named::rm_command_prefix().is_match_or_limit(text) &&
         named::class_c_rm_non_recoverable().is_match_or_limit(text);
}

bool is_load_bearing(std::string_view path) {
  return patterns::any_path_match(patterns::load_bearing_path_patterns(), path);
}

bool is_safety_layer(std::string_view path) {
  return patterns::any_path_match(patterns::safety_layer_path_patterns(), path);
}

}  // namespace tivra_classifier::classifier
