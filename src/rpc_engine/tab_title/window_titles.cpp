#include "rpc_engine/tab_title/window_titles.hpp"

#include <array>
#include <map>
#include <mutex>
#include <system_error>

#include <unicode/uchar.h>

#include "rpc_engine/tab_title/title_job.hpp"

#include "rpc_engine/terminal/config_dir.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/guarded_thread.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/utf8.hpp"

namespace rpc_engine::tab_title {
namespace {

namespace u8 = tivra_base::utf8;

constexpr std::array<std::string_view, 7> kShells{"sh", "bash", "fish", "tcsh", "dash", "zsh", "ksh"};
constexpr std::array<std::string_view, 33> kProcesses{
    "claude", "node", "python", "python3", "ruby", "perl", "go",    "vim",  "nvim", "vi",   "emacs",
    "nano",   "less", "more",   "tail",    "git",  "ssh",  "scp",   "rsync", "make", "cargo", "npm",
    "yarn",   "pip",  "uv",     "deno",    "bun",  "tmux", "watch", "htop", "top",  "docker", "kubectl"};

bool is_program_name(std::string_view l) {
  for (auto s : kShells)
    if (l == s) return true;
  for (auto p : kProcesses)
    if (l == p) return true;
  return false;
}

std::mutex g_mu;
bool g_loaded = false;
std::map<std::string, std::string> g_titles;

void load_locked() {
  if (g_loaded) return;
  g_loaded = true;
  auto text = tivra_base::read_file(window_title_map_path(), 4 * 1024 * 1024);
  if (!text) return;
  auto parsed = tivra_base::parse_json(*text);
  if (!parsed || !parsed->is_object()) return;
  std::map<std::string, std::string> loaded;
  for (const auto& [k, v] : parsed->items()) {
    if (!v.is_string()) return;
    loaded[k] = v.get<std::string>();
  }
  g_titles = std::move(loaded);
}

void persist_locked() {
  tivra_base::Json o = tivra_base::Json::object();
  for (const auto& [k, v] : g_titles) o[k] = v;
  const auto path = window_title_map_path();
  (void)tivra_base::create_dirs(path.parent_path());
  (void)tivra_base::atomic_write_file(path, tivra_base::dump_compact(o), 0600);
}

}  // namespace

std::filesystem::path window_title_map_path() { return terminal::ride1_config_dir() / "tivra-window-titles.json"; }

bool looks_like_user_window_name(std::string_view name) {
  const std::string_view t = u8::trim(name);
  if (t.empty()) return false;
  const std::string l = u8::ascii_lower(t);
  if (l == "tab" || l == "new tab") return false;
  if (l.starts_with("tab")) {
    std::string_view rest = std::string_view(l).substr(3);
    std::string_view trimmed = u8::trim_start(rest);
    if (trimmed.size() < rest.size() && !trimmed.empty() &&
        trimmed.find_first_not_of("0123456789") == std::string_view::npos)
      return false;
  }
  if (t.starts_with("/") || t.starts_with("~/")) return false;
  if (t.find_first_not_of("0123456789.") == std::string_view::npos) return false;
  if (t.size() >= 4 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) return false;
  if (is_program_name(l)) return false;
  std::string_view word = u8::trim_start(l);
  word = word.substr(0, word.find_first_of(" \t\n\r"));
  word = word.substr(0, word.find('['));
  word = word.substr(0, word.find('('));
  if (is_program_name(word)) return false;
  for (char32_t c : u8::to_code_points(t))
    if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  return false;
}

void remember_window_title(const std::optional<WindowKey>& key, std::string_view title) {
  if (!key || !key->usable()) return;
  const std::string t(u8::trim(title));
  if (t.empty()) return;
  const std::string k = key->text();
  std::lock_guard guard(g_mu);
  load_locked();
  auto it = g_titles.find(k);
  if (it != g_titles.end() && it->second == t) return;
  g_titles[k] = t;
  for (auto i = g_titles.begin(); g_titles.size() > kRememberedTitles && i != g_titles.end();) {
    if (i->first == k) ++i;
    else i = g_titles.erase(i);
  }
  persist_locked();
}

std::optional<std::string> remembered_window_title(const std::optional<WindowKey>& key) {
  if (!key || !key->usable()) return std::nullopt;
  std::lock_guard guard(g_mu);
  load_locked();
  auto it = g_titles.find(key->text());
  if (it == g_titles.end()) return std::nullopt;
  return it->second;
}

std::string thematic_title(std::string_view name, std::int64_t pane_pid, const std::optional<WindowKey>& key,
                           const LiveWindows* live) {
  const std::string n(u8::trim(name));
  if (!n.empty() && looks_like_user_window_name(n)) {
    remember_window_title(key, n);
    return n;
  }
  if (pane_pid >= 1) {
    auto outcome = resolve_title(key, pane_pid, live);
    // Nobody waits for the job: a later listing shows its title.
    if (outcome.job) start_title_job(std::move(*outcome.job));
    const std::string t(u8::trim(outcome.title));
    if (!t.empty()) {
      remember_window_title(key, t);
      return t;
    }
  }
  if (auto remembered = remembered_window_title(key)) return *remembered;
  return n;
}

void forget_dead_window_titles(const std::set<std::string>& live) {
  std::lock_guard guard(g_mu);
  load_locked();
  if (std::erase_if(g_titles, [&](const auto& e) { return !live.contains(e.first); }) > 0) persist_locked();
}

void reset_window_titles_for_tests() {
  std::lock_guard guard(g_mu);
  g_loaded = false;
  g_titles.clear();
}

}  // namespace rpc_engine::tab_title
