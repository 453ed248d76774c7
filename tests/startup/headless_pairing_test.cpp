// End to end: pairing a phone with a desktop started without a display. The
// program prints its pairing code (the link and its QR code drawn in text)
// where it was started and in the trace log; a phone pairs with the link's
// nonce and nothing else; a fresh code follows once the phone is unpaired,
// and a later start in a terminal prints one there.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_process.hpp"
#include "headless_fixture.hpp"
#include "phone_calls.hpp"
#include "phone_sim.hpp"
#include "test_relay.hpp"
#include "text_qr/text_qr.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"

namespace fs = std::filesystem;

namespace {

using startup_test::read_text;
using test_relay::TestRelay;
using PairJson = nlohmann::json;

constexpr auto kCodeLimit = std::chrono::seconds(60);
const std::string kNoPhonePaired =
    "[tivra] No phone is paired. To pair one, scan this code with the Tivra app on the phone, or open the link below "
    "on the phone:";
const std::string kAlreadyRunning =
    "[tivra] Tivra is already running. To pair a phone with it, scan this code with the Tivra app on the phone, or "
    "open the link below on the phone:";
const std::string kLaterStartCode =
    "[tivra] a later start asked for a pairing code; it printed this one (codes printed before no longer pair):";
const std::string kStaleNonce = "[tivra-relay] pair-init rejected: pair-init nonce mismatch (stale or foreign QR)";

std::size_t times_in(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The pairing link's query, form-decoded.
std::map<std::string, std::string> link_query(const std::string& link) {
  std::map<std::string, std::string> query;
  const auto q = link.find('?');
  if (q == std::string::npos) return query;
  std::string rest = link.substr(q + 1);
  auto decode = [](std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      unsigned byte = 0;
      if (v[i] == '+') {
        out += ' ';
      } else if (v[i] == '%' && i + 2 < v.size() &&
                 std::from_chars(v.data() + i + 1, v.data() + i + 3, byte, 16).ptr == v.data() + i + 3) {
        out += static_cast<char>(byte);
        i += 2;
      } else {
        out += v[i];
      }
    }
    return out;
  };
  for (std::size_t at = 0; at <= rest.size();) {
    auto end = rest.find('&', at);
    if (end == std::string::npos) end = rest.size();
    std::string_view pair(rest.data() + at, end - at);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos) query[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
    at = end + 1;
  }
  return query;
}

struct PrintedCode {
  std::vector<std::string> drawing;
  std::string link;
};

// The `nth` code (from 1) printed under `headline` in `text`, once its link
// line is there.
std::optional<PrintedCode> printed_code(const std::string& text, const std::string& headline, std::size_t nth = 1) {
  std::size_t at = std::string::npos;
  for (std::size_t i = 0, from = 0; i < nth; ++i, from = at + 1)
    if ((at = text.find(headline + "\n", from)) == std::string::npos) return std::nullopt;
  const std::string from_there = text.substr(at);
  PrintedCode code{text_qr::drawing_after(from_there, headline), text_qr::line_after_drawing(from_there, headline)};
  const auto link_end = from_there.find(code.link + "\n");
  if (code.drawing.empty() || !code.link.starts_with("tivra://pair?") || link_end == std::string::npos)
    return std::nullopt;
  return code;
}

class HeadlessPairing : public startup_test::HeadlessFixture {
 protected:
  startup_test::EnvChanges env() const {
    auto e = headless_env("");
    for (auto& [name, value] : e)
      if (name == "TIVRA_RELAY_URL") value = relay_.ws_url();
    e.insert(e.end(), {{"TIVRA_HEADLESS_SETUP_DISABLED", "1"}, {"TIVRA_SESSION_RECONCILER_DISABLED", "1"}});
    return e;
  }
  fs::path keys() const { return home_ / "Library/Application Support/Tivra"; }
  fs::path peer_file() const { return keys() / "tivra-desktop-peer.json"; }
  PairJson stored_identity() const { return PairJson::parse(read_text(keys() / "tivra-desktop-keypair.json"), nullptr, false); }

  // The code reads as a phone's camera reads it off the terminal, back to
  // its link (where zbarimg is installed; its shape otherwise), and names
  // this desktop and the test relay.
  void expect_readable(const PrintedCode& code) {
    EXPECT_EQ(text_qr::shape_problem(code.drawing), "");
    tivra_test::TempDir scratch("qr-read");
    if (auto read = text_qr::decode(code.drawing, scratch.path())) {
      EXPECT_EQ(*read, code.link);
    }
    auto query = link_query(code.link);
    const PairJson id = stored_identity();
    EXPECT_EQ(query["desktop"], id.value("ed25519_public_b64", "?"));
    EXPECT_EQ(query["desktop_box"], id.value("public_b64", "?"));
    EXPECT_EQ(query["relay"], relay_.ws_url());
    EXPECT_EQ(query["relay_only"], "1");
    EXPECT_EQ(query["nonce"].size(), 44u);
  }

