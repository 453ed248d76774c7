#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tivra_classifier/classifier.hpp"
#include "tivra_test/temp_dir.hpp"

using tivra_base::Json;
using tivra_classifier::Tier;
using tivra_classifier::WorkspaceTrust;
using tivra_classifier::classifier::classify_with_trust;

namespace {

// One call as the agent makes it: the whole tool name, its server as users
// install it, and its input.
struct OutsideCall {
  const char* tool;
  const char* input;
  Tier tier;
  friend void PrintTo(const OutsideCall& c, std::ostream* os) { *os << c.tool << " " << c.input; }
};

class DailyOutsideCalls : public ::testing::TestWithParam<OutsideCall> {};

TEST_P(DailyOutsideCalls, ReadsRunAndChangesAsk) {
  const OutsideCall& c = GetParam();
  const auto [verdict, reason] =
      classify_with_trust(c.tool, *tivra_base::parse_json(c.input), "", WorkspaceTrust::Trusted);
  EXPECT_EQ(verdict.tier, c.tier) << reason;
}

constexpr Tier kReads = Tier::T1;
constexpr Tier kAsks = Tier::T3;
constexpr Tier kSends = Tier::T4;

// The first and most common calls of the servers users install: a noun or
// the product's name before the verb, the server's name after it, or a
// joining word between nouns leaves a read a read; a verb of a change or
// a send anywhere before the nouns keeps asking.
INSTANTIATE_TEST_SUITE_P(
    Servers, DailyOutsideCalls,
    ::testing::Values(
        // GitHub.
        OutsideCall{"mcp__github__get_me", "{}", kReads},
        OutsideCall{"mcp__github__issue_read", R"j({"method":"get","owner":"o","repo":"r","issue_number":7})j", kReads},
        OutsideCall{"mcp__github__pull_request_read", R"j({"method":"get_diff","pullNumber":7})j", kReads},
        OutsideCall{"mcp__github__actions_list", R"j({"method":"list_workflows"})j", kReads},
        OutsideCall{"mcp__github__actions_get", R"j({"method":"get_workflow_run"})j", kReads},
        OutsideCall{"mcp__github__projects_list", "{}", kReads},
        OutsideCall{"mcp__github__search_code", R"j({"query":"repo:o/r foo"})j", kReads},
        OutsideCall{"mcp__github__get_file_contents", R"j({"path":"README.md"})j", kReads},
        OutsideCall{"mcp__github__get_release_by_tag", R"j({"tag":"v1.0"})j", kReads},
        OutsideCall{"mcp__github__list_commits", "{}", kReads},
        OutsideCall{"mcp__github__issue_write", R"j({"method":"create","title":"t"})j", kAsks},
        OutsideCall{"mcp__github__sub_issue_write", "{}", kAsks},
        OutsideCall{"mcp__github__actions_run_trigger", R"j({"method":"run_workflow"})j", kAsks},
        OutsideCall{"mcp__github__create_or_update_file", "{}", kAsks},
        OutsideCall{"mcp__github__merge_pull_request", "{}", kAsks},
        OutsideCall{"mcp__github__push_files", "{}", kAsks},
        OutsideCall{"mcp__github__add_issue_comment", "{}", kAsks},
        OutsideCall{"mcp__github__request_copilot_review", "{}", kAsks},
        // Atlassian, installed under its package's name and its own.
        OutsideCall{"mcp__mcp-atlassian__jira_get_issue", R"j({"issue_key":"P-1"})j", kReads},
        OutsideCall{"mcp__mcp-atlassian__jira_search", R"j({"jql":"project = P"})j", kReads},
        OutsideCall{"mcp__atlassian__confluence_get_page", R"j({"page_id":"1"})j", kReads},
        OutsideCall{"mcp__atlassian__confluence_search", R"j({"query":"x"})j", kReads},
        OutsideCall{"mcp__atlassian__searchJiraIssuesUsingJql", R"j({"jql":"x"})j", kReads},
        OutsideCall{"mcp__mcp-atlassian__jira_get_sprints_from_board", R"j({"board_id":"1"})j", kReads},
        OutsideCall{"mcp__mcp-atlassian__jira_batch_get_changelogs", R"j({"issue_ids_or_keys":["P-1"]})j", kReads},
        OutsideCall{"mcp__mcp-atlassian__jira_create_issue", "{}", kAsks},
        OutsideCall{"mcp__mcp-atlassian__jira_update_issue", "{}", kAsks},
        OutsideCall{"mcp__mcp-atlassian__jira_transition_issue", "{}", kAsks},
        OutsideCall{"mcp__mcp-atlassian__confluence_update_page", "{}", kAsks},
        OutsideCall{"mcp__atlassian__transitionJiraIssue", "{}", kAsks},
        // Kubernetes.
        OutsideCall{"mcp__kubernetes__pods_list", "{}", kReads},
        OutsideCall{"mcp__kubernetes__pods_list_in_namespace", R"j({"namespace":"default"})j", kReads},
        OutsideCall{"mcp__kubernetes__resources_list", R"j({"kind":"Deployment"})j", kReads},
        OutsideCall{"mcp__kubernetes__namespaces_list", "{}", kReads},
        OutsideCall{"mcp__kubernetes__events_list", "{}", kReads},
        OutsideCall{"mcp__mcp-server-kubernetes__kubectl_get", R"j({"resourceType":"pods"})j", kReads},
        OutsideCall{"mcp__mcp-server-kubernetes__kubectl_describe", "{}", kReads},
        OutsideCall{"mcp__kubernetes__pods_delete", "{}", kAsks},
        OutsideCall{"mcp__kubernetes__pods_exec", R"j({"command":["ls"]})j", kAsks},
        OutsideCall{"mcp__kubernetes__pods_run", "{}", kAsks},
        OutsideCall{"mcp__kubernetes__resources_create_or_update", "{}", kAsks},
        OutsideCall{"mcp__mcp-server-kubernetes__kubectl_apply", "{}", kAsks},
        OutsideCall{"mcp__mcp-server-kubernetes__kubectl_scale", "{}", kAsks},
        // Notion.
        OutsideCall{"mcp__notion__API-query-data-source", R"j({"data_source_id":"d"})j", kReads},
        OutsideCall{"mcp__notionApi__API-retrieve-a-data-source", "{}", kReads},
        OutsideCall{"mcp__notion__API-post-search", R"j({"query":"x"})j", kReads},
        OutsideCall{"mcp__notion__API-patch-page", "{}", kAsks},
        OutsideCall{"mcp__notion__API-update-a-data-source", "{}", kAsks},
        OutsideCall{"mcp__notion__API-delete-a-block", "{}", kAsks},
        // Searches.
        OutsideCall{"mcp__brave-search__brave_web_search", R"j({"query":"x"})j", kReads},
        OutsideCall{"mcp__brave-search__brave_news_search", R"j({"query":"x"})j", kReads},
        OutsideCall{"mcp__brave-search__brave_image_search", R"j({"query":"x"})j", kReads},
        OutsideCall{"mcp__exa__web_search_exa", R"j({"query":"x"})j", kReads},
        OutsideCall{"mcp__exa__get_code_context_exa", R"j({"query":"x"})j", kReads},
        OutsideCall{"mcp__exa__company_research_exa", R"j({"companyName":"x"})j", kReads},
        OutsideCall{"mcp___modelcontextprotocol_server-brave-search__brave_video_search", R"j({"query":"x"})j",
                    kReads},
        // Slack.
        OutsideCall{"mcp__slack__slack_search_public_and_private", R"j({"query":"deploy"})j", kReads},
        OutsideCall{"mcp__slack__slack_read_channel", "{}", kReads},
        OutsideCall{"mcp__slack__slack_search_users", "{}", kReads},
        OutsideCall{"mcp__slack__slack_send_message", "{}", kSends},
        OutsideCall{"mcp__slack__slack_schedule_message", "{}", kSends},
        OutsideCall{"mcp__slack__slack_create_canvas", "{}", kAsks},
        // Databases.
        OutsideCall{"mcp__sqlite__read_query", R"j({"query":"PRAGMA table_info(users)"})j", kReads},
        OutsideCall{"mcp__sqlite__read_query", R"j({"query":"SELECT count(*) FROM users"})j", kReads},
        OutsideCall{"mcp__sqlite__list_tables", "{}", kReads},
        OutsideCall{"mcp__sqlite__describe_table", R"j({"table_name":"users"})j", kReads},
        OutsideCall{"mcp__sqlite__write_query", R"j({"query":"INSERT INTO t VALUES (1)"})j", kAsks},
        OutsideCall{"mcp__sqlite__read_query", R"j({"query":"PRAGMA journal_mode = WAL"})j", kAsks},
        OutsideCall{"mcp__supabase__execute_sql", R"j({"query":"select lower(email), now() from users"})j", kReads},
        OutsideCall{"mcp__supabase__list_tables", "{}", kReads},
        OutsideCall{"mcp__supabase__get_logs", R"j({"service":"api"})j", kReads},
        OutsideCall{"mcp__supabase__apply_migration", "{}", kAsks},
        OutsideCall{"mcp__supabase__deploy_edge_function", "{}", kAsks},
        OutsideCall{"mcp__postgres__query", R"j({"sql":"SELECT * FROM orders WHERE id = 1"})j", kReads},
        OutsideCall{"mcp__cloudflare__d1_database_query", R"j({"database_id":"d","sql":"SELECT count(*) FROM t"})j",
                    kReads},
        OutsideCall{"mcp__cloudflare__d1_database_query", R"j({"database_id":"d","sql":"DELETE FROM t"})j", kAsks},
        OutsideCall{"mcp__cloudflare__kv_namespaces_list", "{}", kReads},
        OutsideCall{"mcp__cloudflare__r2_buckets_list", "{}", kReads},
        // Issue trackers and monitoring.
        OutsideCall{"mcp__linear__list_issues", "{}", kReads},
        OutsideCall{"mcp__linear__get_issue", "{}", kReads},
        OutsideCall{"mcp__linear__create_issue", "{}", kAsks},
        OutsideCall{"mcp__linear__update_issue", "{}", kAsks},
        OutsideCall{"mcp__sentry__search_issues", "{}", kReads},
        OutsideCall{"mcp__sentry__get_issue_details", "{}", kReads},
        OutsideCall{"mcp__sentry__update_issue", "{}", kAsks},
        OutsideCall{"mcp__grafana__get_dashboard_by_uid", R"j({"uid":"u"})j", kReads},
        OutsideCall{"mcp__posthog__feature-flag-get-all", "{}", kReads},
        // Browsers.
        OutsideCall{"mcp__playwright__browser_snapshot", "{}", kReads},
        OutsideCall{"mcp__playwright__browser_take_screenshot", "{}", kReads},
        OutsideCall{"mcp__playwright__browser_navigate", R"j({"url":"https://x"})j", kAsks},
        OutsideCall{"mcp__playwright__browser_type", "{}", kAsks},
        OutsideCall{"mcp__chrome-devtools__take_snapshot", "{}", kReads},
        OutsideCall{"mcp__chrome-devtools__take_screenshot", "{}", kReads},
        OutsideCall{"mcp__chrome-devtools__list_network_requests", "{}", kReads},
        OutsideCall{"mcp__chrome-devtools__evaluate_script", "{}", kAsks},
        OutsideCall{"mcp__chrome-devtools__navigate_page", "{}", kAsks},
        // Documentation, files, memory, design.
        OutsideCall{"mcp__context7__resolve-library-id", R"j({"libraryName":"react"})j", kReads},
        OutsideCall{"mcp__context7__query-docs", R"j({"libraryId":"/r/r","query":"hooks"})j", kReads},
        OutsideCall{"mcp__filesystem__read_text_file", R"j({"path":"/a"})j", kReads},
        OutsideCall{"mcp__filesystem__list_allowed_directories", "{}", kReads},
        OutsideCall{"mcp__filesystem__write_file", "{}", kAsks},
        OutsideCall{"mcp__filesystem__move_file", "{}", kAsks},
        OutsideCall{"mcp__memory__read_graph", "{}", kReads},
        OutsideCall{"mcp__memory__add_observations", "{}", kAsks},
        OutsideCall{"mcp__figma__get_design_context", "{}", kReads},
        OutsideCall{"mcp__stripe__create_refund", "{}", kAsks},
        // Reads whose words after a relating word are nouns, one of them a
        // change's verb too before what it qualifies.
        OutsideCall{"mcp__filesystem__list_directory_with_sizes", R"j({"path":"/a","sortBy":"size"})j", kReads},
        OutsideCall{"mcp__serena__search_for_pattern", R"j({"substring_pattern":"TODO"})j", kReads},
        OutsideCall{"mcp__gitlab__search_for_merge_requests", R"j({"project_id":"1"})j", kReads},
        OutsideCall{"mcp__gitlab__get_merge_request", R"j({"merge_request_iid":"7"})j", kReads},
        OutsideCall{"mcp__gitlab__list_merge_requests", "{}", kReads},
        OutsideCall{"mcp__gitlab__merge_merge_request", "{}", kAsks},
        // Snowflake's look-ups of the session, and a service's query given
        // as its own fields rather than SQL.
        OutsideCall{"mcp__snowflake__run_snowflake_query", R"j({"statement":"SELECT CURRENT_VERSION()"})j", kReads},
        OutsideCall{"mcp__snowflake__read_query", R"j({"query":"SELECT CURRENT_WAREHOUSE(), CURRENT_ROLE()"})j",
                    kReads},
        OutsideCall{"mcp__cloudflare__query_worker_observability",
                    R"j({"query":{"view":"events","limit":10,"parameters":{"filters":[{"key":"$metadata.service",
                    "operation":"eq","type":"string","value":"api"}]}}})j",
                    kReads},
        OutsideCall{"mcp__cloudflare__query_worker_observability", R"j({"query":{"sql":"DELETE FROM t"}})j", kAsks}));

