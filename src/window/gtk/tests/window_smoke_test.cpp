// The real window under a private X server: it opens with its fixed
// configuration, serves the packed page, carries commands over the bridge,
// shows its menu, and ends on Quit, Ctrl+Q and the close button with the
// user-quit flag set. Screenshots are kept under the build folder.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "pairing/qr_png.hpp"
#include "supervision/deliberate_quit.hpp"
#include "tivra_base/encoding.hpp"
#include "tivra_base/files.hpp"
#include "tivra_base/json.hpp"
#include "window/default_services.hpp"
#include "window/gtk/window_app.hpp"
#include "xvfb.hpp"
#include "tivra_base/computer_word.hpp"
#include "tivra_test/temp_dir.hpp"

// GTK, fontconfig and WebKit keep process-lifetime caches that the leak
// checker would report at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\nleak:libglib-2.0\n"
         "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libharfbuzz\n"
         "leak:libX11\nleak:libEGL\nleak:libGL\nleak:libgdk_pixbuf\nleak:libatk\nleak:libsoup\nleak:libepoxy\n"
         "leak:libgbm\nleak:libmesa\nleak:libicu\nleak:libdbus\nleak:libxkbcommon\nleak:libgstreamer\n";
}

namespace window::gtk {
namespace {

using tivra_base::Json;

std::filesystem::path artifacts_dir() {
  auto dir = std::filesystem::path(TIVRA_BINARY_DIR) / "artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// Fake services with recognisable answers, recording what ran.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void note(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  bool saw(const std::string& s) {
    std::lock_guard lock(mu);
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  }
};

std::atomic<bool> relay_up{true};

constexpr const char* PAIR_URL = "tivra://pair?relay=wss%3A%2F%2Frelay.example%2Fws&nonce=abc";

std::shared_ptr<WindowServices> fake_services(Recorder& rec) {
  auto s = std::make_shared<WindowServices>();
  s->get_pair_payload = [&rec]() -> Result<PairPayload> {
    rec.note("get_pair_payload");
    auto qr = pairing::render_qr_png(PAIR_URL);
    if (!qr) return std::unexpected("qr error: " + qr.error().message());
    return PairPayload{PAIR_URL, tivra_base::base64_encode(qr->png)};
  };
  s->start_relay = [&rec]() -> Result<void> {
    rec.note("start_relay");
    return {};
  };
  s->pair_status = [&rec]() -> Result<PairStatus> {
    rec.note("pair_status");
    PairStatus st;
    st.paired = true;
    st.peer_pubkey = "cGhvbmUta2V5LWZvci10aGUtdGVzdA==";
    st.desktop_pubkey = "ZGVza3RvcC1rZXktZm9yLXRoZS10ZXN0LXdpbmRvdw==";
    st.desktop_routing_pubkey = "cm91dGluZw==";
    st.relay_connected = relay_up.load();
    st.relay_state = "live";
    st.relay_last_inbound_secs_ago = 3;
    st.relay_reconnects = 1;
    return st;
  };
  s->detect_claude_cli = [&rec] {
    rec.note("detect_claude_cli");
    return ClaudeStatus{true, "/usr/local/bin/claude", "2.0.14 (Claude Code)", std::nullopt};
  };
  s->verify_claude_cli = [&rec] {
    rec.note("verify_claude_cli");
    return VerifyResult{true, 812, "ok", std::nullopt};
  };
  s->get_keep_awake_setting = [&rec] {
    rec.note("get_keep_awake_setting");
    return KeepAwakeSetting{true};
  };
  s->power_recommendation = [] {
    return SleepAdvice{true,
                       "Keep my " TIVRA_COMPUTER " awake for Tivra is ON \u2014 your " TIVRA_COMPUTER " won't sleep while Tivra is running, so your "
                       "phone can always reach it."};
  };
  s->get_keep_alive_setting = [] { return KeepAliveSetting{true, std::nullopt}; };
  s->doctor = [&rec] {
    rec.note("doctor");
    return DoctorReport{false,
                        {{"claude-cli", true, "/usr/local/bin/claude (2.0.14)"},
                         {"tmux", true, "/usr/bin/tmux (tmux 3.3a)"},
                         {"python-runtime", false, "not installed yet"},
                         {"relay", true, "connected"}}};
  };
  return s;
}

struct Exits {
  std::vector<std::string> order;
};

class WindowSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window::testing::Xvfb::start_once()) GTEST_SKIP() << "Xvfb is not available";
    home_dir_.emplace("window");
    home_ = home_dir_->path();
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("TIVRA_RELAY_URL", "ws://127.0.0.1:9/ws", 1);
    // Xvfb has no GPU: draw the page in software so screenshots see it.
    ::setenv("TIVRA_GATE_TEST_PATHS", "1", 1);
    ::setenv("TIVRA_WEBVIEW_SOFTWARE", "1", 1);
    // WebKit would write its files into HOME after the test removed it.
    ::setenv("TIVRA_WEBVIEW_EPHEMERAL", "1", 1);
    if (!init_toolkit()) GTEST_SKIP() << "no display";
    supervision::DELIBERATE_QUIT.store(false);
  }
  void TearDown() override {
    supervision::DELIBERATE_QUIT.store(false);
  }

  std::unique_ptr<WindowApp> make_app(Recorder& rec, std::function<void()> on_ready) {
    WindowAppOptions options;
    options.services = fake_services(rec);
    options.setup.install_rerun_trigger = [](std::function<void()>) {};
    options.exit.stop_keep_awake = [this] { exits_.order.push_back("stop_keep_awake"); };
    options.exit.relaunch_on_exit_if_crashed = [this] {
      exits_.order.push_back(supervision::DELIBERATE_QUIT.load() ? "relaunch_check(quit)" : "relaunch_check");
    };
    options.on_page_ready = std::move(on_ready);
    auto app = WindowApp::create(std::move(options));
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error());
    return app ? std::move(*app) : nullptr;
  }

  // Evaluates `expr` every 50 ms until it gives `want`, then runs `then`.
  void wait_for(WindowApp& app, std::string expr, std::string want, std::function<void()> then, int tries = 300) {
    app.evaluate_script(expr, [this, &app, expr, want, then, tries](std::expected<std::string, std::string> got) {
      if (got && *got == want) {
        then();
        return;
      }
      if (tries <= 0) {
        ADD_FAILURE() << "timed out waiting for " << expr << " == " << want << "; last: "
                      << (got ? *got : "error " + got.error());
        app.exit(99);
        return;
      }
      g_timeout_add(50, [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      }, new std::function<void()>([this, &app, expr, want, then, tries] { wait_for(app, expr, want, then, tries - 1); }));
    });
  }

  std::optional<tivra_test::TempDir> home_dir_;
  std::filesystem::path home_;
  Exits exits_;
};