  // Sends the phone's pair-init for `link` with `nonce`; true once a sealed
  // pair-ack for the phone has come back, false when none came in `wait`.
  bool pairs(phone_sim::PhoneSim& phone, const std::string& link, const std::string& nonce,
             std::chrono::seconds wait = std::chrono::seconds(20)) {
    auto query = link_query(link);
    PairJson init = {{"type", "pair-init"},
                 {"desktop_pubkey", query["desktop_box"]},
                 {"phone_pubkey", phone.box_public_b64()},
                 {"signature", ""},
                 {"nonce", nonce}};
    PairJson envelope = {{"type", "envelope"},
                     {"to", query["desktop"]},
                     {"nonce_b64", ""},
                     {"ciphertext_b64", tivra_base::base64_encode(init.dump())},
                     {"unsealed", true}};
    if (!phone.send(envelope.dump())) return false;
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto frame = phone.next_frame(std::chrono::milliseconds(250));
      if (!frame) continue;
      PairJson e = PairJson::parse(*frame, nullptr, false);
      if (!e.is_object() || e.value("type", "") != "envelope" || e.value("unsealed", false)) continue;
      auto plain = phone.open_from(query["desktop_box"], e.value("nonce_b64", ""), e.value("ciphertext_b64", ""));
      if (plain && PairJson::parse(*plain, nullptr, false).value("type", "") == "pair-ack") return true;
    }
    return false;
  }

  std::string paired_phone_key() const {
    return PairJson::parse(read_text(peer_file()), nullptr, false).value("peer_pubkey_b64", "");
  }

  TestRelay relay_;
};

TEST_F(HeadlessPairing, APhonePairsWithThePrintedCodeAndAFreshOneFollowsAnUnpair) {
  startup_test::DesktopProcess desktop(*temp_dir_, work_.string(), env());
  ASSERT_TRUE(desktop.started());
  std::optional<PrintedCode> code;
  ASSERT_TRUE(TestRelay::wait_for([&] { return (code = printed_code(desktop.output(), kNoPhonePaired)) || !desktop.alive(); },
                                  kCodeLimit))
      << desktop.output() << read_text(trace());
  expect_readable(*code);
  // The trace log holds the same code, once.
  ASSERT_TRUE(TestRelay::wait_for([&] { return printed_code(read_text(trace()), kNoPhonePaired).has_value(); }));
  std::string log = read_text(trace());
  EXPECT_EQ(times_in(log, kNoPhonePaired), 1u) << log;
  EXPECT_EQ(printed_code(log, kNoPhonePaired)->drawing, code->drawing);
  EXPECT_EQ(printed_code(log, kNoPhonePaired)->link, code->link);
  EXPECT_EQ(log.find("\x1b["), std::string::npos) << "no colour codes";

  const std::string routing = link_query(code->link)["desktop"];
  ASSERT_TRUE(TestRelay::wait_for([&] { return relay_.is_registered(routing); }, kCodeLimit)) << read_text(trace());
  phone_sim::PhoneSim phone;
  ASSERT_TRUE(phone.connect(relay_.ws_url()));

  // Any other nonce is refused, and pairs nothing.
  const std::string wrong = tivra_base::base64_encode(std::string(32, '\x07'));
  EXPECT_FALSE(pairs(phone, code->link, wrong, std::chrono::seconds(3)));
  ASSERT_TRUE(TestRelay::wait_for([&] { return read_text(trace()).find(kStaleNonce) != std::string::npos; }))
      << read_text(trace());
  EXPECT_FALSE(fs::exists(peer_file()));

  // The link's nonce pairs the phone, which is then answered sealed.
  ASSERT_TRUE(pairs(phone, code->link, link_query(code->link)["nonce"])) << read_text(trace());
  EXPECT_EQ(paired_phone_key(), phone.box_public_b64());
  EXPECT_TRUE(startup_test::sealed_request_answered(phone, link_query(code->link)["desktop_box"], routing, "paired"))
      << read_text(trace());
  // One code pairs one phone.
  phone_sim::PhoneSim other;
  ASSERT_TRUE(other.connect(relay_.ws_url()));
  EXPECT_FALSE(pairs(other, code->link, link_query(code->link)["nonce"], std::chrono::seconds(3)));
  EXPECT_EQ(paired_phone_key(), phone.box_public_b64());

  // Nothing is printed while the phone is paired (the pairing is looked at
  // every second).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(times_in(desktop.output(), kNoPhonePaired), 1u) << desktop.output();

  // The pairing is removed: a fresh code, in both places, which pairs the
  // other phone; the first code's nonce no longer does.
  ASSERT_TRUE(fs::remove(peer_file()));
  std::optional<PrintedCode> fresh;
  ASSERT_TRUE(TestRelay::wait_for([&] { return (fresh = printed_code(desktop.output(), kNoPhonePaired, 2)).has_value(); },
                                  kCodeLimit))
      << desktop.output() << read_text(trace());
  EXPECT_NE(fresh->link, code->link);
  expect_readable(*fresh);
  ASSERT_TRUE(TestRelay::wait_for([&] { return printed_code(read_text(trace()), kNoPhonePaired, 2).has_value(); }));
  EXPECT_FALSE(pairs(other, code->link, link_query(code->link)["nonce"], std::chrono::seconds(3)));
  EXPECT_FALSE(fs::exists(peer_file()));
  ASSERT_TRUE(pairs(other, fresh->link, link_query(fresh->link)["nonce"])) << read_text(trace());
  EXPECT_EQ(paired_phone_key(), other.box_public_b64());
  EXPECT_TRUE(desktop.alive());
}

