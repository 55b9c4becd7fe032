// Test harness: runs the real mz-service binary on an ephemeral loopback port with a temporary
// data folder, and talks to it with libcurl.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace mzt {

using json = nlohmann::json;
using Env = std::map<std::string, std::string>;

struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  json env;                                    // parsed body (null when not JSON)
  const json& data() const { return env.at("data"); }
};

// The engine the service suite runs on. MZ_TEST_ENGINE=postgresql (set by CTest for the "pg:"
// copy of every test) runs each service on its own fresh schema of the PostgreSQL server named
// by MZ_TEST_POSTGRES (started by scripts/run-tests.sh); otherwise each service has its SQLite file.
bool onPostgres();
// A new empty schema on that server; returns the address a service opens it with.
std::string freshPostgresDatabase();

class Service {
 public:
  // Starts mz-service with the given extra environment; waits for its first output line. The key
  // MZ_TEST_DATA_DIR (not passed on) starts it on that data folder instead of a fresh one.
  explicit Service(std::map<std::string, std::string> env = {});
  ~Service();
  Service(const Service&) = delete;

  const std::string& base() const { return base_; }  // "http://127.0.0.1:PORT"
  int port() const { return port_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  bool running();
  void stop();  // SIGTERM and wait; returns when the process has ended

  Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                const std::vector<std::string>& headers = {});
  Reply get(const std::string& apiPath, const std::string& token = "");
  Reply post(const std::string& apiPath, const json& body, const std::string& token = "");
  Reply postRaw(const std::string& apiPath, const std::string& body, const std::string& token = "",
                const std::string& contentType = "application/json");

  // Multipart POST: text fields plus one file part named "file".
  Reply upload(const std::string& apiPath, const std::map<std::string, std::string>& fields,
               const std::string& fileName, const std::string& fileBytes, const std::string& token);

  // Registers an author and returns {token, refreshToken}.
  json registerAuthor(const std::string& phone, const std::string& password = "secret-pass-1");

  int exitStatus() const { return exitStatus_; }
  // A test that kills the service sets this: requests that find no service then answer status 0
  // instead of failing the test.
  std::atomic<bool> unreachableIsExpected{false};
  int pid() const { return pid_; }
  std::string firstLine() const { return firstLine_; }

 private:
  std::filesystem::path dataDir_;
  std::string base_;
  std::string firstLine_;
  int port_ = 0;
  int pid_ = -1;
  int outFd_ = -1;
  int exitStatus_ = -1;
};

// A plain TCP connection to the service for requests that libcurl would not send as they are:
// split writes, broken heads, WebSocket frames. Reads replies with their Content-Length or
// chunked framing.
class RawConn {
 public:
  explicit RawConn(int port);
  ~RawConn();
  RawConn(const RawConn&) = delete;

  // Sends all bytes; false when the peer has closed.
  bool send(std::string_view bytes);
  // The next HTTP reply; nullopt when the connection ends or nothing arrives within timeoutMs.
  struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    json env;  // parsed body (null when not JSON)
  };
  std::optional<HttpReply> reply(int timeoutMs = 10000);
  // Bytes as they arrive, up to `max`, within timeoutMs (for WebSocket frames).
  std::string readSome(std::size_t max, int timeoutMs);
  // True when the peer closes (or resets) within timeoutMs.
  bool closedWithin(int timeoutMs);

 private:
  bool fill(int timeoutMs);
  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// The upgrade request of the notice socket, with the token offered the way the interface offers
// it (as the subprotocol "mz-token.<token>"); an empty origin leaves the Origin field out.
std::string noticeUpgrade(const std::string& token, const std::string& origin = "mz://app",
                          const std::string& extraFields = "");
// A masked client frame.
std::string wsFrame(int opcode, std::string_view payload);

// A DOCX whose word/document.xml is `head`, then `unit` repeated `count` times, then `tail`,
// packed as it is generated (a bomb of hundreds of megabytes never sits in the test's memory).
std::string streamedDocx(const std::string& head, const std::string& unit, std::size_t count, const std::string& tail);

// The service's resident memory in kB: VmRSS and VmHWM (the peak) from /proc/<pid>/status.
struct Memory {
  long rssKb = 0;
  long peakKb = 0;
};
Memory memoryOf(int pid);

// A temporary folder removed at the end of the scope.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

}  // namespace mzt
