#include "pair_store/database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "tivra_test/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

class PairStore : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("pair-store");
    dir_ = temp_dir_->path();
    auto db = pair_store::Database::open(dir_ / "sessions.db");
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }
  void TearDown() override {
    db_.reset();
    temp_dir_.reset();
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_;
  std::shared_ptr<pair_store::Database> db_;
  const std::string pid_ = pair_store::pair_id_for("phone", "desktop");
  const std::string other_ = pair_store::pair_id_for("other-phone", "desktop");
};

TEST_F(PairStore, FilesArePrivateAndTablesExist) {
  ASSERT_TRUE(db_->set_setting(pid_, "k", "v"));  // forces the WAL files into being
  EXPECT_EQ(mode_of(dir_ / "sessions.db"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "sessions.db-wal"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "sessions.db-shm"), 0600u);

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir_ / "sessions.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &st, nullptr);
  std::vector<std::string> names;
  while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(raw);
  EXPECT_EQ(names, (std::vector<std::string>{"pair_auths", "pair_memory", "pair_settings", "pair_skills",
                                             "seen_envelope_nonce_blocks", "seen_envelope_nonce_key",
                                             "seen_envelope_nonces"}));

  // Reopening an existing store keeps its rows; an existing 0644 file is tightened.
  db_.reset();
  ::chmod((dir_ / "sessions.db").c_str(), 0644);
  auto again = pair_store::Database::open(dir_ / "sessions.db");
  ASSERT_TRUE(again);
  EXPECT_EQ(*(*again)->get_setting(pid_, "k"), "v");
  EXPECT_EQ(mode_of(dir_ / "sessions.db"), 0600u);
}

TEST_F(PairStore, PairIdsAreCheckedBeforeAnyAccess) {
  const std::string good(64, 'a');
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(63, 'a') + "g", std::string()}) {
    auto r = db_->get_setting(bad, "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid pair_id (must be 64-char lowercase hex)");
    EXPECT_FALSE(db_->set_auth(bad, "p", "t", std::nullopt));
    EXPECT_FALSE(db_->consume_setting_if_matches(bad, "k", "v"));
  }
  EXPECT_TRUE(db_->get_setting(good, "k"));
}

TEST_F(PairStore, PairIdIgnoresCaseAndSpacesButNotOrder) {
  const auto id = pair_store::pair_id_for("PhoneKey+/=", "DeskKey");
  EXPECT_EQ(id.size(), 64u);
  EXPECT_TRUE(pair_store::is_valid_pair_id(id));
  EXPECT_EQ(id, pair_store::pair_id_for("  phonekey+/=\n", "deskKEY "));
  EXPECT_NE(id, pair_store::pair_id_for("DeskKey", "PhoneKey+/="));
}

TEST_F(PairStore, SettingsReplaceDeleteAndConsumeOnce) {
  ASSERT_TRUE(db_->set_setting(pid_, "mode", "a"));
  ASSERT_TRUE(db_->set_setting(pid_, "mode", "b"));
  EXPECT_EQ(*db_->get_setting(pid_, "mode"), "b");
  EXPECT_EQ(*db_->get_setting(other_, "mode"), std::nullopt);

  ASSERT_TRUE(db_->set_setting(pid_, "oauth_state", "s1"));
  EXPECT_EQ(*db_->consume_setting_if_matches(pid_, "oauth_state", "wrong"), std::nullopt);
  EXPECT_EQ(*db_->get_setting(pid_, "oauth_state"), "s1");
  EXPECT_EQ(*db_->consume_setting_if_matches(pid_, "oauth_state", "s1"), "s1");
  EXPECT_EQ(*db_->consume_setting_if_matches(pid_, "oauth_state", "s1"), std::nullopt);

  ASSERT_TRUE(db_->delete_setting(pid_, "mode"));
  ASSERT_TRUE(db_->delete_setting(pid_, "mode"));
  EXPECT_EQ(*db_->get_setting(pid_, "mode"), std::nullopt);
}

TEST_F(PairStore, LatestValueSkipsBlanksAcrossPairs) {
  ASSERT_TRUE(db_->set_setting(pid_, "relay_user_id", "old"));
  // Force distinct timestamps without sleeping.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "sessions.db").c_str(), &raw), SQLITE_OK);
  sqlite3_exec(raw, "UPDATE pair_settings SET updated_ts = updated_ts - 100", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  ASSERT_TRUE(db_->set_setting(other_, "relay_user_id", "new"));
  EXPECT_EQ(*db_->latest_setting_value("relay_user_id"), "new");
  ASSERT_TRUE(db_->set_setting(other_, "relay_user_id", "   "));
  EXPECT_EQ(*db_->latest_setting_value("relay_user_id"), "old");
  EXPECT_EQ(*db_->latest_setting_value("nothing"), std::nullopt);
}

TEST_F(PairStore, AuthsKeepBytesAndNullMeta) {
  const std::string token("\x00\x01\xff sealed", 10);
  ASSERT_TRUE(db_->set_auth(pid_, "github", token, std::nullopt));
  auto got = *db_->get_auth(pid_, "github");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->token, token);
  EXPECT_FALSE(got->meta);
  ASSERT_TRUE(db_->set_auth(pid_, "github", "", std::string_view("{\"login\":\"me\"}")));
  got = *db_->get_auth(pid_, "github");
  EXPECT_EQ(got->token, "");
  EXPECT_EQ(got->meta, "{\"login\":\"me\"}");
  ASSERT_TRUE(db_->delete_auth(pid_, "github"));
  EXPECT_EQ(*db_->get_auth(pid_, "github"), std::nullopt);
}

