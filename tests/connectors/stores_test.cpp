// Sealed credentials, the GitHub token store, the one-time OAuth states and
// the connector status and removal, on a real pair store file.
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "connectors/connector_id.hpp"
#include "connectors/flows.hpp"
#include "connectors/flow_error.hpp"
#include "connectors/google.hpp"
#include "connectors/keychain.hpp"
#include "connectors/oauth.hpp"
#include "connectors/registry.hpp"
#include "connectors/secrets.hpp"
#include "connectors/text_util.hpp"
#include "fake_claude/fake_claude.hpp"
#include "fixture.hpp"
#include "gh_auth/gh_auth.hpp"
#include "tivra_base/computer_word.hpp"

namespace {
using namespace connectors_test;
using connectors::ConnectorId;

// Runs `attempt`, which writes a record aged from the `now` it is given and
// consumes it, until the clock's second stayed the same through it: only
// then is the age the store judged the one the test wrote.
template <class Attempt>
auto aged_exactly(Attempt attempt) {
  for (int tries = 1;; ++tries) {
    const auto now = connectors::text::now_unix();
    auto result = attempt(now);
    if (connectors::text::now_unix() == now || tries == 20) return result;
  }
}

class Stores : public ConnectorFixture {};

TEST_F(Stores, SealedBlobsOpenOnlyWithTheirOwnKeyAndRefuseTampering) {
  namespace s = connectors::secrets;
  auto empty = s::seal(identity_, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 28u);
  EXPECT_EQ(*s::open(identity_, *empty), "");
  EXPECT_EQ(s::open(identity_, empty->substr(0, 27)).error().message(),
            "crypto: sealed too short (got 27 bytes, need at least 28)");

  auto a = s::seal(identity_, "xoxp-secret");
  auto b = s::seal(identity_, "xoxp-secret");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*s::open(identity_, *b), "xoxp-secret");
  for (std::size_t i : {std::size_t{0}, std::size_t{12}, a->size() - 1}) {
    std::string bad = *a;
    bad[i] ^= 1;
    EXPECT_EQ(s::open(identity_, bad).error().message(), "crypto: decrypt (bad key or tampered ciphertext)") << i;
  }
  // The two stores never open each other's blobs, nor another identity's.
  EXPECT_FALSE(gh_auth::open_token(identity_, *a));
  auto gh = gh_auth::seal_token(identity_, "ghp_x");
  EXPECT_FALSE(s::open(identity_, *gh));
  EXPECT_FALSE(s::open(crypto::KeyPair::generate(), *a));

  auto broken = identity_;
  broken.ed25519_secret_b64 = "not base64!";
  EXPECT_TRUE(s::seal(broken, "x").error().message().starts_with("encoding: ed25519_secret_b64: "));
  broken.ed25519_secret_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";  // 31 bytes
  EXPECT_EQ(s::seal(broken, "x").error().message(), "crypto: ed25519 seed must be 32 bytes, got 31");
}

TEST_F(Stores, SecretsAreStoredSealedAndExistsDoesNotOpenThem) {
  namespace s = connectors::secrets;
  ASSERT_TRUE(s::store(*db_, identity_, phone_key_, desktop_key_, "perplexity_api_key", "pplx-DISTINCT", "api-key"));
  auto row = db_->get_auth(pair_id_, "perplexity_api_key");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->meta, "api-key");
  EXPECT_EQ((*row)->token.find("pplx-DISTINCT"), std::string::npos);
  EXPECT_EQ(**s::load(*db_, identity_, phone_key_, desktop_key_, "perplexity_api_key"), "pplx-DISTINCT");
  EXPECT_FALSE(*s::load(*db_, identity_, phone_key_, desktop_key_, "slack_oauth_token"));
  // A new identity cannot open the row, but the row still counts as there.
  auto other = crypto::KeyPair::generate();
  EXPECT_FALSE(s::load(*db_, other, phone_key_, desktop_key_, "perplexity_api_key"));
  EXPECT_TRUE(*s::exists(*db_, phone_key_, desktop_key_, "perplexity_api_key"));
}