TEST_F(WindowSmoke, OpensThePageRunsACommandThroughTheBridgeAndEndsOnCtrlQ) {
  Recorder rec;
  std::atomic<int> ready{0};
  std::unique_ptr<WindowApp> app = make_app(rec, [&] { ++ready; });
  ASSERT_TRUE(app);
  WindowApp& w = *app;
  std::string title, size, menu_texts;
  std::string bridge_reply, unknown_reply;

  w.post([&] {
    // The page reports ready, then everything it asked for shows.
    wait_for(w, "String(document.querySelectorAll('main.tivra-shell > .tivra-card').length)", "7", [&] {
      wait_for(w, "document.querySelector('.tivra-mark').getAttribute('data-eye') + ' ' + "
                  "document.querySelector('.tivra-mark').title + ' ' + "
                  "document.querySelector('.tivra-qr img').src.startsWith('data:image/png;base64,iVBORw0KGgo')",
               "#22c55e Connected true", [&] {
        wait_for(w, "String(!!document.querySelector('#card-doctor dl') && document.body.innerText.includes('Round-trip OK (812 ms)'))",
                 "true", [&] {
          GtkWidget* win = nullptr;
          for (GList* l = gtk_window_list_toplevels(); l; l = l->next)
            if (gtk_widget_get_visible(GTK_WIDGET(l->data))) win = GTK_WIDGET(l->data);
          ASSERT_NE(win, nullptr);
          title = gtk_window_get_title(GTK_WINDOW(win));
          int width = 0, height = 0;
          gtk_window_get_size(GTK_WINDOW(win), &width, &height);
          size = std::to_string(width) + "x" + std::to_string(height);

          // One command by hand through the bridge, and one unknown name.
          w.evaluate_script(
              "window.tivra.invoke('get_keep_awake_setting').then(r => window.__r1 = JSON.stringify(r));"
              "window.tivra.invoke('Doctor').catch(e => window.__r2 = String(e)); 1",
              [](auto) {});
          wait_for(w, "String(!!window.__r1 && !!window.__r2)", "true", [&] {
            w.evaluate_script("window.__r1", [&](auto r) { bridge_reply = r.value_or(""); });
            w.evaluate_script("window.__r2", [&](auto r) { unknown_reply = r.value_or(""); });
            // Let the page settle, then take the screenshots.
            g_timeout_add(600, [](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              delete static_cast<std::function<void()>*>(data);
              return G_SOURCE_REMOVE;
            }, new std::function<void()>([&] {
              auto shot = w.screenshot_window(artifacts_dir() / "window.png");
              EXPECT_TRUE(shot.has_value()) << (shot ? "" : shot.error());
              w.snapshot_page(artifacts_dir() / "window-page.png", [&](std::expected<void, std::string> r) {
                EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
                // The menu's uninstall item opens the page's confirm panel.
                w.activate_menu_item("uninstall_tivra");
                wait_for(w, "String(!!document.getElementById('uninstall-confirm'))", "true", [&] {
                  // The eyes follow the 2 s status poll: the relay goes down.
                  relay_up.store(false);
                  wait_for(w,
                           "document.querySelector('.tivra-mark').getAttribute('data-eye') + ' ' + "
                           "document.querySelector('.tivra-mark').title",
                           "#ef4444 Relay disconnected", [&] {
                             EXPECT_FALSE(supervision::DELIBERATE_QUIT.load());
                             w.send_key(GDK_KEY_q, GDK_CONTROL_MASK);
                           });
                });
              });
            }));
          });
        });
      });
    });
  });
  // A watchdog so a broken page fails instead of hanging.
  guint watchdog = g_timeout_add_seconds(90, [](gpointer data) -> gboolean {
    ADD_FAILURE() << "the window test did not finish";
    static_cast<WindowApp*>(data)->exit(98);
    return G_SOURCE_REMOVE;
  }, &w);
  int status = w.run();
  g_source_remove(watchdog);

  EXPECT_EQ(status, 0);
  EXPECT_GE(ready.load(), 1);
  EXPECT_EQ(title, "Tivra");
  EXPECT_EQ(size, "900x640");
  EXPECT_EQ(bridge_reply, R"({"keep_awake":true})");
  EXPECT_EQ(unknown_reply, "command Doctor not found");
  EXPECT_TRUE(rec.saw("start_relay"));
  EXPECT_TRUE(rec.saw("verify_claude_cli"));
  EXPECT_TRUE(supervision::DELIBERATE_QUIT.load());
  EXPECT_EQ(exits_.order, (std::vector<std::string>{"stop_keep_awake", "relaunch_check(quit)"}));
  EXPECT_TRUE(std::filesystem::exists(artifacts_dir() / "window.png"));
}

