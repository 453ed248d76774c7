// Tivra's window page: pairing, link status, the Claude CLI, keep-awake and
// keep-running, the doctor and uninstall. It talks to the program only
// through window.tivra (commands, events and the URL opener), which the
// window shell provides before this script runs.

const bridge = window.tivra;
const config = (bridge && bridge.config) || {};
const INSTALL_SCRIPT_URL = config.installScriptUrl || "https://claude.ai/install.sh";
const PAIR_MAIL_TO = config.pairMailTo || "";
// What the texts call the computer Tivra runs on ("Mac" on macOS), as the
// program says; "computer" when it does not say.
const COMPUTER = config.computer || "computer";

function invoke(cmd, args) {
  if (!bridge) return Promise.reject("the Tivra window bridge is missing");
  return bridge.invoke(cmd, args || {});
}

function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

// ---------------------------------------------------------------------------
// State

const state = {
  claude: null, // detect_claude_cli
  verify: null, // verify_claude_cli
  verifying: false,
  installing: false,
  installLog: [],
  install: null,
  payload: null, // {url, qr_png_b64}
  status: null, // pair_status
  pairError: null,
  copyLabel: "idle", // idle | copied | failed
  doctor: null,
  doctorRunning: false,
  supportSending: false,
  support: null, // {ok, text}
  confirmOpen: false,
  uninstalling: false,
  uninstall: null,
  uninstallRan: false,
  keepAwake: false,
  keepAwakeBusy: false,
  keepRunning: true,
  keepRunningBusy: false,
  loginItemError: null,
  advice: null, // {ok, detail}
  verifiedOnce: false,
  linkOpen: false,
};

let doctorInFlight = false;
let renderQueued = false;

function set(patch) {
  Object.assign(state, patch);
  maybeAutoVerify();
  if (!renderQueued) {
    renderQueued = true;
    queueMicrotask(() => {
      renderQueued = false;
      render();
    });
  }
}

// ---------------------------------------------------------------------------
// A very small virtual DOM: h() describes elements, patch() brings the live
// DOM in line without rebuilding it, so polling never flickers or resets
// open details and scroll positions.

function h(tag, props, ...children) {
  return { tag, props: props || {}, children: flat(children) };
}

function flat(children) {
  const out = [];
  for (const c of children) {
    if (c === null || c === undefined || c === false || c === true) continue;
    if (Array.isArray(c)) out.push(...flat(c));
    else if (typeof c === "object") out.push(c);
    else out.push(String(c));
  }
  return out;
}

function raw(html) {
  return { tag: "#raw", html };
}

function create(v) {
  if (typeof v === "string") return document.createTextNode(v);
  if (v.tag === "#raw") {
    const span = document.createElement("span");
    span.className = "tivra-mark";
    span.innerHTML = v.html;
    span._raw = v.html;
    return span;
  }
  const el = document.createElement(v.tag);
  el._props = {};
  setProps(el, v.props);
  for (const c of v.children) el.appendChild(create(c));
  return el;
}

const PROPERTY_KEYS = new Set(["checked", "disabled", "value", "open"]);

function setProps(el, props) {
  const old = el._props || {};
  for (const k of Object.keys(old)) {
    if (!(k in props)) {
      if (k.startsWith("on")) el[k.toLowerCase()] = null;
      else if (PROPERTY_KEYS.has(k)) el[k] = false;
      else if (k === "className") el.removeAttribute("class");
      else el.removeAttribute(k);
    }
  }
  for (const [k, val] of Object.entries(props)) {
    if (k.startsWith("on")) {
      el[k.toLowerCase()] = val;
    } else if (PROPERTY_KEYS.has(k)) {
      if (el[k] !== val) el[k] = val;
    } else if (k === "className") {
      if (el.className !== val) el.className = val;
    } else if (old[k] !== val || el.getAttribute(k) !== String(val)) {
      el.setAttribute(k, val);
    }
  }
  el._props = props;
}

