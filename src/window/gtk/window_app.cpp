#include "window/gtk/window_app.hpp"

#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tivra_base/computer_word.hpp"
#include "tivra_base/env.hpp"
#include "tivra_base/json.hpp"
#include "tivra_base/log.hpp"
#include "tivra_base/long_child.hpp"
#include "tivra_base/process.hpp"
#include "window/app_config.hpp"
#include "window/assets.hpp"
#include "window/gtk/bridge_script.hpp"

// The 4.1 API still hands script messages over as WebKitJavascriptResult.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace window::gtk {
namespace {

std::string start_uri() {
  return std::string(ASSET_SCHEME) + "://" + std::string(ASSET_HOST) + "/" + std::string(START_PAGE);
}

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(ASSET_SCHEME) + "://" + std::string(ASSET_HOST) + "/";
  return u.starts_with(prefix);
}

// The URL opener accepts only what the page needs to hand to other programs.
bool openable(std::string_view url) {
  return url.starts_with("mailto:") || url.starts_with("https://") || url.starts_with("http://");
}

std::expected<void, std::string> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string gio_error = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  if (auto xdg = tivra_base::find_program("xdg-open")) {
    // Like the sign-in's opener: the browser it may start never writes
    // into the program's log.
    if (auto r = tivra_base::spawn_detached({xdg->string(), url}, {}, tivra_base::DetachedOutput::Discarded); r)
      return {};
  }
  return std::unexpected(gio_error);
}

struct Posted {
  std::function<void()> f;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> p(static_cast<Posted*>(data));
  p->f();
  return G_SOURCE_REMOVE;
}

bool toolkit_ready = false;

}  // namespace

bool init_toolkit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // GTK would call setlocale(LC_ALL, "") here, while other threads
    // already parse numbers; the locale is settled once at start instead.
    gtk_disable_setlocale();
    toolkit_ready = gtk_init_check(nullptr, nullptr);
  });
  return toolkit_ready;
}

struct WindowApp::Impl {
  WindowApp* self = nullptr;
  WindowAppOptions options;
  std::unique_ptr<CommandHandler> handler;
  TaskRuntime runtime{4, 4};
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  MenuHandler menu_handler;
  std::map<std::string, GtkWidget*, std::less<>> menu_items;
  std::thread::id main_thread = std::this_thread::get_id();
  // Cleared when the shell goes away, so closures posted from other threads
  // never touch a dead window.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  GMainLoop* loop = nullptr;
  int exit_status = 0;
  bool quitting = false;

