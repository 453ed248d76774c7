#pragma once
// Shared fixture of the ask-store tests: a private temp folder per test and
// a few helpers that poke the SQLite file directly.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tivra_ask_store/queries.hpp"
#include "tivra_ask_store/store.hpp"
#include "tivra_test/temp_dir.hpp"

namespace ask_store_test {

namespace fs = std::filesystem;
using tivra_base::Json;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("askstore");
    dir_ = temp_dir_->path();
    db_ = dir_ / "asks.sqlite3";
  }
  void TearDown() override { temp_dir_.reset(); }

  // Runs raw SQL on the file, outside the store (fixtures, inspection).
  void raw_exec(const std::string& sql) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
  }

  std::int64_t raw_int(const std::string& sql) {
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    std::int64_t v = -1;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return v;
  }

  // A blocking card with Yes (approve) and No (deny).
  static Json yes_no_fields() {
    return Json::parse(R"({"tool":"Bash","options":[{"number":1,"label":"Yes","role":"approve"},)"
                       R"({"number":2,"label":"No","role":"deny"}]})");
  }

  tivra_ask_store::AskRecord create(const std::string& window, const std::string& gate, bool blocking = true,
                                    Json fields = yes_no_fields(), std::optional<std::string> ts = std::nullopt) {
    auto r = tivra_ask_store::create_ask(db_, "hook", "main", window, 1, gate, fields, std::move(ts), blocking);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? r->record : tivra_ask_store::AskRecord{};
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path dir_;
  fs::path db_;
};

}  // namespace ask_store_test