TEST_F(HeadlessPairing, ALaterStartInATerminalPrintsAFreshCodeThatPairsAnotherPhone) {
  // A phone is paired before the start: no code is printed.
  phone_sim::PhoneSim first_phone;
  fs::create_directories(keys());
  fs::permissions(keys(), fs::perms::owner_all);
  ASSERT_TRUE(tivra_base::atomic_write_file(
      peer_file(), PairJson{{"peer_pubkey_b64", first_phone.box_public_b64()}, {"peer_routing_pubkey_b64", first_phone.routing_key_b64()}}.dump(),
      0600));
  startup_test::DesktopProcess desktop(*temp_dir_, work_.string(), env());
  ASSERT_TRUE(desktop.started());
  ASSERT_TRUE(TestRelay::wait_for(
      [&] {
        const PairJson id = stored_identity();
        return (id.is_object() && relay_.is_registered(id.value("ed25519_public_b64", ""))) || !desktop.alive();
      },
      kCodeLimit))
      << read_text(trace());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(desktop.output().find("tivra://pair?"), std::string::npos) << desktop.output();
  EXPECT_EQ(read_text(trace()).find("tivra://pair?"), std::string::npos);

  // A later start that is no terminal's (a launcher) asks for no code.
  startup_test::DesktopProcess launcher(*temp_dir_, work_.string(), env());
  ASSERT_TRUE(TestRelay::wait_for([&] { return !launcher.alive(); }, kCodeLimit));
  EXPECT_EQ(launcher.exit_code(), 0);
  EXPECT_EQ(launcher.output().find("tivra://pair?"), std::string::npos) << launcher.output();

  // One in a terminal prints a fresh code there; the running one logs it.
  startup_test::DesktopProcess later(*temp_dir_, work_.string(), env(), TIVRA_DESKTOP_BIN,
                                     startup_test::StandardOutput::Terminal);
  ASSERT_TRUE(later.started());
  ASSERT_TRUE(TestRelay::wait_for([&] { (void)later.output(); return !later.alive(); }, kCodeLimit));
  EXPECT_EQ(later.exit_code(), 0);
  auto code = printed_code(later.output(), kAlreadyRunning);
  ASSERT_TRUE(code) << later.output();
  expect_readable(*code);
  const std::string log = read_text(trace());
  auto logged = printed_code(log, kLaterStartCode);
  ASSERT_TRUE(logged) << log;
  EXPECT_EQ(logged->link, code->link);
  EXPECT_EQ(times_in(log, code->link), 1u) << "the code reaches the log once";
  EXPECT_NE(log.find("[tivra] another instance is running; asked it for a pairing code, this launch ends (made a "
                     "pairing code)"),
            std::string::npos)
      << log;
  EXPECT_EQ(desktop.output().find("tivra://pair?"), std::string::npos) << "the running one's terminal stays quiet";

  // Another phone pairs with it, in place of the first.
  phone_sim::PhoneSim second_phone;
  ASSERT_TRUE(second_phone.connect(relay_.ws_url()));
  ASSERT_TRUE(pairs(second_phone, code->link, link_query(code->link)["nonce"])) << read_text(trace());
  EXPECT_EQ(paired_phone_key(), second_phone.box_public_b64());
  EXPECT_TRUE(startup_test::sealed_request_answered(second_phone, link_query(code->link)["desktop_box"],
                                                    link_query(code->link)["desktop"], "second"));
  EXPECT_TRUE(desktop.alive());
}

}  // namespace