// A verb of a change after a read's verb is a second verb, unless it is a
// noun it also is or a participle before what it qualifies.
INSTANTIATE_TEST_SUITE_P(
    SecondVerbs, DailyOutsideCalls,
    ::testing::Values(OutsideCall{"mcp__x__fetch_flush", "{}", kAsks}, OutsideCall{"mcp__x__query_drop", "{}", kAsks},
                      OutsideCall{"mcp__x__query_drop_table", "{}", kAsks},
                      OutsideCall{"mcp__x__fetch_merge", "{}", kAsks}, OutsideCall{"mcp__x__get_update", "{}", kAsks},
                      OutsideCall{"mcp__x__search_flushed", "{}", kAsks},
                      OutsideCall{"mcp__x__get_publish", "{}", kSends},
                      OutsideCall{"mcp__x__list_archived_projects", "{}", kReads},
                      OutsideCall{"mcp__x__get_run", "{}", kReads}));

// Every argument holding SQL is run, so each must read: one that reads
// does not carry one that writes, whichever the tool reads first.
INSTANTIATE_TEST_SUITE_P(
    SqlArguments, DailyOutsideCalls,
    ::testing::Values(
        OutsideCall{"mcp__postgres__query", R"j({"query":"DROP TABLE users","sql":"SELECT 1"})j", Tier::T4},
        OutsideCall{"mcp__supabase__execute_sql", R"j({"sql":"SELECT 1","statement":"DELETE FROM users"})j", kAsks},
        OutsideCall{"mcp__db__run", R"j({"sql":"SELECT 1","query":"UPDATE users SET admin = true"})j", kAsks},
        OutsideCall{"mcp__db__execute_sql", R"j({"sql":"SELECT 1","raw_sql":"DELETE FROM users"})j", kAsks},
        OutsideCall{"mcp__sqlite__read_query", R"j({"query":["DELETE FROM users"]})j", kAsks},
        OutsideCall{"mcp__db__query", R"j({"sql":"SELECT 1","queries":["DELETE FROM users"]})j", kAsks},
        OutsideCall{"mcp__postgres__query", R"j({"sql":"SELECT 1","query":"SELECT 2"})j", kReads},
        // In any case or spelling of its name.
        OutsideCall{"mcp__db__query", R"j({"SQL":"DROP TABLE users"})j", Tier::T4},
        OutsideCall{"mcp__sqlite__read_query", R"j({"Query":"DELETE FROM users"})j", kAsks},
        OutsideCall{"mcp__db__get_query", R"j({"Statement":"DELETE FROM users"})j", kAsks},
        OutsideCall{"mcp__db__fetch", R"j({"Sql":"DELETE FROM users"})j", kAsks},
        OutsideCall{"mcp__postgres__query", R"j({"sql":"SELECT 1","query_timeout":30})j", kReads},
        // Any other text the SQL reader reads as statements is run too.
        OutsideCall{"mcp__duckdb__read_query", R"j({"sql_query":"DELETE FROM users"})j", kAsks},
        OutsideCall{"mcp__duckdb__read_query", R"j({"q":"SELECT 1","input":"UPDATE users SET admin = true"})j", kAsks},
        OutsideCall{"mcp__duckdb__read_query", R"j({"q":"SELECT 1","database":"main","format":"json"})j", kReads}));

