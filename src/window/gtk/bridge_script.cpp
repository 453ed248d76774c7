#include "window/gtk/bridge_script.hpp"

namespace window::gtk {
namespace {

constexpr const char* SCRIPT = R"JS((function () {
  if (window.tivra) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tivra;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  function post(message) { handler.postMessage(JSON.stringify(message)); }
  function call(kind, fields) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      fields.kind = kind;
      fields.id = id;
      try { post(fields); } catch (e) { pending.delete(id); reject(String(e)); }
    });
  }
  Object.defineProperty(window, "__tivraDeliver", {
    value: function (m) {
      if (m.type === "reply") {
        var p = pending.get(m.id);
        if (!p) return;
        pending.delete(m.id);
        if (m.ok) p.resolve(m.value); else p.reject(m.error);
      } else if (m.type === "event") {
        var set = listeners.get(m.event);
        if (set) set.forEach(function (cb) { try { cb(m.payload); } catch (e) { console.error(e); } });
      }
    },
  });
  window.tivra = Object.freeze({
    invoke: function (cmd, args) { return call("invoke", { cmd: String(cmd), args: args === undefined ? {} : args }); },
    openUrl: function (url) { return call("open_url", { url: String(url) }); },
    listen: function (event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return function () { var s = listeners.get(event); if (s) s.delete(cb); };
    },
    ready: function () { post({ kind: "ready" }); },
    config: Object.freeze(__CONFIG__),
  });
})();)JS";

}  // namespace

std::string bridge_script(const tivra_base::Json& page_config) {
  std::string s = SCRIPT;
  auto at = s.find("__CONFIG__");
  s.replace(at, 10, tivra_base::dump_compact(page_config));
  return s;
}

std::string deliver_script(const tivra_base::Json& message) {
  return "window.__tivraDeliver && window.__tivraDeliver(" + tivra_base::dump_compact(message) + ");";
}

}  // namespace window::gtk
