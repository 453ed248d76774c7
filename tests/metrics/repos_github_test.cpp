// Repository reports on real git repositories in a temp code folder, and
// the GitHub report with a fake gh and a fake /zen.
#include <sys/stat.h>

#include <stdexcept>
#include <tuple>

#include <fake_http/server.hpp>
#include <fmt/format.h>

#include "rpc_engine/metrics/probe.hpp"
#include "rpc_engine/metrics/reports.hpp"
#include "rpc_engine/metrics/stamps.hpp"
#include "test_util.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/process.hpp"

namespace metrics_test {
namespace {

namespace m = rpc_engine::metrics;

void sh(const fs::path& cwd, const std::vector<std::string>& argv, std::vector<std::pair<std::string, std::string>> env = {}) {
  tivra_base::ProcessSpec p;
  p.argv = argv;
  p.cwd = cwd;
  p.env_set = std::move(env);
  p.deadline = std::chrono::seconds(30);
  auto r = tivra_base::run_process(p);
  ASSERT_TRUE(r && r->success()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": "
                                 << (r ? r->err : r.error().message());
}

struct GitEnv {
  TempDir code;
  TempDir home;
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv c{"TIVRA_CODE_DIR", code.path().string()};
  ScopedEnv name{"GIT_AUTHOR_NAME", "t"};
  ScopedEnv email{"GIT_AUTHOR_EMAIL", "t@example.com"};
  ScopedEnv cname{"GIT_COMMITTER_NAME", "t"};
  ScopedEnv cemail{"GIT_COMMITTER_EMAIL", "t@example.com"};

  fs::path repo(const std::string& name, const std::string& branch = "main") {
    const fs::path dir = code.path() / name;
    fs::create_directories(dir);
    sh(dir, {"git", "init", "-q", "-b", branch});
    write_file(dir / "a.txt", "a");
    sh(dir, {"git", "add", "a.txt"});
    commit(dir, 0);
    return dir;
  }
  void commit(const fs::path& dir, std::int64_t age_seconds, const std::string& file = "") {
    if (!file.empty()) {
      write_file(dir / file, file);
      sh(dir, {"git", "add", file});
    }
    const std::string when = fmt::format("@{} +0000", m::now_unix() - age_seconds);
    sh(dir, {"git", "commit", "-q", "--allow-empty", "-m", "c"}, {{"GIT_AUTHOR_DATE", when}, {"GIT_COMMITTER_DATE", when}});
  }
};

TEST(RepoReports, DataHealth) {
  GitEnv env;
  fs::create_directories(env.code.path() / "plain");
  const fs::path a = env.repo("alpha");
  sh(a, {"git", "checkout", "-q", "-b", "old"});
  env.commit(a, 15 * 86400);  // stale: stray even if merged later
  sh(a, {"git", "checkout", "-q", "main"});
  sh(a, {"git", "merge", "-q", "old"});
  env.commit(a, 60, "m.txt");
  sh(a, {"git", "branch", "fresh-merged"});  // no commits outside main: not stray
  sh(a, {"git", "checkout", "-q", "-b", "work"});
  env.commit(a, 60, "w.txt");  // a commit main lacks: stray
  sh(a, {"git", "checkout", "-q", "main"});
  write_file(a / "dirty.txt", "x");
  const fs::path b = env.repo("beta", "trunk");  // neither main nor master

  Json j = ok("metrics.dataHealth");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"scanned_at", "as_of_epoch", "as_of", "scan_truncated", "repos"}));
  EXPECT_EQ(j["scan_truncated"], false);
  ASSERT_EQ(j["repos"].size(), 2u);
  Json alpha = j["repos"][0];
  EXPECT_EQ(keys(alpha), (std::vector<std::string>{"name", "clean", "uncommitted_count", "current_branch",
                                                   "default_branch", "stray_branches", "last_commit_age_sec"}));
  EXPECT_EQ(alpha["name"], "alpha");
  EXPECT_EQ(alpha["clean"], false);
  EXPECT_EQ(alpha["uncommitted_count"], 1);
  EXPECT_EQ(alpha["current_branch"], "main");
  EXPECT_EQ(alpha["default_branch"], "main");
  EXPECT_EQ(alpha["stray_branches"], Json::parse(R"(["old","work"])"));
  EXPECT_LT(alpha["last_commit_age_sec"].get<std::int64_t>(), 15 * 86400);
  Json beta = j["repos"][1];
  EXPECT_TRUE(beta["default_branch"].is_null());
  EXPECT_TRUE(beta["stray_branches"].is_null());
  EXPECT_EQ(beta["clean"], true);

