#include "hook_harness.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tivra_base/process.hpp"

namespace hook_test {

namespace {

tivra_base::ProcessResult tmux(const std::string& socket, std::vector<std::string> args) {
  tivra_base::ProcessSpec proc;
  proc.argv = {"tmux", "-S", socket};
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.env_remove = {"TMUX", "TMUX_PANE"};
  proc.deadline = std::chrono::seconds(10);
  auto r = tivra_base::run_process(proc);
  if (!r) throw std::runtime_error("tmux failed to start: " + r.error().text);
  return *r;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::optional<tivra_base::Json> HookRun::answer() const {
  if (out.empty() || out.back() != '\n') return std::nullopt;
  const std::string line = out.substr(0, out.size() - 1);
  if (line.find('\n') != std::string::npos) return std::nullopt;
  auto parsed = tivra_base::parse_json(line);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::string HookRun::decision() const {
  auto a = answer();
  if (!a || !a->contains("hookSpecificOutput")) return "";
  return (*a)["hookSpecificOutput"].value("permissionDecision", "");
}

std::string HookRun::reason() const {
  auto a = answer();
  if (!a) return "";
  if (a->contains("hookSpecificOutput")) return (*a)["hookSpecificOutput"].value("permissionDecisionReason", "");
  return a->value("reason", "");
}

std::filesystem::path hook_binary() { return std::filesystem::path(TIVRA_BINARY_DIR) / "tivra-ride1-hook"; }

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<tivra_base::Json> read_jsonl(const std::filesystem::path& p) {
  std::vector<tivra_base::Json> lines;
  std::istringstream in(read_text(p));
  std::string line;
  while (std::getline(in, line)) {
    auto parsed = tivra_base::parse_json(line);
    if (!parsed) throw std::runtime_error("not a JSON line: " + line);
    lines.push_back(*parsed);
  }
  return lines;
}

std::string fixture(const std::string& name) { return read_text(std::filesystem::path(TIVRA_HOOK_FIXTURES) / name); }

bool installed(const std::string& program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / program)) return true;
  }
  return false;
}

PrivateTmux::PrivateTmux(std::optional<std::string> tiv_option) : tiv_option_(std::move(tiv_option)) {
  const std::optional<std::string>& tiv = tiv_option_;
  socket_ = (dir_ / "tmux.sock").string();
  auto started = tmux(socket_, {"-f", "/dev/null", "new-session", "-d", "-s", "main", "-x", "80", "-y", "24"});
  if (!started.success()) throw std::runtime_error("tmux new-session failed: " + started.err);
  if (tiv) tmux(socket_, {"set-option", "-w", "-t", "main:0", "@tivra_tiv_tab", *tiv});
  auto info = tmux(socket_, {"display-message", "-p", "-t", "main:0", "#{pane_id}\t#{window_id}"});
  std::string text = trimmed(info.out);
  auto a = text.find('\t');
  pane_ = text.substr(0, a);
  window_id_ = text.substr(a + 1);
}

// tmux leaves its socket behind when the server ends: the folder goes too.
PrivateTmux::~PrivateTmux() { tmux(socket_, {"kill-server"}); }

std::map<std::string, std::string> PrivateTmux::env() const {
  return {{"TMUX", socket_ + ",1,0"}, {"TMUX_PANE", pane_}};
}

PrivateTmux::Window PrivateTmux::open_window() {
  auto made = tmux(socket_, {"new-window", "-d", "-t", "=main:", "-P", "-F", "#{pane_id}\t#{window_id}"});
  if (!made.success()) throw std::runtime_error("tmux new-window failed: " + made.err);
  const std::string text = trimmed(made.out);
  const auto tab = text.find('\t');
  Window window{text.substr(tab + 1), {{"TMUX", socket_ + ",1,0"}, {"TMUX_PANE", text.substr(0, tab)}}};
  if (tiv_option_) tmux(socket_, {"set-option", "-w", "-t", window.id, "@tivra_tiv_tab", *tiv_option_});
  return window;
}

tivra_base::ProcessSpec hook_process(const std::string& stdin_text, const HookEnv& env) {
  tivra_base::ProcessSpec proc;
  proc.argv = {hook_binary().string()};
  proc.clear_env = true;
  proc.env_set.emplace_back("HOME", env.home.string());
  proc.env_set.emplace_back("PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (const char* pass : {"UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
    if (const char* v = std::getenv(pass)) proc.env_set.emplace_back(pass, v);
  std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  if (!env.leak_check) asan_options += (asan_options.empty() ? "" : ":") + std::string("detect_leaks=0");
  if (!asan_options.empty()) proc.env_set.emplace_back("ASAN_OPTIONS", asan_options);
  for (const auto& [k, v] : env.vars) proc.env_set.emplace_back(k, v);
  if (env.cwd) proc.cwd = *env.cwd;
  proc.stdin_bytes = stdin_text;
  proc.deadline = std::chrono::seconds(60);
  return proc;
}

HookEnv reviewed_hook_env(const std::filesystem::path& home, std::map<std::string, std::string> tab_vars,
                          unsigned short card_port, const std::filesystem::path& fake_claude_dir,
                          const std::string& reviewer_answer) {
  HookEnv e{home, std::move(tab_vars), std::nullopt};
  e.vars["TIVRA_KELN_ASK_PORT"] = std::to_string(card_port);
  e.vars["PATH"] = fake_claude_dir.string() + ":/usr/bin:/bin";
  e.vars["TIVRA_GATE_TEST_PATHS"] = "1";
  e.vars["TIVRA_REVIEWER_LEG_TIMEOUT_MS"] = "20000";
  e.vars["FAKE_CLAUDE_LOG"] = (home / "fake_claude.log").string();
  e.vars["FAKE_CLAUDE_SCENARIO_JSON"] = tivra_base::dump_compact(
      tivra_base::Json{{"default", tivra_base::Json{{"stdout", reviewer_answer}}}});
  return e;
}

HookRun run_hook(const std::string& stdin_text, const HookEnv& env) {
  auto r = tivra_base::run_process(hook_process(stdin_text, env));
  if (!r) throw std::runtime_error("hook failed to start: " + r.error().text);
  HookRun run;
  run.exit_code = r->exit_code.value_or(-1);
  run.out = r->out;
  run.err = r->err;
  return run;
}

void git(const std::filesystem::path& dir, std::vector<std::string> args) {
  tivra_base::ProcessSpec proc;
  proc.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"};
  proc.argv.insert(proc.argv.end(), args.begin(), args.end());
  proc.cwd = dir;
  proc.deadline = std::chrono::seconds(30);
  auto r = tivra_base::run_process(proc);
  ASSERT_TRUE(r && r->success()) << args.front() << ": " << (r ? r->err : r.error().text);
}

std::filesystem::path synced_repo(const std::filesystem::path& home, const std::filesystem::path& code) {
  const auto remote = home / "remote.git";
  git(home, {"init", "--bare", "-q", remote.string()});
  git(code, {"clone", "-q", remote.string(), "repo"});
  const auto repo = code / "repo";
  write_text(repo / "a.txt", "a");
  git(repo, {"add", "a.txt"});
  git(repo, {"commit", "-q", "-m", "a"});
  git(repo, {"push", "-q", "-u", "origin", "main"});
  git(repo, {"push", "-q", "origin", "main:feature"});
  git(repo, {"remote", "set-head", "origin", "main"});
  return repo;
}

}  // namespace hook_test

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tivra_base/encoding.hpp"

namespace hook_test {

std::string http_post(unsigned short port, const std::string& path, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] auto n = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t got;
  while ((got = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(got));
  ::close(fd);
  return out;
}

unsigned short closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string key_of(const std::string& key_input) { return "hook:" + tivra_base::sha256_hex(key_input).substr(0, 16); }

std::string pre_tool_use(const std::string& tool, tivra_base::Json input, const std::filesystem::path& cwd) {
  const tivra_base::Json event{{"session_id", "s-1"},
                               {"hook_event_name", "PreToolUse"},
                               {"cwd", cwd.string()},
                               {"tool_name", tool},
                               {"tool_input", std::move(input)}};
  return tivra_base::dump_compact(event);
}

void StandardHome::SetUp() {
  std::filesystem::create_directories(app);
  write_text(home / ".claude" / "tivra_approval_mode.json", R"({"mode":"standard"})");
}

HookRun StandardHome::call(const std::string& tool, tivra_base::Json input) {
  return call(tool, std::move(input), app);
}

HookRun StandardHome::call(const std::string& tool, tivra_base::Json input, const std::filesystem::path& cwd) {
  return run_hook(pre_tool_use(tool, std::move(input), cwd), env);
}

HookRun StandardHome::bash(const std::string& line) { return bash(line, app); }

HookRun StandardHome::bash(const std::string& line, const std::filesystem::path& cwd) {
  return call("Bash", tivra_base::Json{{"command", line}}, cwd);
}

}  // namespace hook_test
