#include <gmock/gmock.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "test_support.hpp"

namespace ask_store_test {
namespace {

using namespace tivra_ask_store;

unsigned file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST_F(StoreTest, OnePendingRowPerWindowAndGateKey) {
  ASSERT_TRUE(init_db(db_));
  auto first = create_ask(db_, "hook", "main", "@1", 1, "gate-a", Json{{"tag", "first"}}, "2026-01-01T00:00:00+00:00", true);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->created);
  EXPECT_THAT(first->record.ask_id, testing::MatchesRegex("ask-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))
      << first->record.ask_id;
  EXPECT_EQ(first->record.state, "pending");

  // Same window and gate key while pending: the first ask comes back unchanged.
  auto second = create_ask(db_, "native_fallback", "other", "@1", 9, "gate-a", Json{{"tag", "second"}}, std::nullopt, false);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->record.ask_id, first->record.ask_id);
  EXPECT_EQ(second->record.fields["tag"], "first");
  EXPECT_EQ(second->record.blocking, 1);
  EXPECT_EQ(second->record.created_ts, "2026-01-01T00:00:00+00:00");

  // The same gate key in another window is a second pending row.
  auto other_window = create_ask(db_, "hook", "main", "@2", 2, "gate-a", Json::object(), std::nullopt, true);
  ASSERT_TRUE(other_window);
  EXPECT_TRUE(other_window->created);
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM asks WHERE state = 'pending'"), 2);

  // Once answered, the pair gets a new pending row and the answered one stays.
  ASSERT_EQ(mark_answered(db_, first->record.ask_id, 1, "vek").value(), true);
  auto third = create_ask(db_, "hook", "main", "@1", 1, "gate-a", Json::object(), std::nullopt, true);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->created);
  EXPECT_NE(third->record.ask_id, first->record.ask_id);
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM asks"), 3);
}

// tmux numbers windows from @0 again on a new server: a pending ask of the
// same window id and gate key left by an earlier server is resolved and
// the new one made; one of the same server (or a post that names none) is
// handed back as before.
TEST_F(StoreTest, APendingAskOfAnEarlierServerGivesWayToTheNewServersAsk) {
  ASSERT_TRUE(init_db(db_));
  // Servers tagged "<pid>.<start>": 1767225600 is 2026-01-01T00:00:00Z.
  const std::string first_server = "100.1767225600", next_server = "200.1767229200";
  auto under_first = create_ask(db_, "hook", "main", "@0", 0, "gate-a", Json{{"tag", "first"}},
                                "2026-01-01T00:10:00+00:00", true, first_server);
  ASSERT_TRUE(under_first && under_first->created);
  EXPECT_EQ(under_first->record.tmux_server, first_server);

  struct Case {
    const char* what;
    std::string server;
    bool replaces;
  } same_server_cases[] = {{"the same server", first_server, false}, {"a post naming no server", "", false}};
  for (const auto& c : same_server_cases) {
    auto again = create_ask(db_, "hook", "main", "@0", 0, "gate-a", Json{{"tag", "again"}}, std::nullopt, true, c.server);
    ASSERT_TRUE(again) << c.what;
    EXPECT_FALSE(again->created) << c.what;
    EXPECT_EQ(again->record.ask_id, under_first->record.ask_id) << c.what;
    EXPECT_FALSE(again->superseded) << c.what;
  }

  auto under_next = create_ask(db_, "hook", "main", "@0", 0, "gate-a", Json{{"tag", "next"}}, std::nullopt, true,
                               next_server);
  ASSERT_TRUE(under_next) << under_next.error().message();
  EXPECT_TRUE(under_next->created);
  EXPECT_NE(under_next->record.ask_id, under_first->record.ask_id);
  EXPECT_EQ(under_next->record.fields["tag"], "next");
  ASSERT_TRUE(under_next->superseded);
  EXPECT_EQ(under_next->superseded->ask_id, under_first->record.ask_id);
  auto old = get_ask(db_, under_first->record.ask_id).value().value();
  EXPECT_EQ(old.state, "resolved");
  EXPECT_TRUE(old.resolved_ts);
  EXPECT_FALSE(old.answered_option);
  auto pending = find_pending_for_window(db_, "@0").value().value();
  EXPECT_EQ(pending.ask_id, under_next->record.ask_id);
  EXPECT_EQ(pending.tmux_server, next_server);
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM asks WHERE state = 'pending'"), 1);

  // An ask of an earlier version names no server: it is judged by its time
  // against the new server's start.
  raw_exec("UPDATE asks SET tmux_server = '' WHERE state = 'pending'");
  auto from_same_start = create_ask(db_, "hook", "main", "@0", 0, "gate-a", Json::object(), std::nullopt, true,
                                    "300.1000000000");
  ASSERT_TRUE(from_same_start);
  EXPECT_FALSE(from_same_start->created) << "posted after that server started: the same window's";
  auto later = create_ask(db_, "hook", "main", "@0", 0, "gate-a", Json::object(), std::nullopt, true, "400.4102444800");
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->created) << "posted before that server started: another window's";
  EXPECT_TRUE(later->superseded);
}