TEST_F(WindowSmoke, TheMenusQuitAndTheCloseButtonEndTheApplicationAsTheUsersQuit) {
  for (std::string how : {"menu", "close"}) {
    SCOPED_TRACE(how);
    supervision::DELIBERATE_QUIT.store(false);
    exits_.order.clear();
    Recorder rec;
    std::unique_ptr<WindowApp> app;
    app = make_app(rec, [&] {
      app->post([&, how] {
        if (how == "menu")
          app->activate_menu_item("quit_tivra");
        else
          app->request_close();
      });
    });
    ASSERT_TRUE(app);
    guint watchdog = g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
      static_cast<WindowApp*>(data)->exit(98);
      return G_SOURCE_REMOVE;
    }, app.get());
    int status = app->run();
    g_source_remove(watchdog);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(supervision::DELIBERATE_QUIT.load());
    EXPECT_EQ(exits_.order, (std::vector<std::string>{"stop_keep_awake", "relaunch_check(quit)"}));
  }
}

TEST_F(WindowSmoke, WithThisProgramsOwnServicesAnUnpairedMacShowsItsPairingCode) {
  WindowAppOptions options;
  options.services = default_services();
  options.exit.stop_keep_awake = [] {};
  options.exit.relaunch_on_exit_if_crashed = [] {};
  WindowApp* raw = nullptr;
  options.on_page_ready = [&] {
    raw->post([&] {
      wait_for(*raw,
               "document.querySelector('.tivra-mark').title + ' ' + "
               "String(!!document.querySelector('.tivra-qr img')) + ' ' + "
               "String(!!document.querySelector('#card-doctor dl')) + ' ' + "
               "String(!!document.querySelector('#card-awake .tivra-below'))",
               "Not paired true true true", [&] {
                 auto shot = raw->screenshot_window(artifacts_dir() / "window-unpaired.png");
                 EXPECT_TRUE(shot.has_value()) << (shot ? "" : shot.error());
                 raw->snapshot_page(artifacts_dir() / "window-unpaired-page.png",
                                    [&](std::expected<void, std::string>) { raw->activate_menu_item("quit_tivra"); });
               });
    });
  };
  options.setup.install_rerun_trigger = [](std::function<void()>) {};
  auto app = WindowApp::create(std::move(options));
  ASSERT_TRUE(app.has_value());
  raw = app->get();
  guint watchdog = g_timeout_add_seconds(90, [](gpointer data) -> gboolean {
    ADD_FAILURE() << "the window test did not finish";
    static_cast<WindowApp*>(data)->exit(98);
    return G_SOURCE_REMOVE;
  }, raw);
  EXPECT_EQ((*app)->run(), 0);
  g_source_remove(watchdog);
  // Keep-running on by default registered the login item in this HOME only.
  EXPECT_TRUE(std::filesystem::exists(home_ / ".config" / "autostart" / "tivra-desktop.desktop"));
}

}  // namespace
}  // namespace window::gtk