function sameKind(dom, v) {
  if (typeof v === "string") return dom.nodeType === Node.TEXT_NODE;
  if (v.tag === "#raw") return dom._raw !== undefined;
  return dom.nodeType === Node.ELEMENT_NODE && dom._raw === undefined && dom.tagName.toLowerCase() === v.tag;
}

function patch(parent, dom, v) {
  if (!dom) {
    parent.appendChild(create(v));
    return;
  }
  if (!sameKind(dom, v)) {
    parent.replaceChild(create(v), dom);
    return;
  }
  if (typeof v === "string") {
    if (dom.nodeValue !== v) dom.nodeValue = v;
    return;
  }
  if (v.tag === "#raw") {
    if (dom._raw !== v.html) {
      dom.innerHTML = v.html;
      dom._raw = v.html;
    }
    return;
  }
  setProps(dom, v.props);
  patchChildren(dom, v.children);
}

function patchChildren(parent, children) {
  const doms = Array.from(parent.childNodes);
  children.forEach((c, i) => patch(parent, doms[i], c));
  for (let i = doms.length - 1; i >= children.length; i--) parent.removeChild(doms[i]);
}

// ---------------------------------------------------------------------------
// The header's mark: its two eyes show the link.

function linkLook() {
  const s = state.status;
  if (!s || !s.paired) return { eye: "#9ca3af", tip: "Not paired" };
  if (s.relay_connected) return { eye: "#22c55e", tip: "Connected" };
  return { eye: "#ef4444", tip: "Relay disconnected" };
}

function markSvg(eye, tip) {
  return (
    `<svg width="51" height="51" viewBox="0 0 51 51" role="img" aria-label="Tivra" xmlns="http://www.w3.org/2000/svg">` +
    `<title>${tip}</title>` +
    `<rect width="51" height="51" rx="15" fill="#FF2D7A"/>` +
    `<rect x="8" y="14" width="35" height="20" rx="10" fill="#FAFAF7"/>` +
    `<circle class="tivra-eye" cx="18" cy="24" r="5" fill="${eye}"/>` +
    `<circle class="tivra-eye" cx="33" cy="24" r="5" fill="${eye}"/>` +
    `<circle cx="19.5" cy="22.5" r="1.4" fill="#FAFAF7"/>` +
    `<circle cx="34.5" cy="22.5" r="1.4" fill="#FAFAF7"/>` +
    `<path d="M20 40.5 Q25.5 44.5 31 40.5" stroke="#FAFAF7" stroke-width="2.6" fill="none" stroke-linecap="round"/>` +
    `</svg>`
  );
}

function header() {
  const look = linkLook();
  const mark = raw(markSvg(look.eye, look.tip));
  return h(
    "header",
    { className: "tivra-header" },
    h("span", { className: "tivra-mark", title: look.tip, "data-eye": look.eye }, mark),
    h("h1", null, "Tivra"),
    h("span", { className: "tivra-build-pill" }, "D1-002 pair"),
  );
}

// ---------------------------------------------------------------------------
// Cards

function mono(text) {
  return h("code", { className: "tivra-mono" }, text);
}

function copyLabel() {
  if (state.copyLabel === "copied") return "Copied";
  if (state.copyLabel === "failed") return "Copy failed";
  return "Copy URL";
}

