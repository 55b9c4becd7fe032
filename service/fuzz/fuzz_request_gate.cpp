// Fuzzes the request gate in front of the HTTP parser. Whatever the bytes and however they are
// cut into reads, the gate decides the same; and what it lets through as whole requests, the
// parser behind it (http_parser, as RESTinio drives it) must read without an error, because a
// parser error ends the connection without a reply.
#include <http_parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/request_gate.hpp"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct Result {
  int refuse = 0;
  bool drop = false;
  bool idle = false;
  bool webSocket = false;
};

Result run(std::string_view bytes, std::size_t piece) {
  mz::svc::GateLimits limits;
  limits.maxBody = 4096;  // small limits reach the refusals with small inputs
  limits.maxLine = 256;
  limits.maxHead = 1024;
  limits.maxFields = 16;
  mz::svc::BodyBudget budget;
  budget.limit = 1 << 20;
  Result r;
  {
    mz::svc::RequestGate gate(limits, &budget);
    auto now = std::chrono::steady_clock::time_point{};  // a fixed clock: frames are not timed here
    for (std::size_t pos = 0; pos < bytes.size() && !r.refuse && !r.drop; pos += piece) {
      auto o = gate.feed(bytes.substr(pos, piece), now);
      r.refuse = o.refuse;
      r.drop = o.drop;
    }
    r.idle = gate.idle();
    r.webSocket = gate.webSocket();
  }
  require(budget.used == 0, "the body budget is given back");
  return r;
}

int pauseOnComplete(http_parser* p) {
  http_parser_pause(p, 1);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Result whole = run(bytes, bytes.size() + 1);
  for (std::size_t piece : {1u, 7u}) {
    Result split = run(bytes, piece);
    require(split.refuse == whole.refuse && split.drop == whole.drop, "the reads change the gate's decision");
    if (!whole.refuse && !whole.drop) require(split.idle == whole.idle, "the reads change where requests end");
  }
  if (whole.refuse || whole.drop || !whole.idle || whole.webSocket || bytes.empty()) return 0;

  // Every request passed: the parser reads them one by one, as RESTinio does.
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_message_complete = pauseOnComplete;
  http_parser parser;
  http_parser_init(&parser, HTTP_REQUEST);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto n = http_parser_execute(&parser, &settings, bytes.data() + pos, bytes.size() - pos);
    pos += n;
    auto err = HTTP_PARSER_ERRNO(&parser);
    if (err == HPE_PAUSED) {
      if (parser.upgrade || !http_should_keep_alive(&parser)) break;  // the connection ends here
      http_parser_pause(&parser, 0);
      http_parser_init(&parser, HTTP_REQUEST);
      continue;
    }
    if (err != HPE_OK) {
      std::fprintf(stderr, "parser error %s after %zu bytes\n", http_errno_name(err), pos);
      std::abort();
    }
    if (n == 0) break;
  }
  return 0;
}