  void post(std::function<void()> f) {
    auto token = alive;
    auto* p = new Posted{[token, f = std::move(f)] {
      if (token->load()) f();
    }};
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, p, nullptr);
  }

  void on_main(std::function<void()> f) {
    if (std::this_thread::get_id() == main_thread)
      f();
    else
      post(std::move(f));
  }

  void deliver(const Json& message) {
    if (!view) return;
    std::string script = deliver_script(message);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void reply(std::int64_t id, const CallResult& result) {
    Json m = Json::object();
    m["type"] = "reply";
    m["id"] = id;
    m["ok"] = result.has_value();
    if (result)
      m["value"] = *result;
    else
      m["error"] = result.error();
    deliver(m);
  }

  void on_script_message(const std::string& text) {
    // Only the packed page may drive the program.
    if (!is_own_uri(webkit_web_view_get_uri(view))) return;
    auto parsed = tivra_base::parse_json(text, 64);
    if (!parsed || !parsed->is_object()) return;
    const Json& m = *parsed;
    std::string kind = tivra_base::get_string(m, "kind").value_or("");
    if (kind == "ready") {
      if (options.on_page_ready) options.on_page_ready();
      return;
    }
    auto id = tivra_base::get_int(m, "id");
    if (!id) return;
    if (kind == "open_url") {
      std::string url = tivra_base::get_string(m, "url").value_or("");
      if (!openable(url)) {
        reply(*id, std::unexpected(std::string("refusing to open this kind of link")));
        return;
      }
      auto opened = open_with_default_handler(url);
      reply(*id, opened ? CallResult(Json(nullptr)) : CallResult(std::unexpected(opened.error())));
      return;
    }
    if (kind != "invoke") return;
    std::string cmd = tivra_base::get_string(m, "cmd").value_or("");
    Json args = m.contains("args") ? m["args"] : Json::object();
    auto token = alive;
    std::int64_t call_id = *id;
    bool handled = handler->handle(cmd, args, [this, token, call_id](CallResult r) {
      // Sync commands answer here on the main thread; async ones from a task.
      if (std::this_thread::get_id() == main_thread) {
        if (token->load()) reply(call_id, r);
      } else {
        post([this, call_id, r = std::move(r)] { reply(call_id, r); });
      }
    });
    if (!handled) reply(call_id, std::unexpected(unknown_command_error(cmd)));
  }

  void quit(int status) {
    exit_status = status;
    quitting = true;
    if (loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
  }
};

namespace {

void on_script_message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<WindowApp::Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string s = text ? text : "";
  g_free(text);
  impl->on_script_message(s);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto asset = is_own_uri(uri) ? find_asset(path ? path : "") : std::nullopt;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              (std::string(ASSET_SCHEME) + "://" + std::string(ASSET_HOST)).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page may not navigate away or open windows; links to the outside go
// through the URL opener.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (!is_own_uri(webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<WindowApp::Impl*>(data);
  on_run_event(RunEvent::CloseRequested, impl->options.exit);
  // Closing the only window ends the application.
  impl->quit(0);
  return TRUE;
}

void on_menu_item_activate(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<WindowApp::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tivra-menu-id"));
  if (id && impl->menu_handler) impl->menu_handler(id);
}

// "CmdOrCtrl+Q" and the like: the command key is Control here.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  std::string gtk_form;
  std::size_t start = 0;
  std::string last;
  while (true) {
    auto plus = text.find('+', start);
    std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      last = part;
      break;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control" || part == "Cmd")
      gtk_form += "<Control>";
    else if (part == "Shift")
      gtk_form += "<Shift>";
    else if (part == "Alt" || part == "Option")
      gtk_form += "<Alt>";
    else
      return false;
    start = plus + 1;
  }
  if (last.size() == 1) last[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(last[0])));
  gtk_form += last;
  gtk_accelerator_parse(gtk_form.c_str(), &key, &mods);
  return key != 0;
}

// The page's web context. A test run may ask for one that keeps nothing on
// disk: WebKit's network process writes its files under HOME in its own
// time, also after the test has removed that folder. The page itself
// stores nothing.
WebKitWebContext* page_web_context() {
  if (tivra_base::test_paths_enabled() && tivra_base::env_is_set("TIVRA_WEBVIEW_EPHEMERAL")) {
    static WebKitWebContext* ephemeral = webkit_web_context_new_ephemeral();
    return ephemeral;
  }
  return webkit_web_context_get_default();
}

}  // namespace