function pairCard() {
  const s = state.status;
  const paired = !!(s && s.paired);
  const p = state.payload;
  const parts = [];
  if (p) {
    if (paired) {
      parts.push(
        h(
          "p",
          { className: "tivra-muted tivra-no-top" },
          "Already paired. Use the options below to pair ",
          h("b", null, "another"),
          " phone (for example a second person who shares this " + COMPUTER + ").",
        ),
      );
    }
    parts.push(
      h(
        "div",
        { className: "tivra-button-row" },
        h("button", { onClick: sendImessage }, "iMessage link to my phones"),
        h("button", { onClick: emailLink }, "Email link to me"),
        h("button", { onClick: copyUrl }, copyLabel()),
      ),
    );
    parts.push(
      h(
        "p",
        { className: "tivra-muted tivra-no-top" },
        "On VNC? Use iMessage or Email \u2014 the clipboard handoff mangles tivra:// links. Or scan the QR below from your phone.",
      ),
    );
    parts.push(
      h(
        "div",
        { className: "tivra-qr" },
        h("img", { src: "data:image/png;base64," + p.qr_png_b64, alt: "Pair QR code", width: "192", height: "192" }),
      ),
    );
    parts.push(
      h(
        "details",
        {
          className: "tivra-link",
          open: state.linkOpen,
          onToggle: (e) => {
            state.linkOpen = e.target.open;
          },
        },
        h("summary", null, "Show link"),
        h("div", { className: "tivra-link-url" }, p.url),
      ),
    );
  }
  if (paired) {
    parts.push(h("p", { className: "tivra-ok" }, "Paired."));
    parts.push(h("dl", null, h("dt", null, "Phone key"), h("dd", null, s.peer_pubkey || "")));
    parts.push(h("button", { onClick: unpair }, "Unpair"));
  }
  if (!paired && !p) {
    parts.push(
      h(
        "p",
        { className: "tivra-muted" },
        state.pairError ? "Couldn't create a pairing code." : "Creating a pairing code\u2026",
      ),
    );
    parts.push(h("button", { onClick: pairingRefresh }, "Try again"));
  }
  if ((paired || p) && state.pairError) {
    parts.push(h("p", { className: "tivra-err" }, state.pairError));
  }
  return h("section", { className: "tivra-card", id: "card-pair" }, h("h2", null, "Pair your phone"), parts);
}

function statusCard() {
  const s = state.status;
  const rows = [h("dt", null, "Desktop key"), h("dd", null, s ? s.desktop_pubkey : "\u2026")];
  const relay = [
    s && s.relay_connected
      ? h("span", { className: "tivra-ok" }, "connected")
      : h("span", { className: "tivra-warn" }, "offline"),
  ];
  if (s && s.relay_last_error) {
    relay.push(" ", h("span", { className: "tivra-muted" }, "(" + s.relay_last_error + ")"));
  }
  rows.push(h("dt", null, "Relay"), h("dd", null, relay));
  if (s && s.relay_state) {
    const word = s.relay_state;
    const cls = word === "live" ? "tivra-ok" : word === "stale" ? "tivra-warn" : "tivra-muted";
    const health = [h("span", { className: cls }, word)];
    if (s.relay_last_inbound_secs_ago !== null && s.relay_last_inbound_secs_ago !== undefined) {
      health.push(" ", h("span", { className: "tivra-muted" }, "(last inbound " + s.relay_last_inbound_secs_ago + "s ago)"));
    }
    if (s.relay_reconnects > 0) {
      health.push(" ", h("span", { className: "tivra-muted" }, "\u00b7 " + s.relay_reconnects + " reconnects"));
    }
    rows.push(h("dt", null, "Relay health"), h("dd", null, health));
  }
  return h("section", { className: "tivra-card", id: "card-status" }, h("h2", null, "Status"), h("dl", null, rows));
}

