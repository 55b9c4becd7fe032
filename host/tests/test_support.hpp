// Helpers shared by the host core tests: a temporary folder, scoped environment variables, a
// recording platform and a synchronous way to call the registry.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mz/bridge.hpp"
#include "mz/platform.hpp"

namespace mz::test {

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder, so `path_` gets the
  // real name. A failure throws from the constructor.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mz-core-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are added back first so that a folder a test made unreadable or unwritable
    // can still be removed. Errors go to `ec` so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The earlier value is kept so the destructor can restore it. An empty `old_` means the
    // variable was unset and is unset again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // Copies would restore the variable twice, in an order no one chose.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// Every file below `root`, relative, sorted.
inline std::vector<std::string> listTree(const std::filesystem::path& root) {
  std::vector<std::string> out;
  // A missing root gives an empty list. Folders are listed too, marked by a trailing "/", and
  // sorting makes the result comparable regardless of directory order.
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out.push_back(std::filesystem::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Calls the registry and waits for the answer (handlers of the core answer before returning).
inline std::optional<Outcome> call(const CommandRegistry& registry, const std::string& name, const Json& args,
                                   const CallContext& ctx = {"main", true}) {
  // `answers` counts callback runs. A handler that replies after dispatch returns leaves `result`
  // empty, and a second reply overwrites the first and fails the expectation.
  std::optional<Outcome> result;
  int answers = 0;
  registry.dispatch(name, args, ctx, [&](Outcome o) {
    ++answers;
    result = std::move(o);
  });
  EXPECT_LE(answers, 1) << name << " answered more than once";
  return result;
}

// A Platform fake that records each call in its public fields. Tests set `openerError`,
// `focusError`, `openWindows`, `secretServiceUp` and `slowStore` to shape the answers.
class RecordingPlatform : public Platform {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> openerError;
  std::vector<std::string> focusRequests;
  std::vector<std::string> openWindows;
  std::string focusError;
  struct Created {
    std::string label, url, title;
  };
  std::vector<Created> created;
  int restarts = 0;
  std::map<std::string, std::string> secrets;
  bool secretServiceUp = true;

  std::optional<std::string> launchOpener(const std::string& target) override {
    // With `openerError` set, the target is not recorded and the error is returned.
    if (openerError) return openerError;
    opened.push_back(target);
    return std::nullopt;
  }
  // Every request is recorded first. A non-empty `focusError` fails with that text; otherwise the
  // result is true only for labels in `openWindows`.
  bool focusWindow(const std::string& label, std::string& error) override {
    focusRequests.push_back(label);
    if (!focusError.empty()) {
      error = focusError;
      return false;
    }
    return std::find(openWindows.begin(), openWindows.end(), label) != openWindows.end();
  }
  // The label is added to `openWindows` so that later focus requests for it succeed, and the reply
  // comes at once.
  void createBrowserWindow(const std::string& label, const std::string& url, const std::string& title,
                           Reply reply) override {
    created.push_back({label, url, title});
    openWindows.push_back(label);
    reply(Outcome::success(nullptr));
  }
  void restart() override { ++restarts; }

  // The store answers at once, or, with `slowStore`, only when release() is called (a keyring
  // waiting for its password).
  bool slowStore = false;
  std::vector<std::function<void()>> held;
  // `held` is moved out before running, so a task that queues more work adds to a fresh list for
  // the next release instead of growing the vector being iterated.
  void release() {
    auto now = std::move(held);
    held.clear();
    for (auto& f : now) f();
  }
  void answer(Reply reply, std::function<Outcome()> work) {
    auto run = [this, reply = std::move(reply), work = std::move(work)] {
      // `secretServiceUp` is read when the work runs, not when it is queued, so a test can take
      // the service down between a request and `release()`.
      reply(secretServiceUp ? work() : Outcome::failure("系统凭据服务不可用"));
    };
    if (slowStore) {
      held.push_back(std::move(run));
    } else {
      run();
    }
  }
  void storeSecret(const std::string& entry, const std::string& secret, Reply reply) override {
    answer(std::move(reply), [this, entry, secret] {
      secrets[entry] = secret;
      return Outcome::success(true);
    });
  }
  void readSecret(const std::string& entry, Reply reply) override {
    answer(std::move(reply), [this, entry] {
      auto it = secrets.find(entry);
      // A missing entry answers success with null rather than a failure.
      return Outcome::success(it == secrets.end() ? Json(nullptr) : Json(it->second));
    });
  }
  void removeSecret(const std::string& entry, Reply reply) override {
    answer(std::move(reply), [this, entry] {
      secrets.erase(entry);
      return Outcome::success(true);
    });
  }
};

}  // namespace mz::test
