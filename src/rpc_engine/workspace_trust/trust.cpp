// Resolving folders, looking up and recording their trust, and the
// one-time seeding.
#include <chrono>
#include <set>
#include <vector>

#include "rpc_engine/workspace_trust/workspace_trust.hpp"
#include "tivra_ask_store/text.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::workspace_trust {

namespace fs = std::filesystem;

namespace {

std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

std::string normalise(std::string_view word) {
  return tivra_ask_store::text::unicode_lower(tivra_base::utf8::trim(word));
}

std::optional<fs::path> resolve_existing(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::string as_text(const fs::path& p) { return tivra_base::utf8::lossy_decode(p.string()); }

// A path put together from a resolved folder and names below it that do
// not exist yet: "." and ".." among those names are resolved lexically
// (no link can hide behind a missing name), so "trusted/missing/../../x"
// keys as the "x" it names, never as a folder inside "trusted".
fs::path tidy(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// The trust word of an entry, when it is an object with a valid word.
std::optional<std::string> entry_trust(const Json& entries, const std::string& key) {
  auto it = entries.find(key);
  if (it == entries.end() || !it->is_object()) return std::nullopt;
  auto trust = tivra_base::get_string(*it, "trust");
  if (trust && (*trust == "trusted" || *trust == "untrusted")) return trust;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> realpath(std::string_view path) {
  // A NUL would cut the path short at the system call ("<folder>\0x"
  // naming <folder>, "\0" the working folder): such a path names nothing.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string expanded(path);
  auto home = tivra_base::env_get("HOME");
  if (expanded == "~") {
    if (home) expanded = *home;
  } else if (expanded.starts_with("~/") && home) {
    expanded = (fs::path(*home) / expanded.substr(2)).string();
  }
  fs::path p(expanded);
  if (auto c = resolve_existing(p)) return as_text(*c);

  // Walk up to the first ancestor that exists, then put the names back.
  std::string trimmed = p.string();
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::vector<fs::path> names;  // bottom-up
  for (fs::path cur(trimmed);;) {
    fs::path parent = cur.parent_path();
    if (parent.empty() || parent == cur) break;
    names.push_back(cur.filename());
    if (auto c = resolve_existing(parent)) {
      fs::path out = *c;
      for (auto it = names.rbegin(); it != names.rend(); ++it) out /= *it;
      return as_text(tidy(out));
    }
    cur = parent;
  }
  if (p.is_absolute()) return as_text(tidy(p));
  return std::nullopt;
}

std::optional<std::string> lookup(std::string_view path) {
  if (path.empty()) return std::nullopt;
  auto resolved = realpath(path);
  if (!resolved) return std::nullopt;
  Json store = load();
  const Json& entries = store["entries"];
  if (!entries.is_object() || entries.empty()) return std::nullopt;
  auto home_env = tivra_base::env_get("HOME");
  auto home = realpath(home_env ? std::string_view(*home_env) : std::string_view("~"));

  std::set<std::string> seen;
  fs::path folder(*resolved);
  while (true) {
    std::string key = folder.string();
    if (!seen.insert(key).second) return std::nullopt;
    if (auto trust = entry_trust(entries, key)) return trust;
    if (home && key == *home) return std::nullopt;
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return std::nullopt;
    folder = parent;
  }
}

WorkspaceTrust trust_for_cwd(std::string_view path) {
  auto word = lookup(path);
  if (word == std::optional<std::string>("trusted")) return WorkspaceTrust::Trusted;
  if (word == std::optional<std::string>("untrusted")) return WorkspaceTrust::Untrusted;
  return WorkspaceTrust::Unknown;
}

bool tag(std::string_view path, std::string_view trust_in, std::string_view reason_in) {
  std::string trust = normalise(trust_in);
  if (trust != "trusted" && trust != "untrusted") return false;
  auto resolved = realpath(path);
  if (!resolved) return false;
  std::string reason = normalise(reason_in);
  if (reason.empty()) reason = "confirmed";

  Json store = load();
  Json& entries = store["entries"];
  if (entry_trust(entries, *resolved) == std::optional<std::string>("untrusted") &&
      !(trust == "trusted" && reason == "confirmed"))
    return true;  // only the user's confirmation lifts a distrust

  Json entry = Json::object();
  entry["trust"] = trust;
  entry["reason"] = reason;
  entry["ts"] = now_seconds();
  entries[*resolved] = std::move(entry);
  if (!store.contains("version")) store["version"] = 1;
  return atomic_write(store);
}

bool seed_existing() {
  Json current = load();
  if (auto seeded = current.find("seeded_ts"); seeded != current.end() && seeded->is_number_integer()) return true;
  auto home = tivra_base::env_get("HOME");
  if (!home) return false;
  for (const fs::path& dir : {fs::path(*home) / "code", fs::path(*home) / ".claude" / "projects"}) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code dir_ec;
      if (fs::is_directory(it->path(), dir_ec)) tag(it->path().string(), "trusted", "predates");
    }
  }
  Json store = load();
  store["seeded_ts"] = now_seconds();
  if (!store.contains("version")) store["version"] = 1;
  return atomic_write(store);
}

}  // namespace rpc_engine::workspace_trust