function claudeCard() {
  const c = state.claude;
  const parts = [];
  if (!c) {
    parts.push(h("p", { className: "tivra-muted" }, "Checking your machine\u2026"));
  } else if (c.found && c.version !== null && c.version !== undefined) {
    parts.push(h("p", { className: "tivra-ok" }, "Detected. " + c.version));
    if (state.verifying) parts.push(h("p", { className: "tivra-muted" }, "Verifying round-trip\u2026"));
    const v = state.verify;
    if (v && !state.verifying) {
      if (v.ok) {
        const line = [h("span", { className: "tivra-ok" }, "Round-trip OK (" + v.latency_ms + " ms)")];
        if (v.reply_excerpt) line.push(" \u2014 reply: ", mono(v.reply_excerpt));
        parts.push(h("p", null, line));
      } else {
        parts.push(
          h(
            "p",
            { className: "tivra-warn" },
            "Verification failed: " +
              (v.error || "unknown") +
              ". The desktop still works \u2014 you can retry below or chat from the phone and see if the live route works.",
          ),
        );
      }
    }
    if (v && !state.verifying) parts.push(h("button", { onClick: roundTrip }, "Re-verify"));
  } else if (c.found) {
    parts.push(h("p", { className: "tivra-warn" }, "Found at ", mono(c.path || ""), ", but it didn't answer."));
    if (c.error) parts.push(h("p", null, c.error));
  } else {
    parts.push(h("p", { className: "tivra-err" }, "Not found."));
    if (c.error) parts.push(h("p", null, c.error));
    parts.push(
      h(
        "p",
        null,
        "Tivra can install the official Claude CLI from",
        " ",
        mono(INSTALL_SCRIPT_URL),
        ". User-level install, no sudo. After install you'll need to run",
        " ",
        mono("claude login"),
        " in your terminal once.",
      ),
    );
    parts.push(
      h("button", { onClick: installClaude, disabled: state.installing }, state.installing ? "Installing\u2026" : "Install Claude CLI"),
    );
    if (state.installLog.length > 0) {
      parts.push(h("div", { className: "tivra-install-log", id: "install-log" }, state.installLog.join("\n")));
    }
    const r = state.install;
    if (r && r.ok) {
      const line = [h("span", { className: "tivra-ok" }, "Installed at ", mono(r.installed_path || ""), ".")];
      if (!(c && c.found)) {
        line.push(" ", "The desktop can't see it on PATH yet \u2014 please quit Tivra and reopen so the new binary picks up.");
      }
      parts.push(h("p", null, line));
    } else if (r) {
      parts.push(h("p", { className: "tivra-err" }, "Install failed: " + (r.error || "unknown")));
    }
  }
  return h("section", { className: "tivra-card", id: "card-claude" }, h("h2", null, "Claude CLI"), parts);
}

function keepAwakeCard() {
  const parts = [
    h(
      "p",
      { className: "tivra-muted" },
      "Tivra can only reach your " + COMPUTER + " while it's awake. Turn this on and your " + COMPUTER + " won't sleep while Tivra is running, so your phone can always reach it. This is off by default and only changes how your " + COMPUTER + " sleeps while Tivra is open \u2014 quitting Tivra restores your normal sleep settings. On a laptop this also keeps your " + COMPUTER + " awake on battery, which uses more power.",
    ),
    h(
      "label",
      { className: "tivra-switch" },
      h("input", {
        type: "checkbox",
        id: "keep-awake",
        checked: state.keepAwake,
        disabled: state.keepAwakeBusy,
        onChange: (e) => toggleKeepAwake(e.target.checked),
      }),
      "Keep my " + COMPUTER + " awake for Tivra",
    ),
  ];
  if (state.advice) {
    parts.push(h("p", { className: "tivra-below " + (state.advice.ok ? "tivra-ok" : "tivra-warn") }, state.advice.detail));
  }
  return h("section", { className: "tivra-card", id: "card-awake" }, h("h2", null, "Keep my " + COMPUTER + " awake"), parts);
}

function keepRunningCard() {
  const parts = [
    h(
      "p",
      { className: "tivra-muted" },
      "When this is on, Tivra comes back automatically after a crash or a restart of your " + COMPUTER + ", so your phone can always reach it without you re-opening anything. It does this from inside Tivra itself \u2014 no extra background app. Turn it off if you'd rather quit Tivra and have it stay closed until you open it again.",
    ),
    h(
      "label",
      { className: "tivra-switch" },
      h("input", {
        type: "checkbox",
        id: "keep-running",
        checked: state.keepRunning,
        disabled: state.keepRunningBusy,
        onChange: (e) => toggleKeepRunning(e.target.checked),
      }),
      "Keep Tivra running (restart automatically)",
    ),
  ];
  if (state.loginItemError) {
    parts.push(h("p", { className: "tivra-below tivra-warn", role: "alert" }, state.loginItemError));
  }
  return h("section", { className: "tivra-card", id: "card-running" }, h("h2", null, "Keep Tivra running"), parts);
}

