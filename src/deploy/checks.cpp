#include "deploy/checks.hpp"

#include <cctype>
#include <cstdlib>
#include <system_error>

#include "tivra_base/paths.hpp"
#include "tivra_base/utf8.hpp"

namespace deploy {
namespace fs = std::filesystem;
namespace rl = tivra_reviewer_legs::reviewer;

std::string DeployError::message() const {
  switch (kind) {
    case Kind::Rejected: return "repo_root rejected: " + text;
    case Kind::Git: return "git failed: " + text;
    case Kind::Reviewer: return "reviewer failed: " + text;
    case Kind::Io: return "io: " + text;
    case Kind::Timeout: return "timeout: " + text;
  }
  return text;
}

namespace {
std::string folded(std::string_view text) {
  return tivra_base::utf8::ascii_lower(tivra_base::utf8::trim(text));
}
}  // namespace

bool is_hex_sha(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool AutoDeploy::resolve(std::string_view text) {
  const auto t = folded(text);
  return t == "review_then_deploy" || t == "on";
}

std::optional<ReviewerMode> parse_mode(std::string_view text) {
  const auto t = folded(text);
  if (t == "manual" || t == "off") return ReviewerMode::Manual;
  if (t == "single" || t == "review_then_deploy") return ReviewerMode::Single;
  if (t == "triple") return ReviewerMode::Triple;
  return std::nullopt;
}

std::vector<rl::Leg> legs(ReviewerMode mode) {
  switch (mode) {
    case ReviewerMode::Manual: return {};
    case ReviewerMode::Single: return {rl::Leg::Claude};
    case ReviewerMode::Triple: return {rl::Leg::Claude, rl::Leg::Gemini, rl::Leg::Gpt};
  }
  return {};
}

bool auto_push(ReviewerMode mode) {
  if (mode == ReviewerMode::Triple) return true;
  if (mode != ReviewerMode::Single) return false;
  const char* v = std::getenv("TIVRA_DEPLOY_AUTOPUSH_SINGLE");
  if (!v || !tivra_base::utf8::is_valid(v)) return false;
  const auto t = folded(v);
  return t == "1" || t == "true" || t == "yes";
}

std::uint64_t approvals_needed(ReviewerMode mode) { return mode == ReviewerMode::Triple ? 2 : 1; }

std::expected<fs::path, DeployError> validate_repo(std::string_view repo_root) {
  // The phone's path must be text, and a NUL would cut it short at the
  // system call ("<repo>\0x" naming <repo>).
  if (!tivra_base::utf8::is_path_text(repo_root))
    return std::unexpected(rejected("invalid path: " + tivra_base::dump_compact(tivra_base::Json(repo_root))));
  std::string prefix;
  if (const char* v = std::getenv("TIVRA_DEPLOY_ALLOW_PREFIX"); v && tivra_base::utf8::is_valid(v)) prefix = v;
  else if (auto home = tivra_base::paths::home()) prefix = (*home / "code").string();
  else return std::unexpected(rejected("no allow prefix: set TIVRA_DEPLOY_ALLOW_PREFIX or ensure HOME is set"));
  std::error_code ec;
  const fs::path canon_prefix = fs::canonical(prefix, ec);
  if (ec) return std::unexpected(rejected("canonicalize allow prefix " + prefix + ": " + ec.message()));
  const fs::path repo = fs::canonical(fs::path(std::string(repo_root)), ec);
  if (ec) return std::unexpected(rejected("canonicalize " + std::string(repo_root) + ": " + ec.message()));
  if (!fs::is_directory(repo, ec)) return std::unexpected(rejected(repo.string() + " is not a directory"));
  if (!fs::exists(repo / ".git", ec))
    return std::unexpected(rejected(repo.string() + " is not a git working tree (no .git)"));
  if (!fs::is_directory(repo / ".git", ec))
    return std::unexpected(rejected(repo.string() +
                                    " has .git as a non-directory (worktree links rejected \u2014 point at the primary clone)"));
  auto r = repo.begin();
  for (auto p = canon_prefix.begin(); p != canon_prefix.end(); ++p, ++r)
    if (r == repo.end() || *r != *p)
      return std::unexpected(rejected(repo.string() + " is outside the allowed prefix " + canon_prefix.string()));
  return repo;
}

std::expected<void, DeployError> validate_ref_name(std::string_view name, std::string_view label) {
  const std::string l(label);
  if (name.empty()) return std::unexpected(rejected(l + " is empty"));
  if (name.front() == '-') return std::unexpected(rejected(l + " starts with '-': " + std::string(name)));
  for (char32_t c : tivra_base::utf8::to_code_points(name))
    if (tivra_base::utf8::is_whitespace(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F))
      return std::unexpected(rejected(l + " contains whitespace or control characters"));
  if (name.find_first_of("*:?[\\^~") != std::string_view::npos || name.find("..") != std::string_view::npos ||
      name.find("//") != std::string_view::npos)
    return std::unexpected(rejected(l + " contains forbidden characters: " + std::string(name)));
  return {};
}

bool is_catastrophic_push(bool force, std::string_view branch) {
  if (force) return true;
  const auto b = tivra_base::utf8::trim(branch);
  return b == "main" || b == "master";
}

tivra_base::Json review_record(const std::vector<rl::ReviewerResult>& results) {
  tivra_base::Json out = tivra_base::Json::array();
  for (const auto& r : results) {
    tivra_base::Json o = tivra_base::Json::object();
    o["name"] = rl::leg_name(r.leg);
    if (r.verdict == rl::ReviewVerdict::NoVerdict) {
      o["text"] = nullptr;
      o["error"] = "reviewer leg produced no verdict (missing tool/key, timeout, or transport error)";
    } else {
      const std::string reason(tivra_base::utf8::trim(r.block));
      const std::string verdict = "VERDICT: " + std::string(rl::verdict_name(r.verdict));
      o["text"] = reason.empty() ? verdict : reason + "\n\n" + verdict;
      o["error"] = nullptr;
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::string last_verdict_line(std::string_view text) {
  std::string found;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = tivra_base::utf8::trim(line);
    if (!line.empty() && tivra_base::utf8::ascii_upper(line).find("VERDICT") != std::string::npos) found = line;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return found;
}

ReviewScore score_review(const tivra_base::Json& record) {
  ReviewScore s;
  if (!record.is_array()) return s;
  for (const auto& e : record) {
    auto text = e.is_object() ? tivra_base::get_string(e, "text") : std::nullopt;
    if (!text || text->empty()) continue;
    ++s.reviewed;
    const auto line = tivra_base::utf8::ascii_upper(last_verdict_line(*text));
    if (line.find("BLOCK") != std::string::npos || line.find("CHANGES") != std::string::npos) ++s.objections;
    else if (line.find("APPROVE") != std::string::npos) ++s.approvals;
  }
  return s;
}

std::string summarise(const tivra_base::Json& record) {
  if (!record.is_array()) return "(no reviewer output)";
  std::string out;
  for (const auto& e : record) {
    const auto name = e.is_object() ? tivra_base::get_string(e, "name").value_or("(unknown)") : "(unknown)";
    auto error = e.is_object() ? tivra_base::get_string(e, "error") : std::nullopt;
    if (error && !error->empty()) {
      out += "\u2022 " + name + ": FAILED \u2014 " + *error + "\n";
    } else {
      auto text = e.is_object() ? tivra_base::get_string(e, "text") : std::nullopt;
      out += "\u2022 " + name + ": " + last_verdict_line(text.value_or("")) + "\n";
    }
  }
  return out.empty() ? "(no reviewer output)" : out;
}

}  // namespace deploy