std::expected<std::unique_ptr<WindowApp>, std::string> WindowApp::create(WindowAppOptions options) {
  if (!init_toolkit()) return std::unexpected(std::string("cannot open a display for the window"));
  if (!options.services) return std::unexpected(std::string("no command services"));
  auto impl = std::make_unique<Impl>();
  std::unique_ptr<WindowApp> app(new WindowApp(std::move(impl)));
  Impl& w = *app->impl_;
  w.self = app.get();
  w.options = std::move(options);
  w.handler = std::make_unique<CommandHandler>(w.options.services, *app);
  w.loop = g_main_loop_new(nullptr, FALSE);

  // The packed page's scheme, registered once per web context.
  WebKitWebContext* context = page_web_context();
  constexpr const char* kSchemeRegistered = "tivra-asset-scheme-registered";
  if (!g_object_get_data(G_OBJECT(context), kSchemeRegistered)) {
    std::string scheme(ASSET_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_object_set_data(G_OBJECT(context), kSchemeRegistered, GINT_TO_POINTER(1));
  }

  w.content = webkit_user_content_manager_new();
  g_signal_connect(w.content, "script-message-received::tivra", G_CALLBACK(on_script_message_received), &w);
  webkit_user_content_manager_register_script_message_handler(w.content, BRIDGE_HANDLER);
  Json page_config = Json::object();
  page_config["pairMailTo"] = tivra_base::env_non_empty("TIVRA_PAIR_MAIL_TO").value_or("");
  page_config["installScriptUrl"] = std::string(CLAUDE_INSTALL_SCRIPT_URL);
  page_config["computer"] = std::string(tivra_base::kComputerWord);
  std::string script = bridge_script(page_config);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, user_script);
  webkit_user_script_unref(user_script);

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        w.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  // The inspector and software drawing (a display without a GPU) are for
  // test runs alone.
  const bool test_run = tivra_base::test_paths_enabled();
  webkit_settings_set_enable_developer_extras(settings, test_run && tivra_base::env_is_set("TIVRA_WEBVIEW_DEVTOOLS"));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (test_run && tivra_base::env_is_set("TIVRA_WEBVIEW_SOFTWARE"))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(w.window, std::string(MAIN_WINDOW_LABEL).c_str());
  gtk_window_set_role(GTK_WINDOW(w.window), std::string(MAIN_WINDOW_LABEL).c_str());
  gtk_window_set_title(GTK_WINDOW(w.window), std::string(MAIN_WINDOW_TITLE).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), WINDOW_WIDTH, WINDOW_HEIGHT);
  GdkGeometry hints{};
  hints.min_width = WINDOW_MIN_WIDTH;
  hints.min_height = WINDOW_MIN_HEIGHT;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete_event), &w);
  w.accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accel);

  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), w.box);
  g_object_ref_sink(w.window);
  return app;
}