function resultRows(items) {
  const rows = [];
  for (const item of items) {
    rows.push(
      h("dt", null, h("span", { className: "tivra-dot " + (item.ok ? "tivra-dot-ok" : "tivra-dot-bad") }), item.name),
      h("dd", { className: "tivra-pre" }, item.detail),
    );
  }
  return h("dl", null, rows);
}

function doctorCard() {
  const parts = [
    h(
      "p",
      { className: "tivra-muted" },
      "Install check: the Claude CLI, the terminal engine (tmux), Claude's Python runtime, and the Tivra relay. The engine on this " + COMPUTER + " is 100% native Keln, so there is no bridge daemon to check. If any are red, message delivery will fail.",
    ),
  ];
  const d = state.doctor;
  if (state.doctorRunning && !d) parts.push(h("p", { className: "tivra-muted" }, "Running checks\u2026"));
  if (d) {
    parts.push(
      d.all_ok
        ? h("p", { className: "tivra-ok" }, "All checks passed.")
        : h("p", { className: "tivra-warn" }, "Some checks need attention."),
    );
    parts.push(resultRows(d.checks || []));
  }
  parts.push(
    h(
      "div",
      null,
      h("button", { onClick: runDoctor, disabled: state.doctorRunning }, state.doctorRunning ? "Checking\u2026" : "Re-run checks"),
      h(
        "button",
        { className: "tivra-gap-left", onClick: sendSupport, disabled: state.supportSending },
        state.supportSending ? "Sending\u2026" : "Send to support",
      ),
    ),
  );
  if (state.support) {
    parts.push(h("p", { className: "tivra-below " + (state.support.ok ? "tivra-ok" : "tivra-err") }, state.support.text));
  }
  return h("section", { className: "tivra-card", id: "card-doctor" }, h("h2", null, "Doctor"), parts);
}

function uninstallCard() {
  const parts = [
    h(
      "p",
      { className: "tivra-muted" },
      "Remove Tivra from this " + COMPUTER + ": unpair your phone, stop the background bridge, and delete everything Tivra set up. Your notes folder (",
      mono("~/.tivra-bridge"),
      ") is left in place. You can also do this from the ",
      h("b", null, "Tivra"),
      " menu in the menu bar.",
    ),
  ];
  if (state.confirmOpen) {
    parts.push(
      h(
        "div",
        { className: "tivra-card tivra-confirm", id: "uninstall-confirm" },
        h(
          "p",
          { className: "tivra-warn tivra-no-top" },
          "Uninstall Tivra from this " + COMPUTER + "? This unpairs your phone, removes the background bridge, and deletes everything Tivra set up (terminal engine, app data). Your bridge identity folder (",
          mono("~/.tivra-bridge"),
          ") is left in place. After it finishes, drag Tivra from Applications to the Trash.",
        ),
        h(
          "div",
          { className: "tivra-row" },
          h("button", { onClick: uninstall, disabled: state.uninstalling }, state.uninstalling ? "Uninstalling\u2026" : "Yes, uninstall"),
          h("button", { onClick: () => set({ confirmOpen: false }), disabled: state.uninstalling }, "Cancel"),
        ),
      ),
    );
  } else {
    parts.push(
      h("button", { onClick: openConfirm, disabled: state.uninstalling }, state.uninstalling ? "Uninstalling\u2026" : "Uninstall Tivra"),
    );
  }
  const r = state.uninstall;
  if (r) {
    parts.push(
      r.ok
        ? h("p", { className: "tivra-below tivra-ok" }, "Tivra removed. You can drag it from Applications to the Trash.")
        : h("p", { className: "tivra-below tivra-warn" }, "Uninstall finished with some steps needing attention (see below)."),
    );
    parts.push(resultRows(r.steps || []));
    if (state.uninstallRan) {
      parts.push(
        h(
          "p",
          { className: "tivra-below", id: "uninstall-quit" },
          "Tivra has stopped its setup reruns and background tasks and won't reopen itself. Quit it now to finish: ",
          h("b", null, "Tivra \u2192 Quit Tivra"),
          " (Ctrl+Q).",
        ),
      );
    }
    const kept = r.preserved_user_data || [];
    if (kept.length > 0) {
      parts.push(
        h(
          "p",
          { className: "tivra-muted" },
          "Left in place (your data, delete by hand if you want):",
          kept.map((k) => [" ", h("code", { className: "tivra-mono tivra-preserved" }, k)]),
        ),
      );
    }
  }
  return h("section", { className: "tivra-card", id: "card-uninstall" }, h("h2", null, "Uninstall"), parts);
}