TEST_F(StoreTest, CreateRequiresWindowThenGateKeyAndWritesNothing) {
  ASSERT_TRUE(init_db(db_));
  auto both = create_ask(db_, "hook", "main", "", 1, "", Json::object(), std::nullopt, true);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "tmux_window_id is required");
  auto gate = create_ask(db_, "hook", "main", " ", 1, "", Json::object(), std::nullopt, true);
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().message(), "gate_key is required");
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM asks"), 0);
}

TEST_F(StoreTest, TransitionsHappenOnce) {
  ASSERT_TRUE(init_db(db_));
  auto a = create("@1", "g1");

  EXPECT_EQ(mark_pushed(db_, a.ask_id, "2026-01-01T00:00:01+00:00").value(), true);
  EXPECT_EQ(mark_pushed(db_, a.ask_id, "2026-01-01T00:00:02+00:00").value(), false);
  EXPECT_EQ(get_ask(db_, a.ask_id).value()->pushed_ts, "2026-01-01T00:00:01+00:00");

  EXPECT_EQ(mark_answered(db_, a.ask_id, 2, "vek", "2026-01-01T00:00:03+00:00").value(), true);
  EXPECT_EQ(mark_answered(db_, a.ask_id, 1, "vek").value(), false);
  auto answered = get_ask(db_, a.ask_id).value().value();
  EXPECT_EQ(answered.state, "answered");
  EXPECT_EQ(answered.answered_option, 2);
  EXPECT_EQ(answered.answered_by, "vek");
  EXPECT_EQ(answered.resolved_ts, "2026-01-01T00:00:03+00:00");
  // Answered rows carry a resolution time, so "discuss" changes nothing.
  EXPECT_EQ(mark_resolved_no_answer(db_, a.ask_id).value(), false);

  auto b = create("@1", "g2");
  EXPECT_EQ(mark_resolved_no_answer(db_, b.ask_id).value(), true);
  EXPECT_EQ(mark_resolved_no_answer(db_, b.ask_id).value(), false);
  EXPECT_EQ(mark_answered(db_, b.ask_id, 1, "vek").value(), false);
  EXPECT_EQ(get_ask(db_, b.ask_id).value()->state, "resolved");

  // Unknown ids are "no row changed", never errors.
  EXPECT_EQ(mark_pushed(db_, "ask-missing").value(), false);
  EXPECT_FALSE(get_ask(db_, "ask-missing").value().has_value());
}

TEST_F(StoreTest, ReleasedPushCanBeClaimedAgainUpToThreeAttempts) {
  ASSERT_TRUE(init_db(db_));
  auto a = create("@1", "g");
  EXPECT_EQ(release_push_claim(db_, a.ask_id).value(), false);  // nothing claimed yet
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(mark_pushed(db_, a.ask_id).value(), true) << attempt;
    ASSERT_EQ(release_push_claim(db_, a.ask_id).value(), true);
  }
  EXPECT_EQ(get_ask(db_, a.ask_id).value()->push_attempts, 3);
  EXPECT_EQ(mark_pushed(db_, a.ask_id).value(), false);
}