  // origin/HEAD names the default branch.
  sh(b, {"git", "update-ref", "refs/remotes/origin/develop", "HEAD"});
  sh(b, {"git", "symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
  EXPECT_EQ(m::git_default_branch(b), "develop");
  // No code folder at all.
  EXPECT_EQ(m::data_health_in(std::nullopt, 0)["repos"], Json::array());
}

TEST(RepoReports, CodeHygiene) {
  GitEnv env;
  const fs::path desk = env.repo("tivra-desktop");
  for (int i = 0; i < 8; ++i) sh(desk, {"git", "branch", fmt::format("b{}", i)});
  fs::create_directories(env.code.path() / "pardlet");  // no .git: not present
  const fs::path trunk = env.repo("Vostrel", "trunk");
  Json j = ok("metrics.codeHygiene");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"available", "status", "repos", "repo_count", "total_stray_branches",
                                               "total_uncommitted", "checked_at"}));
  EXPECT_EQ(j["repo_count"], 6);
  EXPECT_EQ(j["total_stray_branches"], 8);
  EXPECT_EQ(j["status"], "amber");
  EXPECT_EQ(j["repos"][0], Json::parse(R"({"name":"tivra-desktop","present":true,"stray_branches":8,"uncommitted":0,"error":null})"));
  EXPECT_EQ(j["repos"][1], Json::parse(R"({"name":"Vostrel","present":true,"stray_branches":null,"uncommitted":0,"error":"default branch unresolved"})"));
  EXPECT_EQ(j["repos"][2], Json::parse(R"({"name":"pardlet","present":false,"stray_branches":0,"uncommitted":0,"error":null})"));
  sh(desk, {"git", "branch", "-D", "b7"});
  for (int i = 0; i < 39; ++i) write_file(desk / fmt::format("u{}.txt", i), "u");
  Json g = m::code_hygiene_in(env.code.path());
  EXPECT_EQ(g["status"], "green");
  write_file(desk / "u39.txt", "u");
  EXPECT_EQ(m::code_hygiene_in(env.code.path())["status"], "amber");
  EXPECT_EQ(m::code_hygiene_in(std::nullopt)["status"], "green");
}

// A default branch with a folder in its name is read whole, and branches
// are compared by their full refs, so a tag of the same name misleads
// nothing.
TEST(RepoReports, DefaultBranchNamedWithAFolderIsReadWhole) {
  GitEnv env;
  const fs::path r = env.repo("gamma", "dev/main");
  sh(r, {"git", "update-ref", "refs/remotes/origin/dev/main", "HEAD"});
  sh(r, {"git", "symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/dev/main"});
  sh(r, {"git", "checkout", "-q", "-b", "feature"});
  env.commit(r, 60, "f.txt");  // work dev/main lacks
  sh(r, {"git", "checkout", "-q", "-b", "main"});
  env.commit(r, 60, "g.txt");  // main holds feature's work and more
  sh(r, {"git", "branch", "done", "dev/main"});  // nothing outside dev/main
  sh(r, {"git", "tag", "done", "main"});          // a tag that shares a branch's name
  sh(r, {"git", "checkout", "-q", "dev/main"});

  EXPECT_EQ(m::git_default_branch(r), "dev/main");
  Json gamma = m::data_health_in(env.code.path(), m::now_unix())["repos"][0];
  EXPECT_EQ(gamma["default_branch"], "dev/main");
  EXPECT_EQ(gamma["stray_branches"], Json::parse(R"(["feature","main"])"));
}