function view() {
  return h(
    "main",
    { className: "tivra-shell" },
    header(),
    pairCard(),
    statusCard(),
    claudeCard(),
    keepAwakeCard(),
    keepRunningCard(),
    doctorCard(),
    uninstallCard(),
  );
}

const root = document.getElementById("root");

function render() {
  patchChildren(root, [view()]);
  const log = document.getElementById("install-log");
  if (log) log.scrollTop = log.scrollHeight;
}

// ---------------------------------------------------------------------------
// Actions

async function detectClaude() {
  try {
    set({ claude: await invoke("detect_claude_cli") });
  } catch (_) {
    // The card keeps "Checking your machine…".
  }
}

async function statusRefresh() {
  try {
    set({ status: await invoke("pair_status") });
  } catch (e) {
    set({ pairError: errorText(e) });
  }
}

async function pairingRefresh() {
  set({ pairError: null });
  try {
    set({ payload: await invoke("get_pair_payload") });
    await invoke("start_relay");
    await statusRefresh();
  } catch (e) {
    set({ pairError: errorText(e) });
  }
}

async function roundTrip() {
  set({ verifying: true });
  try {
    set({ verify: await invoke("verify_claude_cli") });
  } catch (e) {
    set({ verify: { ok: false, latency_ms: 0, reply_excerpt: "", error: errorText(e) } });
  }
  set({ verifying: false });
}

function maybeAutoVerify() {
  const c = state.claude;
  if (c && c.found && c.version !== null && c.version !== undefined && !state.verifiedOnce) {
    state.verifiedOnce = true;
    queueMicrotask(roundTrip);
  }
}

async function keepAwakeRead() {
  try {
    const [setting, advice] = await Promise.all([invoke("get_keep_awake_setting"), invoke("power_recommendation")]);
    set({ keepAwake: setting.keep_awake, advice });
  } catch (e) {
    set({ advice: { ok: true, detail: "Couldn't read sleep settings: " + errorText(e) } });
  }
}

async function keepRunningRead() {
  try {
    const r = await invoke("get_keep_alive_setting");
    set({ keepRunning: r.keep_alive, loginItemError: r.login_item_error || null });
  } catch (_) {
    // The switch stays as it was.
  }
}

async function sendImessage() {
  try {
    await invoke("send_imessage_pair_link", { url: state.payload.url });
  } catch (e) {
    set({ pairError: "Couldn't send via Messages: " + errorText(e) });
  }
}

async function emailLink() {
  const subject = encodeURIComponent("Tivra pairing link");
  const body = encodeURIComponent("Tap this link on your phone to pair Tivra:\n\n" + state.payload.url + "\n");
  const url = "mailto:" + encodeURIComponent(PAIR_MAIL_TO).replace(/%40/g, "@") + "?subject=" + subject + "&body=" + body;
  try {
    await bridge.openUrl(url);
  } catch (e) {
    set({ pairError: "Couldn't open mail app: " + errorText(e) });
  }
}

function copyWithSelection(text) {
  const area = document.createElement("textarea");
  area.value = text;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  const ok = document.execCommand("copy");
  document.body.removeChild(area);
  if (!ok) throw new Error("copy refused");
}