WindowApp::WindowApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowApp::~WindowApp() {
  Impl& w = *impl_;
  // Tasks may still be running; let them finish before the window goes.
  w.runtime.join();
  w.alive->store(false);
  if (w.window) {
    gtk_widget_destroy(w.window);
    g_object_unref(w.window);
  }
  if (w.content) g_object_unref(w.content);
  if (w.accel) g_object_unref(w.accel);
  if (w.loop) g_main_loop_unref(w.loop);
  // Drain what the destroyed widgets queued.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

int WindowApp::run() {
  Impl& w = *impl_;
  webkit_web_view_load_uri(w.view, start_uri().c_str());
  gtk_widget_show_all(w.window);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
  // The setup hook runs once the event loop is ready.
  w.post([this] {
    auto r = run_setup_hook(*this, impl_->options.setup);
    if (!r) tivra_base::log_line("[tivra] setup hook failed: " + r.error());
  });
  if (!w.quitting) g_main_loop_run(w.loop);
  on_run_event(RunEvent::Exit, w.options.exit);
  gtk_widget_hide(w.window);
  return w.exit_status;
}

std::expected<void, std::string> WindowApp::emit(std::string_view event, const Json& payload) {
  Json m = Json::object();
  m["type"] = "event";
  m["event"] = event;
  m["payload"] = payload;
  impl_->on_main([impl = impl_.get(), m = std::move(m)] { impl->deliver(m); });
  return {};
}

std::expected<void, std::string> WindowApp::set_menu(const MenuBar& bar) {
  Impl& w = *impl_;
  if (w.menubar) {
    gtk_widget_destroy(w.menubar);
    w.menubar = nullptr;
    w.menu_items.clear();
  }
  GtkWidget* menubar = gtk_menu_bar_new();
  for (const Submenu& sub : bar.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), w.accel);
    for (const MenuItem& item : sub.items) {
      if (item.separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(mi), "tivra-menu-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(on_menu_item_activate), &w);
      if (item.accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        if (!parse_accelerator(*item.accelerator, key, mods)) {
          gtk_widget_destroy(menubar);
          return std::unexpected("bad accelerator " + *item.accelerator + " for menu item " + item.id);
        }
        gtk_widget_add_accelerator(mi, "activate", w.accel, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
      w.menu_items[item.id] = mi;
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
  }
  gtk_box_pack_start(GTK_BOX(w.box), menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(menubar);
  w.menubar = menubar;
  return {};
}

void WindowApp::on_menu_event(MenuHandler handler) { impl_->menu_handler = std::move(handler); }

void WindowApp::exit(int status) {
  impl_->on_main([impl = impl_.get(), status] { impl->quit(status); });
}

void WindowApp::focus_main() {
  impl_->on_main([impl = impl_.get()] {
    if (!impl->window) return;
    gtk_widget_show(impl->window);
    gtk_window_deiconify(GTK_WINDOW(impl->window));
    gtk_window_present(GTK_WINDOW(impl->window));
  });
}

void WindowApp::spawn(std::function<void()> task) { impl_->runtime.spawn(std::move(task)); }

void WindowApp::spawn_blocking(std::function<void()> task) { impl_->runtime.spawn_blocking(std::move(task)); }

void WindowApp::post(std::function<void()> f) { impl_->post(std::move(f)); }

namespace {

struct ScriptDone {
  std::function<void(std::expected<std::string, std::string>)> done;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDone> d(static_cast<ScriptDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string text = error ? error->message : "script failed";
    if (error) g_error_free(error);
    d->done(std::unexpected(text));
    return;
  }
  char* s = jsc_value_to_string(value);
  std::string out = s ? s : "";
  g_free(s);
  g_object_unref(value);
  d->done(out);
}

struct SnapshotDone {
  std::filesystem::path file;
  std::function<void(std::expected<void, std::string>)> done;
};

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotDone> d(static_cast<SnapshotDone*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::string text = error ? error->message : "snapshot failed";
    if (error) g_error_free(error);
    d->done(std::unexpected(text));
    return;
  }
  cairo_status_t st = cairo_surface_write_to_png(surface, d->file.c_str());
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) {
    d->done(std::unexpected(std::string(cairo_status_to_string(st))));
    return;
  }
  d->done({});
}

}  // namespace

void WindowApp::evaluate_script(const std::string& script,
                                std::function<void(std::expected<std::string, std::string>)> done) {
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_script_done, new ScriptDone{std::move(done)});
}

std::expected<void, std::string> WindowApp::screenshot_window(const std::filesystem::path& png) {
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  if (!gdk) return std::unexpected(std::string("the window is not realised"));
  int width = gdk_window_get_width(gdk);
  int height = gdk_window_get_height(gdk);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, width, height);
  if (!pixbuf) return std::unexpected(std::string("cannot read the window's pixels"));
  GError* error = nullptr;
  gboolean ok = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string text = error ? error->message : "cannot save";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

void WindowApp::snapshot_page(const std::filesystem::path& png,
                              std::function<void(std::expected<void, std::string>)> done) {
  webkit_web_view_get_snapshot(impl_->view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot_done, new SnapshotDone{png, std::move(done)});
}

void WindowApp::activate_menu_item(std::string_view id) {
  auto it = impl_->menu_items.find(id);
  if (it != impl_->menu_items.end()) gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
}

void WindowApp::send_key(unsigned keyval, unsigned modifiers) {
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  if (!gdk) return;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gdk));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = modifiers;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(gdk)), keyval, &keys, &n) &&
      n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void WindowApp::request_close() {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  event->any.window = gdk ? GDK_WINDOW(g_object_ref(gdk)) : nullptr;
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace window::gtk