TEST_F(StoreTest, UpgradeReplacesFieldsOnceAndOnlyWhilePending) {
  ASSERT_TRUE(init_db(db_));
  auto a = create("@1", "g");
  Json upgraded = yes_no_fields();
  upgraded["headline"] = "better";
  upgraded["decision_card_upgraded"] = 1;
  EXPECT_EQ(upgrade_card_fields(db_, a.ask_id, upgraded).value(), true);
  EXPECT_EQ(get_ask(db_, a.ask_id).value()->fields["headline"], "better");
  upgraded["headline"] = "again";
  EXPECT_EQ(upgrade_card_fields(db_, a.ask_id, upgraded).value(), false);
  EXPECT_EQ(get_ask(db_, a.ask_id).value()->fields["headline"], "better");

  auto b = create("@1", "g2");
  ASSERT_TRUE(mark_answered(db_, b.ask_id, 1, "vek").value());
  EXPECT_EQ(upgrade_card_fields(db_, b.ask_id, upgraded).value(), false);
}

TEST_F(StoreTest, UnreadableFieldsReadAsNullAndBadTypesFail) {
  ASSERT_TRUE(init_db(db_));
  auto a = create("@1", "g");
  raw_exec("UPDATE asks SET fields = 'not json {' WHERE ask_id = '" + a.ask_id + "'");
  auto read = get_ask(db_, a.ask_id);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->value().fields.is_null());
  // The envelope still builds, with an empty card.
  EXPECT_EQ(read->value().to_envelope().options.size(), 0u);

  raw_exec("UPDATE asks SET window_index = 'three' WHERE ask_id = '" + a.ask_id + "'");
  auto bad = get_ask(db_, a.ask_id);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("sqlite error: ")) << bad.error().message();
  EXPECT_NE(bad.error().message().find("window_index"), std::string::npos);
}

TEST_F(StoreTest, OlderSchemaMigratesToVersionThreeWithDataIntact) {
  raw_exec(
      "CREATE TABLE asks (ask_id TEXT PRIMARY KEY, source TEXT NOT NULL, tmux_session TEXT NOT NULL, "
      "tmux_window_id TEXT NOT NULL, window_index INTEGER NOT NULL, gate_key TEXT NOT NULL, state TEXT NOT NULL, "
      "created_ts TEXT NOT NULL, fields TEXT NOT NULL, answered_option INTEGER, answered_by TEXT, answered_ts TEXT, "
      "pushed_ts TEXT, push_attempts INTEGER NOT NULL DEFAULT 0, recovery_used INTEGER NOT NULL DEFAULT 0, "
      "push_confirmed INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO asks(ask_id, source, tmux_session, tmux_window_id, window_index, gate_key, state, created_ts, "
      "fields, answered_option, answered_by, answered_ts) VALUES ('ask-old', 'hook', 's', '@4', 4, 'g', 'answered', "
      "'2025-01-01T00:00:00+00:00', '{\"headline\":\"old\"}', 1, 'vek', '2025-01-01T00:01:00+00:00');"
      "PRAGMA user_version = 1;");
  ASSERT_TRUE(init_db(db_));
  EXPECT_EQ(raw_int("PRAGMA user_version"), 3);
  auto old = get_ask(db_, "ask-old").value().value();
  EXPECT_EQ(old.fields["headline"], "old");
  EXPECT_EQ(old.answered_option, 1);
  EXPECT_EQ(old.window_index, 4);
  EXPECT_EQ(old.blocking, 0);
  EXPECT_FALSE(old.consumed_ts);
  EXPECT_FALSE(old.resolved_ts);
  // A pre-migration answered row without a resolution time can still be resolved.
  EXPECT_EQ(mark_resolved_no_answer(db_, "ask-old").value(), true);

  ASSERT_TRUE(init_db(db_));  // again: nothing changes
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM pragma_table_info('asks')"), 21);
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM asks WHERE tmux_server = '' AND work_folder = ''"), 1);
  // The unique partial index exists on the migrated file too.
  create("@4", "g");
  EXPECT_FALSE(create_ask(db_, "hook", "s", "@4", 4, "g", Json::object(), std::nullopt, true)->created);
}