TEST_F(PairStore, ConcurrentWritersShareOneConnection) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(db_->set_setting(pid_, "k" + std::to_string(t), std::to_string(i)));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(*db_->get_setting(pid_, "k" + std::to_string(t)), "24");
}

// The record of opened nonces lasts as long as the phone stays paired,
// whatever the clock says and across reopening, and belongs to one phone:
// a nonce recorded for another key (a new phone) forgets the old one's.
TEST_F(PairStore, EnvelopeNoncesAreKeptForThePairedPhoneKeyAlone) {
  const std::int64_t t0 = 1'800'000'000;
  EXPECT_EQ(db_->envelope_nonce_seen("phone-key", "n1"), false);
  EXPECT_EQ(db_->record_envelope_nonce("phone-key", "n1", t0), true);
  EXPECT_EQ(db_->record_envelope_nonce("phone-key", "n2", t0), true);
  EXPECT_EQ(db_->record_envelope_nonce("phone-key", "n1", t0 + 5), false);
  EXPECT_EQ(db_->envelope_nonce_seen("phone-key", "n1"), true);

  db_.reset();
  auto reopened = pair_store::Database::open(dir_ / "sessions.db");
  ASSERT_TRUE(reopened);
  db_ = *reopened;
  const std::int64_t year = 365LL * 24 * 60 * 60;
  EXPECT_EQ(db_->record_envelope_nonce("phone-key", "n1", t0 + year), false) << "a year later";
  EXPECT_EQ(db_->envelope_nonce_seen("phone-key", "n2"), true);

  // Keys on either side of the paired one in the table's order.
  for (const char* other : {"another-phone", "z-phone"}) {
    EXPECT_EQ(db_->record_envelope_nonce(other, "n1", t0), true) << other;
    EXPECT_EQ(db_->envelope_nonce_seen("phone-key", "n2"), false) << "the earlier phone's record is gone";
    EXPECT_EQ(db_->record_envelope_nonce("phone-key", "n2", t0), true);
    EXPECT_EQ(db_->envelope_nonce_seen(other, "n1"), false);
  }
}

// The record keeps a fixed size however many envelopes the phone sends,
// and still misses no copy: every nonce recorded is refused again, and the
// one-row-a-nonce record of a file an earlier build wrote counts too and
// folds into it.
TEST_F(PairStore, TheNonceRecordHasAFixedSizeAndMissesNoCopy) {
  db_.reset();
  auto count_rows = [&](const char* sql) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open((dir_ / "sessions.db").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::int64_t n = -1;
    if (sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return n;
  };
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "sessions.db").c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw,
                           "INSERT INTO seen_envelope_nonces VALUES ('phone-key','old-1',1),('phone-key','old-2',1),"
                           "('earlier-phone','old-3',1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  auto reopened = pair_store::Database::open(dir_ / "sessions.db");
  ASSERT_TRUE(reopened);
  db_ = *reopened;
  EXPECT_EQ(db_->envelope_nonce_seen("phone-key", "old-1"), true);
  EXPECT_EQ(db_->record_envelope_nonce("phone-key", "old-2", 0), false);
  EXPECT_EQ(db_->record_envelope_nonce("phone-key", "old-1", 0), false) << "folded into the fixed record";
  EXPECT_EQ(db_->envelope_nonce_seen("earlier-phone", "old-3"), false);

  constexpr int kEnvelopes = 400;
  for (int i = 0; i < kEnvelopes; ++i)
    ASSERT_EQ(db_->record_envelope_nonce("phone-key", "nonce-" + std::to_string(i), 0), true) << i;
  for (int i = 0; i < kEnvelopes; ++i)
    EXPECT_EQ(db_->record_envelope_nonce("phone-key", "nonce-" + std::to_string(i), 0), false) << i;
  db_.reset();
  EXPECT_EQ(count_rows("SELECT count(*) FROM seen_envelope_nonces"), 0) << "no row a nonce";
  EXPECT_EQ(count_rows("SELECT count(*) FROM seen_envelope_nonce_blocks WHERE length(bits) != 64 OR block < 0 OR "
                       "block >= 131072"),
            0);
}

// A block of the record cut short or otherwise damaged may have held any
// nonce: the nonces falling in it are refused, never taken for new ones.
TEST_F(PairStore, ADamagedNonceBlockRefusesTheNoncesFallingInIt) {
  for (const char* damage : {"substr(bits, 1, 10)", "zeroblob(0)", "zeroblob(65)"}) {
    ASSERT_EQ(db_->record_envelope_nonce("phone-key", "n1", 0), true) << damage;
    db_.reset();
    {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open((dir_ / "sessions.db").c_str(), &raw), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(raw, (std::string("UPDATE seen_envelope_nonce_blocks SET bits = ") + damage).c_str(),
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(raw);
    }
    auto reopened = pair_store::Database::open(dir_ / "sessions.db");
    ASSERT_TRUE(reopened);
    db_ = *reopened;
    EXPECT_EQ(db_->envelope_nonce_seen("phone-key", "n1"), true) << damage;
    EXPECT_EQ(db_->record_envelope_nonce("phone-key", "n1", 0), false) << damage;
    EXPECT_EQ(db_->envelope_nonce_seen("phone-key", "n1"), true) << damage;
    ASSERT_EQ(db_->record_envelope_nonce("another-phone", "n0", 0), true);  // clears the record for the next case
  }
}

TEST(PairStoreOpen, UnopenablePathIsAnSqliteError) {
  auto db = pair_store::Database::open("/nonexistent-folder-for-tivra-test/sessions.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message().rfind("sqlite: ", 0), 0u);
}

}  // namespace