// A query reads a file by its name (DuckDB's table functions, a file's
// name where a table stands) as a plain read only inside the folder the
// call runs in, its links followed, with no glob and no address.
TEST(OutsideCallFiles, AQueryReadsAFileByItsNameOnlyInsideTheCallsFolder) {
  namespace fs = std::filesystem;
  const tivra_test::TempDir dir("outside-files");
  const fs::path project = dir.path() / "proj";
  fs::create_directories(project / "data");
  fs::create_directories(dir.path() / ".ssh");
  { std::ofstream(project / "data.csv") << "a,b\n"; }
  { std::ofstream(dir.path() / ".ssh" / "id_rsa") << "k\n"; }
  fs::create_symlink("../.ssh/id_rsa", project / "keys.csv");
  fs::create_symlink("../.ssh/new.csv", project / "later.csv");
  const struct {
    const char* sql;
    Tier tier;
  } cases[] = {
      {"SELECT * FROM read_csv_auto('data.csv')", kReads},
      {"SELECT count(*) FROM read_parquet('data/x.parquet', hive_partitioning = true)", kReads},
      {"SELECT * FROM 'data.csv' LIMIT 5", kReads},
      {"SELECT * FROM 'data.csv' AS a JOIN 'data/b.csv' AS b ON a.id = b.id", kReads},
      {"SELECT * FROM read_csv_auto('keys.csv')", kAsks},
      {"SELECT * FROM read_csv_auto('later.csv')", kAsks},
      {"SELECT * FROM read_csv_auto('../.ssh/id_rsa')", kAsks},
      {"SELECT * FROM read_text('/etc/passwd')", kAsks},
      {"SELECT * FROM read_csv('~/.ssh/id_rsa')", kAsks},
      {"SELECT * FROM read_csv('https://example.com/a.csv')", kAsks},
      {"SELECT * FROM read_parquet('s3://bucket/a.parquet')", kAsks},
      {"SELECT * FROM read_csv('*.csv')", kAsks},
      {"SELECT * FROM read_csv('data' || '.csv')", kAsks},
      {"SELECT * FROM read_csv(['data.csv', '/etc/passwd'])", kAsks},
      {"SELECT * FROM '/etc/passwd'", kAsks},
      {"SELECT * FROM data, '/etc/passwd'", kAsks},
      {"SELECT * FROM main.read_csv('data.csv')", kAsks},
      {"COPY (SELECT 1) TO 'out.csv'", kAsks},
      {"SELECT 'data.csv', '/etc/passwd' AS path FROM t WHERE name IN ('/etc/passwd')", kReads},
      // A name DuckDB reads as a file: quoted, or parts joined by dots,
      // after a comma of the FROM clause however its joins are spelt, and
      // after each word a table's name follows.
      {"SELECT * FROM data.csv", kReads},
      {"SELECT * FROM \"data.csv\"", kReads},
      {"SELECT * FROM keys.csv", kAsks},
      {"SELECT * FROM \"keys.csv\"", kAsks},
      {"SELECT * FROM \"../.ssh/id_rsa\"", kAsks},
      {"SELECT * FROM \"../.ssh/id_rsa\".csv", kAsks},
      {"SELECT * FROM t JOIN u USING (id), '../.ssh/id_rsa'", kAsks},
      {"SELECT * FROM t JOIN u ON t.id = u.id, \"../.ssh/id_rsa\"", kAsks},
      {"SELECT * FROM ONLY '../.ssh/id_rsa'", kAsks},
      {"TABLE '../.ssh/id_rsa'", kAsks},
      {"DESCRIBE '../.ssh/id_rsa'", kAsks},
      {"SHOW TABLE '../.ssh/id_rsa'", kAsks},
      {"SELECT * FROM (SUMMARIZE '../.ssh/id_rsa')", kAsks},
      {"SELECT * FROM (PIVOT '../.ssh/id_rsa' ON a USING sum(b))", kAsks},
      // Tables of a database's own, and values where a function's
      // arguments are spelt with FROM.
      {"SELECT * FROM public.users u JOIN \"Orders\" o ON o.user_id = u.id, items WHERE u.email = 'a@b.c'", kReads},
      {"SELECT extract(epoch FROM '2024-01-02 10:00'::timestamp), trim(BOTH 'x' FROM name) FROM t", kReads},
      {"DESCRIBE users", kReads},
      {"SHOW TABLES", kReads},
  };
  for (const auto& c : cases) {
    const auto [verdict, reason] = classify_with_trust("mcp__duckdb__query", Json{{"query", c.sql}}, "",
                                                       WorkspaceTrust::Trusted, project.string());
    EXPECT_EQ(verdict.tier, c.tier) << c.sql << ": " << reason;
  }
  // The tool's server counts names from its own folder, which a folder the
  // call names for itself does not move.
  EXPECT_EQ(classify_with_trust("mcp__duckdb__query",
                                Json{{"query", "SELECT * FROM read_text('id_rsa')"}, {"cwd", (dir.path() / ".ssh").string()}},
                                "", WorkspaceTrust::Trusted, (dir.path() / ".ssh").string())
                .first.tier,
            kAsks);
  // Where the call's folder is not known, no file is read unasked, nor a
  // name DuckDB may take for one.
  for (const char* sql : {"SELECT * FROM 'data.csv'", "SELECT * FROM \"users\""})
    EXPECT_EQ(classify_with_trust("mcp__duckdb__query", Json{{"query", sql}}, "", WorkspaceTrust::Trusted).first.tier,
              kAsks)
        << sql;
}

}  // namespace