TEST_F(StoreTest, NewFolderAndFilesArePrivate) {
  fs::path nested = dir_ / "a" / "b" / "asks.sqlite3";
  ASSERT_TRUE(init_db(nested));
  ASSERT_TRUE(create_ask(nested, "hook", "s", "@1", 1, "g", Json::object(), std::nullopt, true));
  // Hold an open read so the -wal and -shm files exist while we look.
  auto db = connect(nested);
  ASSERT_TRUE(db) << db.error().message();
  auto reading = db->prepare("SELECT ask_id FROM asks");
  ASSERT_TRUE(reading);
  ASSERT_EQ(reading->step().value(), sqlite::StepResult::Row);
  EXPECT_EQ(file_mode(dir_ / "a"), 0700u);
  EXPECT_EQ(file_mode(dir_ / "a" / "b"), 0700u);
  EXPECT_EQ(file_mode(nested), 0600u);
  EXPECT_EQ(file_mode(nested.string() + "-wal"), 0600u);
  EXPECT_EQ(file_mode(nested.string() + "-shm"), 0600u);
}

// A kept statement comes back reset with its bindings cleared; asked for
// again while it is still out, the same text gets a statement of its own.
TEST_F(StoreTest, CachedStatementsAreReusedOnlyWhenReturned) {
  ASSERT_TRUE(init_db(db_));
  auto a = create("@1", "g1");
  auto b = create("@2", "g2");
  auto db = connect(db_);
  ASSERT_TRUE(db);
  const char* sql = "SELECT ask_id FROM asks WHERE gate_key = ?1";
  {
    auto first = db->prepare_cached(sql);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->bind_text(1, "g1"));
    ASSERT_EQ(first->step().value(), sqlite::StepResult::Row);
    auto second = db->prepare_cached(sql);  // the first is still reading
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->bind_text(1, "g2"));
    ASSERT_EQ(second->step().value(), sqlite::StepResult::Row);
    EXPECT_EQ(first->get_text("ask_id").value(), a.ask_id);
    EXPECT_EQ(second->get_text("ask_id").value(), b.ask_id);
  }
  auto again = db->prepare_cached(sql);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->step().value(), sqlite::StepResult::Done) << "no binding left over: NULL matches nothing";
}

TEST_F(StoreTest, DbPathFollowsVariableThenHome) {
  const char* old_db = std::getenv("TIVRA_KELN_ASK_DB");
  const char* old_home = std::getenv("HOME");
  std::string saved_db = old_db ? old_db : "", saved_home = old_home ? old_home : "";
  ::setenv("TIVRA_KELN_ASK_DB", "/x/y.db", 1);
  EXPECT_EQ(db_path(), fs::path("/x/y.db"));
  ::unsetenv("TIVRA_KELN_ASK_DB");
  ::setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(db_path(), dir_ / ".claude" / "asks-keln.sqlite3");
  ::unsetenv("HOME");
  EXPECT_EQ(db_path(), fs::path(".claude/asks-keln.sqlite3"));
  if (old_db) ::setenv("TIVRA_KELN_ASK_DB", saved_db.c_str(), 1);
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(StoreTest, StoreThatCannotUseWalRefusesEveryOperation) {
  auto r = init_db(":memory:");  // an in-memory database answers "memory"
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite error: Query is not read-only");
  auto c = create_ask(":memory:", "hook", "s", "@1", 1, "g", Json::object(), std::nullopt, true);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "sqlite error: Query is not read-only");
}

TEST_F(StoreTest, ManyThreadsCreatingTheSameAskMakeOneRow) {
  ASSERT_TRUE(init_db(db_));
  constexpr int kThreads = 12;
  std::vector<std::string> ids(kThreads);
  std::vector<int> created(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto r = create_ask(db_, "hook", "s", "@7", 7, "same-gate", Json::object(), std::nullopt, true);
      if (r) {
        ids[i] = r->record.ask_id;
        created[i] = r->created ? 1 : 0;
      }
    });
  for (auto& t : threads) t.join();
  int made = 0;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(created[i], -1) << "thread " << i << " failed";
    made += created[i] == 1;
    EXPECT_EQ(ids[i], ids[0]);
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(raw_int("SELECT COUNT(*) FROM asks"), 1);
}

}  // namespace
}  // namespace ask_store_test