TEST_F(Stores, GithubTokenPrefersOAuthAndClearRemovesEverything) {
  EXPECT_FALSE(*gh_auth::load_token(*db_, identity_, phone_key_, desktop_key_));
  ASSERT_TRUE(gh_auth::store_pat(*db_, identity_, phone_key_, desktop_key_, "ghp_pat"));
  auto t = gh_auth::load_token(*db_, identity_, phone_key_, desktop_key_);
  EXPECT_EQ((*t)->token, "ghp_pat");
  EXPECT_EQ((*t)->source, gh_auth::TokenSource::Pat);
  ASSERT_TRUE(gh_auth::store_oauth(*db_, identity_, phone_key_, desktop_key_, "gho_oauth"));
  t = gh_auth::load_token(*db_, identity_, phone_key_, desktop_key_);
  EXPECT_EQ((*t)->token, "gho_oauth");
  EXPECT_EQ((*t)->source, gh_auth::TokenSource::OAuth);
  ASSERT_TRUE(gh_auth::mint_oauth_state(*db_, phone_key_, desktop_key_));
  ASSERT_TRUE(gh_auth::clear(*db_, identity_, phone_key_, desktop_key_));
  EXPECT_FALSE(*gh_auth::load_token(*db_, identity_, phone_key_, desktop_key_));
  EXPECT_FALSE(*db_->get_setting(pair_id_, "github_oauth_state"));
  EXPECT_TRUE(gh_auth::clear(*db_, identity_, phone_key_, desktop_key_));
}

TEST_F(Stores, GithubInstallStateIsSingleUseAndExpires) {
  auto state = gh_auth::mint_oauth_state(*db_, phone_key_, desktop_key_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 32u);
  std::string wrong = *state;
  wrong[5] = wrong[5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(*gh_auth::consume_oauth_state(*db_, phone_key_, desktop_key_, wrong));
  EXPECT_FALSE(*gh_auth::consume_oauth_state(*db_, phone_key_, desktop_key_, "short"));
  EXPECT_TRUE(*gh_auth::consume_oauth_state(*db_, phone_key_, desktop_key_, *state));
  EXPECT_FALSE(*gh_auth::consume_oauth_state(*db_, phone_key_, desktop_key_, *state));

  for (auto [age, ok] : {std::pair{600, true}, std::pair{601, false}}) {
    const auto consumed = aged_exactly([&](std::uint64_t now) {
      EXPECT_TRUE(db_->set_setting(pair_id_, "github_oauth_state", std::to_string(now - age) + ":" + *state));
      return gh_auth::consume_oauth_state(*db_, phone_key_, desktop_key_, *state);
    });
    ASSERT_TRUE(consumed);
    EXPECT_EQ(*consumed, ok) << age;
  }
  EXPECT_FALSE(*db_->get_setting(pair_id_, "github_oauth_state"));
  ASSERT_TRUE(db_->set_setting(pair_id_, "github_oauth_state", "abc:" + *state));
  EXPECT_FALSE(*gh_auth::consume_oauth_state(*db_, phone_key_, desktop_key_, *state));
  EXPECT_FALSE(*db_->get_setting(pair_id_, "github_oauth_state"));
}

TEST_F(Stores, OAuthStateHandsTheVerifierBackOnceWithinTenMinutes) {
  namespace o = connectors::oauth;
  auto first = o::mint_state(*db_, pair_id_, "google");
  auto second = o::mint_state(*db_, pair_id_, "google");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->state.size(), 32u);
  EXPECT_FALSE(*o::consume_oauth_state(*db_, pair_id_, "google", first->state));  // replaced
  std::string near = second->state;
  near.back() = near.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(*o::consume_oauth_state(*db_, pair_id_, "google", near));  // row stays
  auto verifier = o::consume_oauth_state(*db_, pair_id_, "google", second->state);
  ASSERT_TRUE(verifier && *verifier);
  EXPECT_EQ(o::Pkce::challenge_for(**verifier), second->challenge);
  EXPECT_FALSE(*o::consume_oauth_state(*db_, pair_id_, "google", second->state));

  // Age 600 passes, 601 is refused and removed; malformed records are removed.
  for (auto [age, ok] : {std::pair{600, true}, std::pair{601, false}}) {
    const auto got = aged_exactly([&](std::uint64_t now) {
      EXPECT_TRUE(db_->set_setting(pair_id_, "slack_oauth_state", std::to_string(now - age) + ":st:ver:with:colons"));
      return o::consume_oauth_state(*db_, pair_id_, "slack", "st");
    });
    ASSERT_TRUE(got);
    ASSERT_EQ(got->has_value(), ok) << age;
    if (ok) {
      EXPECT_EQ(**got, "ver:with:colons");
    }
    EXPECT_FALSE(*db_->get_setting(pair_id_, "slack_oauth_state"));
  }
  for (const char* bad : {"123:st", "x12:st:ver"}) {
    ASSERT_TRUE(db_->set_setting(pair_id_, "slack_oauth_state", bad));
    EXPECT_FALSE(*o::consume_oauth_state(*db_, pair_id_, "slack", "st"));
    EXPECT_FALSE(*db_->get_setting(pair_id_, "slack_oauth_state")) << bad;
  }
}

