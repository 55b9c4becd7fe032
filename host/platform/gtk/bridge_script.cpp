#include "host.hpp"

namespace mz::gtk {

namespace {

// The page's half, in the page's own script world: window.__MZ_IPC__. It cannot reach the host
// by itself; every call goes as a DOM event to the channel below, which lives in a script world
// of its own that no page script can enter. Events on this document never reach another
// document, so a frame of any other origin has no way in.
//
// A call is made into text once. Long strings of the arguments (a chapter's record) are not put
// into that text: they travel beside it as they are, so nobody escapes them, parses them or
// copies them more than the crossing itself needs. In the text, such a string stands as
// "\u0000N" (N its place beside the call); a string of the page that itself starts with U+0000
// gets one more in front. The event's detail is one string, which passes between the script
// worlds as it is (an object would be copied on the way):
//   "<id>:<length of the call>,<length of each long string>...:" + call + long strings
// The answer comes back as "<id>:" + the host's answer text.
constexpr const char* kPageScript = R"JS((() => {
  if (window.__MZ_IPC__) return;
  if (location.protocol + '//' + location.host !== __APP_ORIGIN__) return;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const charCodeAt = String.prototype.charCodeAt;
  // Strings this long travel beside the call; past MOST of them the rest stay in its text (the
  // channel takes at most 4,095 beside a call).
  const LONG = 4096;
  const MOST = 4000;
  const pending = new Map();
  let nextId = 1;
  document.addEventListener('mz-bridge:answer', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const colon = indexOf.call(d, ':');
    const p = colon > 0 && pending.get(Number(slice.call(d, 0, colon)));
    if (!p) return;
    pending.delete(Number(slice.call(d, 0, colon)));
    let a;
    try { a = parse(slice.call(d, colon + 1)); } catch (err) { a = null; }
    if (a && a.ok) p.resolve(a.value); else p.reject(a ? a.error : 'invalid bridge answer');
  });
  const handlers = new Map();
  const ipc = {
    label: __LABEL__,
    serviceOrigin: __ORIGIN__,
    handlers,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const long = [];
        let call;
        try {
          call = stringify({ cmd: String(cmd), args: args === undefined ? {} : args }, (key, value) => {
            if (typeof value !== 'string') return value;
            if (value.length >= LONG && long.length < MOST) return '\u0000' + (long.push(value) - 1);
            return charCodeAt.call(value, 0) === 0 ? '\u0000' + value : value;
          });
        } catch (e) {
          reject(`invalid args \`args\` for command \`${String(cmd)}\`: ${e && e.message ? e.message : e}`);
          return;
        }
        const id = nextId++;
        pending.set(id, { resolve, reject });
        let head = id + ':' + call.length;
        let detail = call;
        for (const s of long) { head += ',' + s.length; detail += s; }
        dispatch.call(document, new Custom('mz-bridge:call', { detail: head + ':' + detail }));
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
// It cuts the page's detail into the call and its long strings and posts them as they are.
constexpr const char* kChannelScript = R"JS((() => {
  if (globalThis.__mzChannel) return;
  globalThis.__mzChannel = true;
  if (location.protocol + '//' + location.host !== __APP_ORIGIN__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mzBridge;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const waiting = [];
  const answer = (id, text) => {
    document.dispatchEvent(new CustomEvent('mz-bridge:answer', { detail: id + ':' + text }));
  };
  const send = (id, call, long) => {
    post({ token: globalThis.__mzToken, call, long }).then((text) => answer(id, text), (e) => {
      answer(id, JSON.stringify({ ok: false, error: String(e && e.message ? e.message : e) }));
    });
  };
  globalThis.__mzTokenArrived = () => {
    while (waiting.length) send(...waiting.shift());
  };
  const HEAD = /^([1-9][0-9]{0,14}):([0-9]{1,10}(?:,[0-9]{1,10}){0,4095}):/;
  document.addEventListener('mz-bridge:call', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const m = HEAD.exec(d.length > 65536 ? d.slice(0, 65536) : d);
    if (!m) return;
    const id = Number(m[1]);
    const lengths = m[2].split(',').map(Number);
    let at = m[0].length;
    const pieces = [];
    for (const n of lengths) { pieces.push(d.slice(at, at + n)); at += n; }
    if (at !== d.length) return;
    const call = pieces.shift();
    if (globalThis.__mzToken) send(id, call, pieces); else waiting.push([id, call, pieces]);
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
