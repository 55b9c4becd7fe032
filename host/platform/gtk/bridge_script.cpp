#include "host.hpp"

namespace mz::gtk {

namespace {

// Runs at document start in the top frame of the program's own pages only. The message handler
// is captured before any page script runs, and every message carries the per-page token, so a
// frame of another origin cannot speak for the page.
constexpr const char* kScript = R"JS((() => {
  if (window.__MZ_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mzBridge;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = __TOKEN__;
  const handlers = new Map();
  const ipc = {
    label: __LABEL__,
    serviceOrigin: __ORIGIN__,
    handlers,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        let text;
        try {
          text = JSON.stringify({ token, cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
          reject(`invalid args \`args\` for command \`${String(cmd)}\`: ${e && e.message ? e.message : e}`);
          return;
        }
        post(text).then((answer) => {
          const m = JSON.parse(answer);
          if (m.ok) resolve(m.value); else reject(m.error);
        }, (e) => reject(String(e && e.message ? e.message : e)));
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

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

std::string literal(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string bridgeScript(const std::string& label, const std::string& token, const std::string& serviceOrigin) {
  std::string s = kScript;
  replaceAll(s, "__TOKEN__", literal(token));
  replaceAll(s, "__LABEL__", literal(label));
  replaceAll(s, "__ORIGIN__", literal(serviceOrigin));
  return s;
}

}  // namespace mz::gtk