TEST_F(Stores, ConcurrentCompletionsGetTheVerifierOnce) {
  auto minted = connectors::oauth::mint_state(*db_, pair_id_, "google");
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto r = connectors::oauth::consume_oauth_state(*db_, pair_id_, "google", minted->state);
      if (r && *r) ++winners;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST_F(Stores, StatusRecordsFollowTheStoredRowsInListingOrder) {
  fake_claude::ScopedEnv path("PATH", home_.string());  // no agent program: claude stays disconnected
  auto list = connectors::list_all(*db_, phone_key_, desktop_key_);
  std::string ids;
  for (const auto& s : list) ids += std::string(connectors::wire_name(s.id)) + " ";
  EXPECT_EQ(ids, "github google slack claude openai gemini perplexity elevenlabs ");
  EXPECT_EQ(tivra_base::dump_compact(list[0].to_json()),
            R"({"id":"github","label":"GitHub","auth_kind":"o_auth_or_pat","connected":false,"accounts":[]})");

  ASSERT_TRUE(gh_auth::store_oauth(*db_, identity_, phone_key_, desktop_key_, "gho"));
  ASSERT_TRUE(db_->set_setting(pair_id_, "google_accounts", R"(["a@x.com","b@x.com"])"));
  ASSERT_TRUE(db_->set_setting(pair_id_, "slack_team_name", "Team"));
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_GEMINI_API_KEY", "AIza-1"));
  ASSERT_TRUE(connectors::keychain::write_generic_password("TIVRA_OPENAI_API_KEY", "\r\n"));
  auto status = [&](ConnectorId id) { return connectors::status_of(*db_, phone_key_, desktop_key_, id); };
  EXPECT_TRUE(status(ConnectorId::Github).connected);
  EXPECT_EQ(tivra_base::dump_compact(status(ConnectorId::Google).to_json()),
            R"J({"id":"google","label":"Google (Gmail, Calendar, Drive)","auth_kind":"o_auth","connected":true,)J"
            R"J("account":"a@x.com","accounts":["a@x.com","b@x.com"]})J");
  EXPECT_FALSE(status(ConnectorId::Slack).connected);  // a team name alone is no connection
  EXPECT_FALSE(status(ConnectorId::Slack).account);
  ASSERT_TRUE(connectors::secrets::store(*db_, identity_, phone_key_, desktop_key_, "slack_oauth_token", "xoxp", "oauth-user"));
  EXPECT_EQ(status(ConnectorId::Slack).account, "Team");
  EXPECT_TRUE(status(ConnectorId::Gemini).connected);
  EXPECT_FALSE(status(ConnectorId::Openai).connected);  // empty after line ends
  ASSERT_TRUE(db_->set_setting(pair_id_, "google_accounts", "not json"));
  EXPECT_FALSE(status(ConnectorId::Google).connected);
  EXPECT_TRUE(status(ConnectorId::Google).accounts.empty());
}

TEST_F(Stores, DisconnectRemovesEachConnectorsCredentialsAndRepeats) {
  ASSERT_TRUE(connectors::secrets::store(*db_, identity_, phone_key_, desktop_key_, "slack_oauth_token", "xoxp", "oauth-user"));
  ASSERT_TRUE(db_->set_setting(pair_id_, "slack_team_name", "Team"));
  ASSERT_TRUE(connectors::oauth::mint_state(*db_, pair_id_, "slack"));
  connectors::google::GoogleTokens tokens{"ya29.a", "1//r", 3600};
  ASSERT_TRUE(connectors::flows::persist_google_tokens(*db_, identity_, phone_key_, desktop_key_, "a@x.com", tokens));
  ASSERT_TRUE(connectors::flows::persist_google_tokens(*db_, identity_, phone_key_, desktop_key_, "a@x.com", tokens));
  EXPECT_EQ(connectors::google::read_accounts(*db_, pair_id_), std::vector<std::string>{"a@x.com"});
  ASSERT_TRUE(connectors::keychain::write_generic_password("ELEVENLABS_API_KEY", "el-1"));

  for (int round = 0; round < 2; ++round) {
    for (auto id : connectors::kAllConnectors)
      EXPECT_TRUE(connectors::disconnect(*db_, identity_, id, phone_key_, desktop_key_)) << connectors::wire_name(id);
  }
  EXPECT_FALSE(*db_->get_auth(pair_id_, "slack_oauth_token"));
  EXPECT_FALSE(*db_->get_setting(pair_id_, "slack_team_name"));
  EXPECT_FALSE(*db_->get_setting(pair_id_, "slack_oauth_state"));
  EXPECT_FALSE(*db_->get_auth(pair_id_, "google_oauth_access::a@x.com"));
  EXPECT_FALSE(*db_->get_auth(pair_id_, "google_oauth_refresh::a@x.com"));
  EXPECT_FALSE(*db_->get_setting(pair_id_, "google_access_expiry::a@x.com"));
  EXPECT_FALSE(*db_->get_setting(pair_id_, "google_accounts"));
  EXPECT_FALSE(connectors::keychain::read_generic_password_inner("ELEVENLABS_API_KEY", std::nullopt));
}

TEST(SafeConnectorErr, SentencesByKind) {
  using connectors::flows::FlowError;
  using K = FlowError::Kind;
  struct Case {
    K kind;
    std::string text, phone;
  } cases[] = {
      {K::Config, "not configured: X", "Google isn't set up on this " TIVRA_COMPUTER " yet."},
      {K::Oauth, "OAuth state mismatch \u2014 please retry", "OAuth state mismatch \u2014 please retry"},
      {K::Oauth, "store: sqlite: busy", "Sign-in couldn't be completed. Please try again."},
      {K::Loopback, "bind loopback: x", "Sign-in couldn't be completed. Please try again."},
      {K::Exchange, "token exchange failed: y", "Sign-in couldn't be completed. Please try again."},
      {K::Store, "store: z", "Couldn't save the connection. Please try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(app_state::safe_connector_err("Google", FlowError{c.kind, c.text}), c.phone);
  EXPECT_EQ((FlowError{K::Exchange, "a \"b\""}.debug()), R"(Exchange("a \"b\""))");
}

TEST(ConnectorIds, WireNamesAreExact) {
  EXPECT_EQ(connectors::from_wire("perplexity"), ConnectorId::Perplexity);
  for (const char* bad : {"GitHub", "gemini ", "", "github\n"}) EXPECT_FALSE(connectors::from_wire(bad)) << bad;
}

}  // namespace
