// The HTTP side of mz-service: RESTinio on a thread pool, "/api" envelope routing, the notice
// WebSocket, CORS, static files for browser mode, uploads and update files.
#pragma once

#include <memory>
#include <string>

#include "app.hpp"

namespace mz::svc {

class Server {
 public:
  explicit Server(Settings settings);
  ~Server();

  // Binds and starts serving; throws std::exception when the address cannot be bound.
  void start();
  // Stops accepting, closes connections and waits for the worker threads.
  void stop();

  int port() const;
  std::string address() const;  // "http://HOST:PORT"
  App& app();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mz::svc
