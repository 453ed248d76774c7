#pragma once
// A private HOME with a pair store and an identity, for connector tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "crypto/keypair.hpp"
#include "pair_store/database.hpp"
#include "tivra_test/temp_dir.hpp"

namespace connectors_test {

namespace fs = std::filesystem;

// Writes an executable script.
inline void write_script(const fs::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  fs::permissions(path, fs::perms::owner_all);
}

inline std::string slurp(const fs::path& p) {
  std::string out;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

inline unsigned mode_of(const fs::path& p) {
  return static_cast<unsigned>(fs::status(p).permissions()) & 0777u;
}

class ConnectorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("conn");
    home_ = temp_dir_->path();
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("TIVRA_BRIDGE_HOME");
    auto db = pair_store::Database::open(home_ / "sessions.db");
    ASSERT_TRUE(db);
    db_ = *db;
    identity_ = crypto::KeyPair::generate();
    desktop_key_ = identity_.ed25519_public_b64;
    pair_id_ = pair_store::pair_id_for(phone_key_, desktop_key_);
  }
  void TearDown() override {
    db_.reset();
    temp_dir_.reset();
    ::setenv("HOME", old_home_.c_str(), 1);
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
  std::string old_home_;
  std::shared_ptr<pair_store::Database> db_;
  crypto::KeyPair identity_;
  std::string phone_key_ = "ab+/cd==";
  std::string desktop_key_;
  std::string pair_id_;
};

}  // namespace connectors_test