let copyTimer = null;
async function copyUrl() {
  const url = state.payload.url;
  let copied = false;
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(url);
    } else {
      copyWithSelection(url);
    }
    copied = true;
  } catch (_) {
    try {
      copyWithSelection(url);
      copied = true;
    } catch (_) {
      copied = false;
    }
  }
  set({ copyLabel: copied ? "copied" : "failed" });
  clearTimeout(copyTimer);
  copyTimer = setTimeout(() => set({ copyLabel: "idle" }), 2000);
}

async function unpair() {
  try {
    await invoke("reset_pairing");
    set({ payload: null });
    await pairingRefresh();
  } catch (e) {
    set({ pairError: errorText(e) });
  }
}

async function installClaude() {
  set({ installing: true, installLog: [], install: null });
  try {
    const r = await invoke("install_claude_cli");
    set({ install: r });
    if (r.ok) {
      set({ verifiedOnce: false });
      await detectClaude();
    }
  } catch (e) {
    set({ install: { ok: false, installed_path: null, error: errorText(e) } });
  }
  set({ installing: false });
}

async function toggleKeepAwake(on) {
  set({ keepAwakeBusy: true });
  try {
    const r = await invoke("set_keep_awake", { enabled: on });
    set({ keepAwake: r.keep_awake });
    set({ advice: await invoke("power_recommendation") });
  } catch (e) {
    set({ advice: { ok: false, detail: "Couldn't change the setting: " + errorText(e) } });
  }
  set({ keepAwakeBusy: false });
}

async function toggleKeepRunning(on) {
  set({ keepRunningBusy: true });
  try {
    const r = await invoke("set_keep_alive", { enabled: on });
    set({ keepRunning: r.keep_alive, loginItemError: r.login_item_error || null });
  } catch (_) {
    await keepRunningRead();
  }
  set({ keepRunningBusy: false });
}

async function runDoctor() {
  if (doctorInFlight) return;
  doctorInFlight = true;
  set({ doctorRunning: true });
  try {
    set({ doctor: await invoke("doctor") });
  } catch (e) {
    set({ doctor: { all_ok: false, checks: [{ name: "doctor", ok: false, detail: errorText(e) }] } });
  }
  doctorInFlight = false;
  set({ doctorRunning: false });
}

async function sendSupport() {
  set({ supportSending: true, support: null });
  try {
    const text = await invoke("send_support_report");
    set({ support: { ok: true, text: String(text) } });
  } catch (e) {
    set({ support: { ok: false, text: "Couldn't send to support: " + errorText(e) } });
  }
  set({ supportSending: false });
}

function openConfirm() {
  if (state.uninstalling) return;
  set({ uninstall: null, confirmOpen: true });
}

async function uninstall() {
  set({ confirmOpen: false, uninstalling: true, uninstall: null });
  try {
    const report = await invoke("uninstall_tivra");
    set({ uninstall: report, uninstallRan: true });
  } catch (e) {
    set({
      uninstall: { ok: false, steps: [{ name: "uninstall", ok: false, detail: errorText(e) }], preserved_user_data: [] },
    });
  }
  set({ uninstalling: false });
}

// ---------------------------------------------------------------------------
// Start

const unlisten = [];
let pollTimer = null;

function start() {
  render();
  if (bridge) {
    unlisten.push(bridge.listen("menu://uninstall", () => openConfirm()));
    unlisten.push(
      bridge.listen("claude-install-log", (line) => set({ installLog: state.installLog.concat([String(line)]) })),
    );
  }
  detectClaude();
  pairingRefresh();
  runDoctor();
  keepAwakeRead();
  keepRunningRead();
  pollTimer = setInterval(statusRefresh, 2000);
  if (bridge && bridge.ready) bridge.ready();
}

window.addEventListener("pagehide", () => {
  clearInterval(pollTimer);
  for (const off of unlisten) off();
});

start();
