#include "keystore/keystore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "keystore/backend.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "tivra_test/temp_dir.hpp"
#include "upload_token/upload_token.hpp"

namespace fs = std::filesystem;

namespace {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_dir_.emplace("keystore");
    home_ = temp_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("TIVRA_CONV_TOKEN");
  }
  void TearDown() override { temp_dir_.reset(); }

  fs::path store() const { return home_ / "Library/Application Support/Tivra"; }
  fs::path key_file() const { return store() / "tivra-desktop-keypair.json"; }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  static std::string slurp(const fs::path& p) { return *tivra_base::read_file(p); }
  void put(const fs::path& p, const std::string& text, unsigned mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }

  std::optional<tivra_test::TempDir> temp_dir_;
  fs::path home_;
};

using KeyStore = TempHome;

TEST_F(KeyStore, FirstStartCreatesPrivateIdentityAndNextStartReadsItBack) {
  auto first = keystore::load_or_create_keypair();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(store()), 0700u);
  const std::string text = slurp(key_file());
  EXPECT_EQ(text, tivra_base::dump_compact(first->to_json()));
  EXPECT_NE(text.back(), '\n');
  auto second = keystore::load_or_create_keypair();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Nothing but the key file (no temp files left behind).
  EXPECT_EQ(std::distance(fs::directory_iterator(store()), fs::directory_iterator()), 1);
}

TEST_F(KeyStore, LegacyIdentityKeepsItsX25519PairAndGainsEd25519) {
  const auto old = crypto::KeyPair::generate();
  put(key_file(), R"({"secret_b64":")" + old.secret_b64 + R"(","public_b64":")" + old.public_b64 + R"("})");
  auto kp = keystore::load_or_create_keypair();
  ASSERT_TRUE(kp);
  EXPECT_EQ(kp->secret_b64, old.secret_b64);
  EXPECT_EQ(kp->public_b64, old.public_b64);
  EXPECT_EQ(kp->ed25519_public_b64.size(), 44u);
  EXPECT_EQ(slurp(key_file()), tivra_base::dump_compact(kp->to_json()));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_FALSE(fs::exists(home_ / ".tivra_identity_reset"));
}

TEST_F(KeyStore, UnreadableIdentityIsKeptAsideMarkedAndReplaced) {
  put(key_file(), "{\"secret_b64\":\"tor");  // a torn write
  testing::internal::CaptureStderr();
  auto kp = keystore::load_or_create_keypair();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(kp);
  EXPECT_NE(err.find("[tivra-keystore] identity reset: stored KeyPair parses as neither current nor legacy schema "
                     "(serialize: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ALL existing pairings are invalidated and the user must re-pair."), std::string::npos);
  EXPECT_TRUE(fs::exists(home_ / ".tivra_identity_reset"));
  EXPECT_EQ(fs::file_size(home_ / ".tivra_identity_reset"), 0u);
  EXPECT_EQ(slurp(key_file()), tivra_base::dump_compact(kp->to_json()));

  int copies = 0;
  for (const auto& e : fs::directory_iterator(store())) {
    const auto name = e.path().filename().string();
    if (name.rfind("tivra-desktop-keypair.json.corrupt-", 0) == 0) {
      ++copies;
      EXPECT_EQ(slurp(e.path()), "{\"secret_b64\":\"tor");
      EXPECT_EQ(mode_of(e.path()), 0600u);
    }
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(KeyStore, PeerRecordRoundTripsWithNullsAndTightensMode) {
  auto none = keystore::load_peer();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->paired());
  EXPECT_FALSE(none->peer_routing_pubkey_b64);

  const fs::path peer_file = store() / "tivra-desktop-peer.json";
  put(peer_file, R"({"peer_pubkey_b64":"AAAA"})", 0644);
  auto partial = keystore::load_peer();
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->peer_pubkey_b64, "AAAA");
  EXPECT_FALSE(partial->peer_routing_pubkey_b64);

  ASSERT_TRUE(keystore::save_peer({"phone-key", std::nullopt}));
  EXPECT_EQ(slurp(peer_file), R"({"peer_pubkey_b64":"phone-key","peer_routing_pubkey_b64":null})");
  EXPECT_EQ(mode_of(peer_file), 0600u);
  ASSERT_TRUE(keystore::save_peer({"k", "r"}));
  EXPECT_EQ(*keystore::load_peer(), (keystore::PeerRecord{"k", "r"}));

  put(peer_file, "[1,2]");
  auto bad = keystore::load_peer();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("serialize: ", 0), 0u);

  ASSERT_TRUE(keystore::backend::delete_record(keystore::PEER_RECORD));
  EXPECT_FALSE(fs::exists(peer_file));
  EXPECT_TRUE(keystore::backend::delete_record(keystore::PEER_RECORD));
}

TEST_F(KeyStore, UnwritableStoreIsAnIoError) {
  fs::create_directories(home_ / "Library/Application Support");
  put(store(), "a file where the folder should be");
  auto kp = keystore::load_or_create_keypair();
  ASSERT_FALSE(kp);
  EXPECT_EQ(kp.error().message().rfind("keystore I/O: ", 0), 0u);
}

TEST(KeyStoreNoHome, FilesGoUnderTheWorkingFolder) {
  const char* saved = std::getenv("HOME");
  std::string saved_home = saved ? saved : "";
  ::unsetenv("HOME");
  EXPECT_EQ(keystore::backend::path_for("tivra-desktop-peer"),
            fs::path("./Library/Application Support/Tivra/tivra-desktop-peer.json"));
  if (saved) ::setenv("HOME", saved_home.c_str(), 1);
}

using UploadToken = TempHome;

TEST_F(UploadToken, EnvThenFileThenNothing) {
  EXPECT_FALSE(upload_token::resolve_upload_token());
  put(store() / "upload-token", "");
  EXPECT_FALSE(upload_token::resolve_upload_token());
  put(store() / "upload-token", "file-token\n");
  EXPECT_EQ(upload_token::resolve_upload_token(), "file-token");
  ::setenv("TIVRA_CONV_TOKEN", "  \t ", 1);
  EXPECT_EQ(upload_token::resolve_upload_token(), "file-token");
  ::setenv("TIVRA_CONV_TOKEN", " env-token ", 1);
  EXPECT_EQ(upload_token::resolve_upload_token(), "env-token");
  ::unsetenv("TIVRA_CONV_TOKEN");
}

}  // namespace
