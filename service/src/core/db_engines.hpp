// The two engines behind Database (internal to core/db*.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/db.hpp"

namespace mz::svc {

// `walPages` (the writer): set after each commit to the pages the WAL holds; the writer then
// leaves checkpoints to the database's checkpointer unless the WAL grows far past its bound.
std::unique_ptr<Conn> openSqlite(const std::string& file, bool readOnly,
                                 std::atomic<std::int64_t>* walPages = nullptr);

std::unique_ptr<Conn> openPostgres(const std::string& address);
// False when the connection has dropped (it is then not handed out again).
bool postgresHealthy(Conn& c);
// The server-wide channel name for `channel` in this connection's schema, so that databases
// sharing one server (tests run one schema each) do not hear each other.
std::string postgresChannel(Conn& c, const std::string& channel);

class PostgresListener {
 public:
  virtual ~PostgresListener() = default;
};
std::unique_ptr<PostgresListener> startPostgresListener(const std::string& address, const std::string& channel,
                                                        ListenFn fn);

}  // namespace mz::svc