// Both reports on a repository whose index is stale and whose own settings
// name programs, with a checked-out submodule whose index is stale too and
// whose own settings name a filter the repository does not know: the indexes stay as they were, no lock
// is left, nothing runs. A submodule that moved to another commit is
// still one change of the repository.
TEST(RepoReports, ReportsNeitherWriteTheIndexNorRunTheRepositorysPrograms) {
  GitEnv env;
  const fs::path r = env.repo("tivra-desktop");
  const fs::path ran = env.home.path() / "ran";
  const fs::path program = env.home.path() / "program";
  write_file(program, "#!/bin/sh\necho \"$0\" >> '" + ran.string() + "'\ncat\n");
  fs::permissions(program, fs::perms::owner_all);
  const fs::path source = env.home.path() / "sub-source";  // outside the code folder's scan
  fs::create_directories(source);
  sh(source, {"git", "init", "-q", "-b", "main"});
  write_file(source / "a.txt", "a");
  write_file(source / ".gitattributes", "*.txt filter=sub\n");
  sh(source, {"git", "add", "."});
  env.commit(source, 0);
  sh(r, {"git", "-c", "protocol.file.allow=always", "submodule", "add", "-q", source.string(), "sub"});
  write_file(r / ".gitattributes", "*.txt filter=mark\n");
  sh(r, {"git", "add", ".gitattributes"});
  env.commit(r, 0);
  sh(r, {"git", "config", "core.fsmonitor", program.string()});
  sh(r, {"git", "config", "filter.mark.clean", program.string()});
  sh(r / "sub", {"git", "config", "filter.sub.clean", program.string()});
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(r / "a.txt", long_ago);
  fs::last_write_time(r / "sub" / "a.txt", long_ago);
  auto index_text = [&] {
    return tivra_base::read_file(r / ".git" / "index").value_or("") +
           tivra_base::read_file(r / ".git" / "modules" / "sub" / "index").value_or("");
  };
  const std::string index_before = index_text();

  Json health = m::data_health_in(env.code.path(), m::now_unix())["repos"][0];
  EXPECT_EQ(health["clean"], true);
  Json hygiene = m::code_hygiene_in(env.code.path())["repos"][0];
  EXPECT_EQ(hygiene["uncommitted"], 0);
  EXPECT_EQ(hygiene["error"], nullptr);
  EXPECT_FALSE(fs::exists(ran)) << tivra_base::read_file(ran).value_or("");
  EXPECT_TRUE(index_text() == index_before) << "an index was written";
  EXPECT_FALSE(fs::exists(r / ".git" / "index.lock"));
  EXPECT_FALSE(fs::exists(r / ".git" / "modules" / "sub" / "index.lock"));

  sh(r / "sub", {"git", "commit", "-q", "--allow-empty", "-m", "moved"});
  fs::remove(ran);
  EXPECT_EQ(m::code_hygiene_in(env.code.path())["repos"][0]["uncommitted"], 1);
  EXPECT_FALSE(fs::exists(ran)) << tivra_base::read_file(ran).value_or("");
  // git's own status reads the submodule's stale files with its filter.
  fs::last_write_time(r / "sub" / "a.txt", long_ago - std::chrono::hours(1));
  sh(r, {"git", "-c", "core.fsmonitor=false", "-c", "filter.mark.clean=cat", "status", "--porcelain"});
  EXPECT_TRUE(fs::exists(ran));
}

void fake_tool(const fs::path& dir, const std::string& name, const std::string& script) {
  write_file(dir / name, "#!/bin/sh\n" + script);
  fs::permissions(dir / name, fs::perms::owner_all);
}

