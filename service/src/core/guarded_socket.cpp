#include "core/guarded_socket.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace mz::svc {

namespace {
constexpr std::size_t kMaxHead = 64 * 1024;

std::string lowerCopy(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimCopy(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}
}  // namespace

bool GuardedSocket::State::inspect(const char* data, std::size_t n) {
  std::string_view in(data, n);
  while (!in.empty() && mode != Mode::Off) {
    if (mode == Mode::Body) {
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, in.size()));
      remaining -= take;
      in.remove_prefix(take);
      if (remaining == 0) mode = Mode::Head;
      continue;
    }
    // Head: collect until the blank line.
    std::size_t before = head.size();
    std::size_t room = kMaxHead > head.size() ? kMaxHead - head.size() : 0;
    head.append(in.data(), std::min(in.size(), room));
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (head.size() >= kMaxHead) mode = Mode::Off;  // RESTinio's own limits take over
      return false;
    }
    std::size_t consumed = end + 4 - before;
    std::string_view h(head.data(), end);
    std::uint64_t length = 0;
    bool chunked = false, upgrade = false, expect = false;
    origin.clear();
    std::size_t pos = h.find("\r\n");
    while (pos != std::string_view::npos) {
      std::size_t next = h.find("\r\n", pos + 2);
      std::string_view line = h.substr(pos + 2, next == std::string_view::npos ? h.size() - pos - 2 : next - pos - 2);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        auto name = lowerCopy(trimCopy(line.substr(0, colon)));
        auto value = trimCopy(line.substr(colon + 1));
        if (name == "content-length") {
          try {
            length = std::stoull(value);
          } catch (...) {
            mode = Mode::Off;  // malformed: the HTTP parser will refuse it
            return false;
          }
        } else if (name == "transfer-encoding" && lowerCopy(value).find("chunked") != std::string::npos) {
          chunked = true;
        } else if (name == "upgrade") {
          upgrade = true;
        } else if (name == "expect" && lowerCopy(value) == "100-continue") {
          expect = true;
        } else if (name == "origin") {
          origin = value;
        }
      }
      pos = next;
    }
    head.clear();
    in.remove_prefix(std::min(consumed, in.size()));
    if (length > maxBodyBytes.load()) return true;
    if (upgrade || chunked) {
      // WebSocket frames or chunked bodies follow; RESTinio checks the chunked size itself.
      mode = Mode::Off;
      return false;
    }
    if (expect && length > 0) {
      // Let the client send the body now instead of waiting for its own timeout.
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::error_code ec;
      asio::write(sock, asio::buffer(kContinue, sizeof kContinue - 1), ec);
    }
    remaining = length;
    mode = remaining ? Mode::Body : Mode::Head;
  }
  return false;
}

void GuardedSocket::State::refuse(std::function<void()> done) {
  mode = Mode::Off;
  auto limitMb = maxBodyBytes.load() / (1024 * 1024);
  nlohmann::json env = {{"code", 413},
                        {"msg", "请求内容过大，不能超过 " + std::to_string(limitMb) + "MB"},
                        {"data", nullptr}};
  std::string body = env.dump();
  std::string extra = corsHeaders ? corsHeaders(origin) : std::string();
  std::string reply = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json; charset=utf-8\r\n"
                      "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                      extra + "\r\n" + body;
  asio::error_code ec;
  asio::write(sock, asio::buffer(reply), ec);
  sock.shutdown(socket_t::shutdown_send, ec);

  // Read and discard what the client is still sending (up to 5 s), so that closing does not
  // reset the connection before the client has read the reply.
  struct Drain {
    asio::steady_timer timer;
    std::array<char, 64 * 1024> buf{};
    std::function<void()> done;
    bool finished = false;
    explicit Drain(asio::any_io_executor ex) : timer(ex) {}
  };
  auto d = std::make_shared<Drain>(sock.get_executor());
  d->done = std::move(done);
  auto finish = [d] {
    if (d->finished) return;
    d->finished = true;
    d->timer.cancel();
    d->done();
  };
  d->timer.expires_after(std::chrono::seconds(5));
  d->timer.async_wait([this, d, finish](const asio::error_code& e) {
    if (e || d->finished) return;
    asio::error_code ignored;
    sock.cancel(ignored);
  });
  auto loop = std::make_shared<std::function<void()>>();
  *loop = [this, d, finish, loop] {
    sock.async_read_some(asio::buffer(d->buf), [d, finish, loop](const asio::error_code& e, std::size_t) {
      if (e || d->finished) {
        finish();
        *loop = nullptr;  // break the self-reference
        return;
      }
      (*loop)();
    });
  };
  (*loop)();
}

}  // namespace mz::svc
