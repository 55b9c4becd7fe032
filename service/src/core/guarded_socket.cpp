#include "core/guarded_socket.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace mz::svc {

namespace {
const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}
}  // namespace

void GuardedSocket::State::sendContinue() {
  static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  asio::error_code ec;
  asio::write(sock, asio::buffer(kContinue, sizeof kContinue - 1), ec);
}

void GuardedSocket::State::refuse(const RequestGate::Outcome& why, std::function<void()> done) {
  nlohmann::json env = {{"code", why.refuse}, {"msg", why.message}, {"data", nullptr}};
  std::string body = env.dump();
  std::string extra = corsHeaders ? corsHeaders(gate.origin()) : std::string();
  std::string reply = "HTTP/1.1 " + std::to_string(why.refuse) + " " + reasonPhrase(why.refuse) +
                      "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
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
