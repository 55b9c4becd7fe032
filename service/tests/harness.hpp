// Test harness: runs the real mz-service binary on an ephemeral loopback port with a temporary
// data folder, and talks to it with libcurl.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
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

class Service {
 public:
  // Starts mz-service with the given extra environment; waits for its first output line.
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

// A temporary folder removed at the end of the scope.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

}  // namespace mzt