TEST(GithubHealth, FakeGhAndFakeZen) {
  TempDir bin;
  fake_http::Server server;
  server.script("GET", "/zen", {fake_http::Response{404, "nope"}});
  fake_tool(bin.path(), "gh",
            "if [ \"$1\" = --version ]; then echo 'gh version 2.40.0 (2024-01-01)'; echo 'https://x'; exit 0; fi\n"
            "echo 'github.com'\n"
            "echo '  \xE2\x9C\x93 Logged in to github.com account octo (keyring)' >&2\nexit 0\n");
  fake_tool(bin.path(), "git", "echo 'git version 2.43.0'\n");
  ScopedEnv path("PATH", bin.path().string());
  ScopedEnv url("TIVRA_GITHUB_HEALTH_URL", server.base_url() + "/zen");
  Json j = ok("metrics.githubHealth");
  EXPECT_EQ(keys(j), (std::vector<std::string>{"available", "git_installed", "git_version", "gh_installed",
                                               "gh_version", "gh_authenticated", "gh_account", "gh_detail",
                                               "checked_at", "as_of_epoch", "as_of", "github_reachable",
                                               "github_status"}));
  EXPECT_EQ(j["git_version"], "git version 2.43.0");
  EXPECT_EQ(j["gh_version"], "gh version 2.40.0 (2024-01-01)");
  EXPECT_EQ(j["gh_authenticated"], true);
  EXPECT_EQ(j["gh_account"], "octo");
  EXPECT_EQ(j["gh_detail"], "\xE2\x9C\x93 Logged in to github.com account octo (keyring)");
  EXPECT_EQ(j["github_reachable"], true);
  EXPECT_EQ(j["github_status"], "404");

  // Signed out, an "as" line; gh missing; the probe URL empty.
  fake_tool(bin.path(), "gh",
            "if [ \"$1\" = --version ]; then exit 0; fi\necho 'Logged in to github.com as hubot (oauth_token)'; exit 1\n");
  ScopedEnv empty("TIVRA_GITHUB_HEALTH_URL", "");
  j = m::github_health().value();
  EXPECT_EQ(j["gh_installed"], false);
  EXPECT_EQ(j["gh_authenticated"], false);
  EXPECT_EQ(j["gh_account"], "hubot");
  EXPECT_EQ(j["github_reachable"], false);
  EXPECT_EQ(j["github_status"], "transport_error");
  fs::remove(bin.path() / "gh");
  ScopedEnv closed("TIVRA_GITHUB_HEALTH_URL", "http://127.0.0.1:1/zen");
  j = m::github_health().value();
  EXPECT_EQ(j["gh_installed"], false);
  EXPECT_TRUE(j["gh_account"].is_null());
  EXPECT_EQ(j["github_status"], "connect_failed");
}

TEST(GithubHealth, OnlyAWholeResponseIsReachableAndANameLookupIsItsOwnOutcome) {
  auto failed = [](net::TransportKind kind, long head) {
    net::TransportError e;
    e.kind = kind;
    e.response_status = head;
    return std::expected<net::HttpResponse, net::TransportError>(std::unexpected(e));
  };
  const std::tuple<std::expected<net::HttpResponse, net::TransportError>, bool, std::string> cases[] = {
      {net::HttpResponse{403, {}, {}, false}, true, "403"},
      {failed(net::TransportKind::Receive, 200), false, "transport_error"},  // the body was cut short
      {failed(net::TransportKind::Timeout, 200), false, "timeout"},          // the body never finished
      {failed(net::TransportKind::Resolve, 0), false, "dns_failed"},
      {failed(net::TransportKind::Connect, 0), false, "connect_failed"},
      {failed(net::TransportKind::BadUrl, 0), false, "transport_error"},
  };
  for (const auto& [resp, reachable, status] : cases) {
    auto [r, s] = m::github_reach_outcome(resp);
    EXPECT_EQ(r, reachable) << status;
    EXPECT_EQ(s, status);
  }
}

TEST(GithubHealth, HungGhReadsAsNotAvailable) {
  TempDir bin;
  fake_tool(bin.path(), "gh", "exec sleep 30\n");
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  EXPECT_FALSE(m::run_probe_full());  // killed at its 4 s deadline
}

TEST(GithubHealth, BrokenToolChecksFailTheCallWithTheirOwnText) {
  ScopedEnv empty("TIVRA_GITHUB_HEALTH_URL", "");
  auto failed = m::github_health_with([](std::int64_t) -> Json { throw std::runtime_error("gh probe broke"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, rpc_engine::RpcError::Kind::Internal);
  EXPECT_EQ(failed.error().text, "githubHealth tooling task failed: gh probe broke");
}

}  // namespace
}  // namespace metrics_test
