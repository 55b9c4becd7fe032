// A TCP stream socket for RESTinio that passes every byte it reads through a RequestGate first:
// a request the gate refuses (malformed head, head or body over the limits) is answered with a
// JSON envelope before any of its body is buffered, and a notice socket that sends frames it has
// no use for is closed before RESTinio allocates them. RESTinio on its own would drop such a
// connection without a reply, or allocate whatever a frame header claims.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/request_gate.hpp"

namespace mz::svc {

class GuardedSocket {
 public:
  using socket_t = asio::ip::tcp::socket;
  using executor_type = socket_t::executor_type;

  // Shared by every connection of the process (set once at start, before any connection).
  static inline GateLimits limits;
  static inline BodyBudget budget;
  // Extra header lines (each ending in \r\n) for a refusal, given the request's Origin.
  static inline std::function<std::string(std::string_view origin)> corsHeaders;

  explicit GuardedSocket(asio::io_context& io) : io_(&io), st_(std::make_unique<State>(io)) {}
  // RESTinio moves the accepted socket out of its pool and accepts the next connection into the
  // moved-from object, so that object gets a fresh socket (as a moved-from asio socket would be).
  GuardedSocket(GuardedSocket&& o) noexcept : io_(o.io_), st_(std::move(o.st_)) {
    o.st_ = std::make_unique<State>(*o.io_);
  }
  GuardedSocket& operator=(GuardedSocket&& o) noexcept {
    if (this != &o) {
      io_ = o.io_;
      st_ = std::move(o.st_);
      o.st_ = std::make_unique<State>(*o.io_);
    }
    return *this;
  }

  socket_t& lowest_layer() { return st_->sock; }
  const socket_t& lowest_layer() const { return st_->sock; }
  auto get_executor() { return st_->sock.get_executor(); }
  auto remote_endpoint() const { return st_->sock.remote_endpoint(); }
  auto is_open() const { return st_->sock.is_open(); }
  template <typename... A>
  void cancel(A&&... a) {
    st_->sock.cancel(std::forward<A>(a)...);
  }
  template <typename... A>
  void shutdown(A&&... a) {
    st_->sock.shutdown(std::forward<A>(a)...);
  }
  template <typename... A>
  void close(A&&... a) {
    st_->sock.close(std::forward<A>(a)...);
  }
  template <typename... A>
  auto async_write_some(A&&... a) {
    return st_->sock.async_write_some(std::forward<A>(a)...);
  }

  template <typename Buffers, typename Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    auto first = *asio::buffer_sequence_begin(buffers);
    char* data = static_cast<char*>(first.data());
    State* st = st_.get();
    auto ex = asio::get_associated_executor(handler, st->sock.get_executor());
    st->sock.async_read_some(
        buffers, asio::bind_executor(ex, [st, data, h = std::forward<Handler>(handler)](
                                             const asio::error_code& ec, std::size_t n) mutable {
          if (!ec && n > 0) {
            auto outcome = st->gate.feed(std::string_view(data, n));
            if (outcome.sendContinue) st->sendContinue();
            if (outcome.drop) {
              h(asio::error::eof, 0);
              return;
            }
            if (outcome.refuse) {
              st->refuse(outcome, [h = std::move(h)]() mutable { h(asio::error::eof, 0); });
              return;
            }
          }
          h(ec, n);
        }));
  }

 private:
  struct State {
    explicit State(asio::io_context& io) : sock(io), gate(limits, &budget) {}
    socket_t sock;
    RequestGate gate;

    // Lets the client send the body now instead of waiting for its own timeout.
    void sendContinue();
    // Answers the refusal with its envelope, drains what the client still sends for a short
    // while (so that closing does not reset the reply away), then calls done.
    void refuse(const RequestGate::Outcome& why, std::function<void()> done);
  };
  asio::io_context* io_;
  std::unique_ptr<State> st_;
};

}  // namespace mz::svc
