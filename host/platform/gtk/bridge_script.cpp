#include "host.hpp"

namespace mz::gtk {

namespace {

// The page's half, in the page's own script world: window.__MZ_IPC__. It cannot reach the host
// by itself; every call goes as a DOM event to the channel below, which lives in a script world
// of its own that no page script can enter. Events on this document never reach another
// document, so a frame of any other origin has no way in.
constexpr const char* kPageScript = R"JS((() => {
  if (window.__MZ_IPC__) return;
  if (location.protocol + '//' + location.host !== __APP_ORIGIN__) return;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const pending = new Map();
  let nextId = 1;
  document.addEventListener('mz-bridge:answer', (e) => {
    let m;
    try { m = parse(e.detail); } catch (err) { return; }
    const p = m && pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    const a = m.answer;
    if (a && a.ok) p.resolve(a.value); else p.reject(a ? a.error : 'invalid bridge answer');
  });
  const handlers = new Map();
  const ipc = {
    label: __LABEL__,
    serviceOrigin: __ORIGIN__,
    handlers,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        let call;
        try {
          call = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
          reject(`invalid args \`args\` for command \`${String(cmd)}\`: ${e && e.message ? e.message : e}`);
          return;
        }
        const id = nextId++;
        pending.set(id, { resolve, reject });
        dispatch.call(document, new Custom('mz-bridge:call', { detail: stringify({ id, call }) }));
      });
    },
    deliver(message) {
      const handler = handlers.get(message.id);
      if (handler) handler(message);
    },
  };
  Object.defineProperty(window, "__MZ_IPC__", { value: ipc, writable: false, configurable: false, enumerable: false });
})();
)JS";

// The channel's half, in the bridge's own script world of the top frame: the only place that
// can post to the host's message handler. It sends each call with the token the host gave this
// document after it committed (held back until the token is there) and hands the answer back.
constexpr const char* kChannelScript = R"JS((() => {
  if (globalThis.__mzChannel) return;
  globalThis.__mzChannel = true;
  if (location.protocol + '//' + location.host !== __APP_ORIGIN__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mzBridge;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const waiting = [];
  const answer = (id, text) => {
    document.dispatchEvent(new CustomEvent('mz-bridge:answer', { detail: '{"id":' + id + ',"answer":' + text + '}' }));
  };
  const send = (id, call) => {
    post({ token: globalThis.__mzToken, call }).then((text) => answer(id, text), (e) => {
      answer(id, JSON.stringify({ ok: false, error: String(e && e.message ? e.message : e) }));
    });
  };
  globalThis.__mzTokenArrived = () => {
    while (waiting.length) send(...waiting.shift());
  };
  document.addEventListener('mz-bridge:call', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (err) { return; }
    if (!m || typeof m.id !== 'number' || typeof m.call !== 'string') return;
    if (globalThis.__mzToken) send(m.id, m.call); else waiting.push([m.id, m.call]);
  });
})();
)JS";

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

std::string literal(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string bridgePageScript(const std::string& label, const std::string& serviceOrigin, const std::string& appOrigin) {
  std::string s = kPageScript;
  replaceAll(s, "__LABEL__", literal(label));
  replaceAll(s, "__ORIGIN__", literal(serviceOrigin));
  replaceAll(s, "__APP_ORIGIN__", literal(appOrigin));
  return s;
}

std::string bridgeChannelScript(const std::string& appOrigin) {
  std::string s = kChannelScript;
  replaceAll(s, "__APP_ORIGIN__", literal(appOrigin));
  return s;
}

std::string bridgeTokenScript(const std::string& token) {
  return "globalThis.__mzToken = " + literal(token) + "; globalThis.__mzTokenArrived && globalThis.__mzTokenArrived();";
}

}  // namespace mz::gtk
