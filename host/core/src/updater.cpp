/*
 * Checks an update endpoint for a newer signed build of the running program. It downloads that
 * build into a hidden staging file beside the program, verifies its minisign signature and renames
 * it over the program. Free functions do the network, parsing and file work, and Updater ties them
 * to commands. check fetches and evaluates the manifest on a worker thread and stores the
 * candidate under a numeric rid, and run later looks that rid up to download, install or both.
 * Only one download job exists at a time: later requests join it as subscribers and receive
 * progress events, while worker threads change job state only through post_.
 */
#include "mz/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "mz/commands.hpp"
#include "mz/minisign.hpp"
#include "mz/semver.hpp"
#include "mz/url.hpp"

namespace mz::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPackageLimit = 1ull << 30;  // 1 GiB: no program of ours comes near it
// Event name put on every message send() delivers to a subscriber's channel.
constexpr const char* kChannelEvent = "channel";

// Initialises libcurl once, on the first call, through a function-local static whose
// initialisation C++ makes thread-safe; a failed init is remembered, and every later call returns
// false too.
bool curlReady() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Reads errno, so it must be called right after the failing system call, before anything else can
// change it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The options every request of the updater shares: only http and https, redirects only to https,
// certificates and host names checked (libcurl's defaults, never switched off), and a transfer
// that stalls for a minute fails.
void commonOptions(CURL* curl, const std::string& url) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps libcurl from using signals for its timeouts, as transfers run on detached worker
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "mozhan-writing-updater");
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 as the URL parser serialises it (four decimal parts).
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  // The bound pos <= size lets a trailing dot produce an empty last part, which is then rejected.
  for (std::size_t pos = 0; pos <= host.size();) {
    auto dot = host.find('.', pos);
    auto part = host.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    if (std::stoi(part) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return parts == 4;
}

// Builds {event} or {event, data}; a null data, the default, leaves the data key out, as Finished
// needs.
Json progressMessage(const char* event, Json data = nullptr) {
  Json m = {{"event", event}};
  if (!data.is_null()) m["data"] = std::move(data);
  return m;
}

// Signal 0 sends nothing and only probes: success, or EPERM (the process exists but belongs to
// another user), counts as running, and pid 0 or below is refused because kill would address
// process groups.
bool processRunning(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// For a program at /opt/app/mz the prefix is ".mz.update-"; the leading dot hides staging files
// from plain listings.
std::string stagingPrefix(const fs::path& program) { return "." + program.filename().string() + ".update-"; }

}  // namespace

// Builds the target from uname's machine field, e.g. linux-x86_64, folding amd64 and arm64 into
// x86_64 and aarch64; a failing uname gives linux-unknown.
std::string platformTarget() {
  struct utsname u {};
  std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  if (machine == "amd64") machine = "x86_64";
  if (machine == "arm64") machine = "aarch64";
  return "linux-" + machine;
}

// Returns ok with no update when the offered version is not newer than the running one, even if
// the rest of the manifest is incomplete. Only a newer version needs url and signature, taken from
// platforms[target] when a platforms object exists, else from the top level.
ManifestResult evaluateManifest(std::string_view body, std::string_view currentVersion, std::string_view target) {
  ManifestResult r;
  // Parses without exceptions: malformed JSON yields a discarded value instead of throwing.
  const Json m = Json::parse(body, nullptr, false);
  if (m.is_discarded() || !m.is_object()) {
    r.error = "the updater response is not a JSON object";
    return r;
  }
  auto current = parseSemVer(currentVersion);
  if (!current) {
    r.error = "the running version is not a semantic version";
    return r;
  }
  if (!m.contains("version") || !m["version"].is_string()) {
    r.error = "the `version` field was not set on the updater response";
    return r;
  }
  const std::string versionText = m["version"].get<std::string>();
  auto offered = parseSemVer(versionText);
  if (!offered) {
    r.error = "the `version` field of the updater response is not a semantic version: " + versionText;
    return r;
  }
  r.ok = true;
  // Offered 1.2.0 against running 1.2.0 or 1.3.0 ends here, with ok and no update.
  if (compareSemVer(*offered, *current) <= 0) return r;

  const Json* source = &m;
  // Once platforms is present, a missing or non-object entry for this target is an error; there is
  // no fallback to the top-level fields.
  if (m.contains("platforms")) {
    const Json& platforms = m["platforms"];
    if (!platforms.is_object() || !platforms.contains(std::string(target)) ||
        !platforms[std::string(target)].is_object()) {
      r.ok = false;
      r.error = "the platform `" + std::string(target) + "` was not found on the response `platforms` object";
      return r;
    }
    source = &platforms[std::string(target)];
  }
  // An absent, non-string or empty value all count as missing.
  auto text = [](const Json& o, const char* key) -> std::optional<std::string> {
    if (!o.contains(key) || !o[key].is_string() || o[key].get<std::string>().empty()) return std::nullopt;
    return o[key].get<std::string>();
  };
  auto url = text(*source, "url");
  if (!url) {
    r.ok = false;
    r.error = kUrlMissing;
    return r;
  }
  auto signature = text(*source, "signature");
  if (!signature) {
    r.ok = false;
    r.error = kSignatureMissing;
    return r;
  }
  Candidate c;
  c.currentVersion = std::string(currentVersion);
  c.version = versionText;
  // pub_date and notes are always read from the top level, even when url and signature come from a
  // platform entry; non-string values are dropped without an error.
  if (m.contains("pub_date") && m["pub_date"].is_string()) c.date = m["pub_date"].get<std::string>();
  if (m.contains("notes") && m["notes"].is_string()) c.body = m["notes"].get<std::string>();
  c.url = *url;
  c.signature = *signature;
  // Keeps the whole manifest, which check returns to the caller as rawJson.
  c.raw = m;
  r.update = std::move(c);
  return r;
}

std::optional<std::string> transportError(std::string_view url) {
  auto parsed = parseUrl(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::string(kInsecureTransport);
  if (parsed->scheme == "https") return std::nullopt;
  if (parsed->scheme == "http" && isLoopbackHost(*parsed->host)) return std::nullopt;
  return std::string(kInsecureTransport);
}

// Fetches a small body, the manifest here, after the transport check. The size error is tested
// before the curl error because aborting from the write callback itself surfaces as a libcurl
// write error.
FetchResult fetchText(const std::string& url, std::size_t limit) {
  FetchResult r;
  if (auto refused = transportError(url)) {
    r.error = *refused;
    return r;
  }
  if (!curlReady()) {
    r.error = "无法连接更新服务：网络库未能启动";
    return r;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  struct Sink {
    std::string* body;
    std::size_t limit;
    bool tooLarge = false;
  } sink{&r.body, limit, false};
  commonOptions(curl.get(), url);
  // Unlike the package download, the whole manifest request is capped at 60 seconds.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t n, void* user) -> size_t {
                     auto* s = static_cast<Sink*>(user);
                     // Checked before appending, so the body never exceeds limit; returning fewer
                     // bytes than offered makes libcurl abort the transfer.
                     if (s->body->size() + size * n > s->limit) {
                       s->tooLarge = true;
                       return 0;
                     }
                     s->body->append(data, size * n);
                     return size * n;
                   });
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(curl.get());
  // libcurl reads the header list during the transfer, so it is freed only after curl_easy_perform
  // returns.
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (sink.tooLarge) {
    r.error = "更新清单过大";
  } else if (rc != CURLE_OK) {
    r.error = std::string("无法连接更新服务：") + curl_easy_strerror(rc);
  } else if (status < 200 || status >= 300) {
    r.error = "更新服务返回 HTTP " + std::to_string(status);
  } else {
    r.ok = true;
  }
  return r;
}

// /opt/app/mz with pid 4242 gives /opt/app/.mz.update-4242, in the program's own directory so the
// later rename stays on one filesystem.
fs::path stagingPath(const fs::path& program, long pid) {
  return program.parent_path() / (stagingPrefix(program) + std::to_string(pid));
}

// Removes staging files whose pid suffix names this process or a process no longer running; files
// whose pid is still alive are left for their owner, and directory errors end the scan quietly.
void removeStaleStaging(const fs::path& program) {
  std::error_code ec;
  const std::string prefix = stagingPrefix(program);
  for (fs::directory_iterator it(program.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    char* endp = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &endp, 10);
    // Skips names with characters after the digits, e.g. ".mz.update-12x".
    if (endp == nullptr || *endp != '\0') continue;
    if (pid == static_cast<long>(::getpid()) || !processRunning(pid)) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// Returns nothing only when key and signature parse and the file verifies as Valid; otherwise the
// message starts with kNoPublicKey or kSignatureRefused, with minisign's reason appended in
// full-width parentheses.
std::optional<std::string> verifyPackage(const fs::path& file, const std::string& signature, const std::string& pubkey) {
  std::string why;
  auto key = minisign::parsePublicKey(pubkey, &why);
  if (!key) return std::string(kNoPublicKey);
  auto sig = minisign::parseSignature(signature, &why);
  if (!sig) return std::string(kSignatureRefused) + "（" + why + "）";
  auto verdict = minisign::verifyFile(*key, *sig, file, &why);
  if (!verdict) return std::string(kSignatureRefused) + "（" + why + "）";
  // A verdict that was produced but is not Valid is explained through describe(), not through why.
  if (*verdict != minisign::Verdict::Valid) return std::string(kSignatureRefused) + "（" + minisign::describe(*verdict) + "）";
  return std::nullopt;
}

// Downloads url into this process's staging file and keeps it only if the signature verifies; on
// any failure the file is removed and the error returned. events.started fires once, at the first
// body chunk or after an empty successful body, and events.progress gets each chunk's size.
StageResult downloadVerified(const std::string& url, const std::string& signature, const std::string& pubkey,
                             const fs::path& program, const DownloadEvents& events) {
  StageResult r;
  // Refuse before a byte is fetched: no key, no transport, no signature means no install.
  if (!minisign::parsePublicKey(pubkey)) {
    r.error = kNoPublicKey;
    return r;
  }
  if (auto refused = transportError(url)) {
    r.error = *refused;
    return r;
  }
  if (!curlReady()) {
    r.error = "下载更新包失败：网络库未能启动";
    return r;
  }
  const fs::path staged = stagingPath(program, static_cast<long>(::getpid()));
  ::unlink(staged.c_str());
  // With O_EXCL the open fails if anything reappeared at the name after the unlink; the new file
  // is readable only by its owner.
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    r.error = systemError("无法创建更新文件 " + staged.string());
    return r;
  }
  struct Sink {
    int fd;
    CURL* curl;
    const DownloadEvents* events;
    bool started = false;
    std::uint64_t written = 0;
    std::string error;
  };
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  Sink sink{fd, curl.get(), &events, false, 0, {}};
  // Reports the start once, with the Content-Length when libcurl knows it; used after the transfer
  // for a successful body that had no chunks.
  auto start = [](Sink& s) {
    if (s.started) return;
    s.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (s.events->started) s.events->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  };
  commonOptions(curl.get(), url);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t n, void* user) -> size_t {
                     auto* s = static_cast<Sink*>(user);
                     // Error responses are refused at their first body chunk, so an error page
                     // never lands in the staging file.
                     long status = 0;
                     curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
                     if (status < 200 || status >= 300) {
                       s->error = "下载更新包失败：HTTP " + std::to_string(status);
                       return 0;
                     }
                     if (!s->started) {
                       s->started = true;
                       curl_off_t length = -1;
                       curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                       if (s->events->started)
                         s->events->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
                     }
                     const std::size_t total = size * n;
                     // Counted over all chunks: once a chunk would push the total past 1 GiB, the
                     // transfer is aborted.
                     if (s->written + total > kPackageLimit) {
                       s->error = "下载更新包失败：文件过大";
                       return 0;
                     }
                     std::size_t done = 0;
                     // write may store only part of a chunk or be interrupted, so it loops until
                     // the whole chunk is written and libcurl can be told all of it was taken.
                     while (done < total) {
                       const ssize_t w = ::write(s->fd, data + done, total - done);
                       if (w < 0) {
                         if (errno == EINTR) continue;
                         s->error = std::string("写入更新文件失败: ") + std::strerror(errno);
                         return 0;
                       }
                       done += static_cast<std::size_t>(w);
                     }
                     s->written += total;
                     if (s->events->progress) s->events->progress(total);
                     return total;
                   });
  const CURLcode rc = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // A non-2xx response with no body never reaches the write callback, so the status is checked
  // again here.
  bool ok = rc == CURLE_OK && status >= 200 && status < 300;
  // An error set by the write callback is kept in preference to libcurl's generic write error.
  if (!ok && sink.error.empty()) {
    sink.error = rc != CURLE_OK ? std::string("下载更新包失败：") + curl_easy_strerror(rc)
                                : "下载更新包失败：HTTP " + std::to_string(status);
  }
  if (ok) start(sink);  // an empty body still starts
  // The bytes reach the disk before anything is judged or renamed.
  if (ok && ::fsync(fd) != 0) {
    sink.error = systemError("写入更新文件失败");
    ok = false;
  }
  // close runs on every path to release fd; its failure only counts when nothing failed before.
  if (::close(fd) != 0 && ok) {
    sink.error = systemError("写入更新文件失败");
    ok = false;
  }
  if (ok) {
    // The signature is checked against the bytes on disk after fsync, not against what was
    // received.
    if (auto refused = verifyPackage(staged, signature, pubkey)) {
      sink.error = *refused;
      ok = false;
    }
  }
  if (!ok) {
    ::unlink(staged.c_str());
    r.error = sink.error;
    return r;
  }
  r.ok = true;
  r.staged = staged;
  return r;
}

// Gives the staged file the program's permission bits, or 0755 when the program cannot be stat'ed,
// then renames it over the program. A failed rename deletes the staged file, so a new download is
// needed.
std::optional<std::string> installStaged(const fs::path& staged, const fs::path& program) {
  struct stat st {};
  const mode_t mode = ::stat(program.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  if (::chmod(staged.c_str(), mode) != 0) return systemError("安装更新失败");
  // The program is replaced in one step: whoever starts it sees the old file or the new one.
  if (::rename(staged.c_str(), program.c_str()) != 0) {
    std::string error = systemError("安装更新失败");
    ::unlink(staged.c_str());
    return error;
  }
  // Syncing the directory makes the rename itself durable; failing to open or sync it is ignored,
  // since the program is already replaced.
  const int dir = ::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

// Returns a message naming the new version when an in-place install cannot work: a system package,
// an empty or relative program path, an unwritable directory or a missing program file.
std::optional<std::string> installBlocker(const fs::path& program, bool systemPackage, std::string_view version) {
  const std::string head = "发现新版本 " + std::string(version) + "：";
  if (systemPackage) return head + "本程序由系统软件包安装，请通过系统的软件包管理器更新";
  if (program.empty() || !program.is_absolute()) return head + "无法确定程序文件的位置，不能自动更新";
  if (::access(program.parent_path().c_str(), W_OK) != 0 || ::access(program.c_str(), F_OK) != 0)
    return head + "程序所在的目录不可写（由系统软件包安装），请通过系统的软件包管理器更新";
  return std::nullopt;
}

// ---- the facility ------------------------------------------------------------------------------

Updater::Updater(Settings settings, Post post, EventRouter::Deliver deliver)
    : settings_(std::move(settings)), post_(std::move(post)), deliver_(std::move(deliver)) {}

// Runs the fetch and all checks on a detached thread that holds a shared_ptr, so the Updater
// outlives it, and hands the reply back through post_. A null result means no newer version;
// otherwise the candidate is stored under a fresh rid tied to the caller's window label.
void Updater::check(const CallContext& ctx, Reply reply) {
  auto self = shared_from_this();
  std::thread([self, window = ctx.label, reply = std::move(reply)]() mutable {
    const Settings& s = self->settings_;
    Outcome outcome;
    if (s.endpoint.empty()) {
      outcome = Outcome::failure("没有配置更新地址");
    } else {
      FetchResult fetched = fetchText(s.endpoint);
      if (!fetched.ok) {
        outcome = Outcome::failure(fetched.error);
      } else {
        ManifestResult m = evaluateManifest(fetched.body, s.currentVersion, s.target);
        if (!m.ok) {
          outcome = Outcome::failure(m.error);
        } else if (!m.update) {
          outcome = Outcome::success(nullptr);
        } else if (auto blocked = installBlocker(s.program, s.systemPackage, m.update->version)) {
          outcome = Outcome::failure(*blocked);
        } else if (!minisign::parsePublicKey(s.pubkey)) {
          outcome = Outcome::failure(kNoPublicKey);
        } else if (auto refused = transportError(m.update->url)) {
          outcome = Outcome::failure(*refused);
        } else {
          const Candidate& c = *m.update;
          std::uint64_t rid;
          {
            std::lock_guard lock(self->mutex_);
            rid = self->nextRid_++;
            self->resources_[rid] = {window, c};
            while (self->resources_.size() > 32) self->resources_.erase(self->resources_.begin());
          }
          outcome = Outcome::success(Json{{"rid", rid},
                                          {"currentVersion", c.currentVersion},
                                          {"version", c.version},
                                          {"date", c.date.empty() ? Json(nullptr) : Json(c.date)},
                                          {"body", c.body.empty() ? Json(nullptr) : Json(c.body)},
                                          {"rawJson", c.raw}});
        }
      }
    }
    self->post_([reply = std::move(reply), outcome = std::move(outcome)] { reply(outcome); });
  }).detach();
}

// Wraps message as a channel event for the subscriber's window; a subscriber without an onEvent
// channel, or an Updater without a deliver callback, gets nothing.
void Updater::send(const Subscriber& s, const Json& message) {
  if (!s.channel || !deliver_) return;
  deliver_(Delivery{s.window, Json{{"id", *s.channel}, {"event", kChannelEvent}, {"payload", message}, {"source", s.window}}});
}

void Updater::broadcast(const Json& message) {
  if (!job_) return;
  for (const auto& s : job_->subscribers) send(s, message);
}

// Serves a rid that check issued to the same window label. Install never downloads: it installs a
// staged file of that version, or succeeds if that version is already installed.
void Updater::run(Mode mode, std::uint64_t rid, std::optional<std::int64_t> channel, const CallContext& ctx,
                  Reply reply) {
  Candidate candidate;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end() || it->second.first != ctx.label) {
      reply(Outcome::failure("更新信息已失效，请重新检查更新"));
      return;
    }
    candidate = it->second.second;
  }
  Subscriber sub{ctx.label, channel, std::move(reply), mode};

  if (mode == Mode::Install) {
    // Only a staged file of exactly the requested version is installed.
    if (stagedVersion_ == candidate.version && !staged_.empty()) {
      if (auto error = installStaged(staged_, settings_.program)) {
        sub.reply(Outcome::failure(*error));
        return;
      }
      installedVersion_ = stagedVersion_;
      stagedVersion_.clear();
      staged_.clear();
      sub.reply(Outcome::success());
    } else if (installedVersion_ == candidate.version) {
      sub.reply(Outcome::success());
    } else {
      sub.reply(Outcome::failure("更新包尚未下载，请先下载"));
    }
    return;
  }

  // A job under way: this request joins it and hears where it stands.
  if (job_) {
    // A late joiner gets the job's totals so far, replayed as one Started, one summed Progress
    // and, if reached, Finished.
    if (job_->started) {
      send(sub, progressMessage("Started", Json{{"contentLength", job_->contentLength ? Json(*job_->contentLength) : Json(nullptr)}}));
      if (job_->downloaded > 0) send(sub, progressMessage("Progress", Json{{"chunkLength", job_->downloaded}}));
      if (job_->finished) send(sub, progressMessage("Finished"));
    }
    job_->subscribers.push_back(std::move(sub));
    return;
  }
  // This version is already in place (another window's job): nothing to fetch again.
  const bool done = installedVersion_ == candidate.version || (mode == Mode::Download && stagedVersion_ == candidate.version);
  if (done) {
    send(sub, progressMessage("Started", Json{{"contentLength", nullptr}}));
    send(sub, progressMessage("Finished"));
    sub.reply(Outcome::success());
    return;
  }
  // job_ is set before the thread starts, so requests arriving during the download join this job.
  job_ = std::make_unique<Job>();
  job_->version = candidate.version;
  job_->subscribers.push_back(std::move(sub));
  startJob(candidate, mode);
}

// On a detached thread, clears stale staging files, downloads and verifies, then posts the result
// to finishJob. Progress callbacks run on this thread; they only add bytes to pending, which this
// thread alone touches, and post the totals.
void Updater::startJob(const Candidate& candidate, Mode mode) {
  auto self = shared_from_this();
  std::thread([self, candidate, mode] {
    removeStaleStaging(self->settings_.program);
    // Progress is gathered and handed to the event loop at most every 50 ms.
    struct Pending {
      std::uint64_t bytes = 0;
      // last starts at the clock's epoch, so the first chunk is normally flushed at once.
      std::chrono::steady_clock::time_point last{};
    };
    auto pending = std::make_shared<Pending>();
    auto flush = [self, pending] {
      if (pending->bytes == 0) return;
      const std::uint64_t bytes = pending->bytes;
      pending->bytes = 0;
      self->post_([self, bytes] {
        // The job may already be finished and gone when this posted work runs.
        if (!self->job_) return;
        self->job_->downloaded += bytes;
        self->broadcast(progressMessage("Progress", Json{{"chunkLength", bytes}}));
      });
    };
    DownloadEvents events;
    events.started = [self](std::optional<std::uint64_t> length) {
      self->post_([self, length] {
        if (!self->job_) return;
        self->job_->started = true;
        self->job_->contentLength = length;
        self->broadcast(progressMessage("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}}));
      });
    };
    events.progress = [pending, flush](std::uint64_t chunk) {
      pending->bytes += chunk;
      const auto now = std::chrono::steady_clock::now();
      if (now - pending->last >= std::chrono::milliseconds(50)) {
        pending->last = now;
        flush();
      }
    };
    StageResult staged = downloadVerified(candidate.url, candidate.signature, self->settings_.pubkey,
                                          self->settings_.program, events);
    // Pushes bytes held back by the 50 ms throttle, such as the last chunks, before the result is
    // posted.
    flush();
    self->post_([self, staged, mode] {
      // Finished is broadcast only on success; failures reach subscribers only through their
      // replies.
      if (staged.ok && self->job_) {
        self->job_->finished = true;
        self->broadcast(progressMessage("Finished"));
      }
      self->finishJob(staged.ok, staged.error, staged.staged, mode);
    });
  }).detach();
}

// Takes the job out of job_, then installs at once when any subscriber asked for
// DownloadAndInstall, else records the staged file and version for a later Install. Every
// subscriber receives the same outcome.
void Updater::finishJob(bool ok, const std::string& error, const fs::path& staged, Mode) {
  if (!job_) return;
  // job_ is cleared before the replies run, so a request made from a reply starts a fresh job.
  std::unique_ptr<Job> job = std::move(job_);
  bool install = false;
  for (const auto& s : job->subscribers) install = install || s.mode == Mode::DownloadAndInstall;
  std::string failure = error;
  if (ok && install) {
    if (auto e = installStaged(staged, settings_.program)) {
      ok = false;
      failure = *e;
    } else {
      installedVersion_ = job->version;
    }
  } else if (ok) {
    stagedVersion_ = job->version;
    staged_ = staged;
  }
  for (auto& s : job->subscribers) s.reply(ok ? Outcome::success() : Outcome::failure(failure));
}

// The commands hold only a weak_ptr, so the registry does not keep the Updater alive; once it is
// gone, calls return without replying.
void Updater::registerFacility(const std::shared_ptr<Updater>& updater, CommandRegistry& registry) {
  std::weak_ptr<Updater> weak = updater;
  registry.addFacility("plugin:updater|check", [weak](const Json&, const CallContext& ctx, Reply reply) {
    if (auto u = weak.lock()) u->check(ctx, std::move(reply));
  });
  auto job = [weak](const char* name, Mode mode) {
    return [weak, name, mode](const Json& args, const CallContext& ctx, Reply reply) {
      auto u = weak.lock();
      if (!u) return;
      ArgReader a(args, name);
      const std::uint64_t rid = a.uint64("rid");
      std::optional<std::int64_t> channel;
      // onEvent is read only for the downloading modes; a channel id must be negative, and 0 or
      // above throws InvalidArgs.
      if (mode != Mode::Install) {
        channel = a.optInt64("onEvent");
        if (channel && *channel >= 0)
          throw InvalidArgs(name, "onEvent", "a channel id is a negative integer");
      }
      u->run(mode, rid, channel, ctx, std::move(reply));
    };
  };
  registry.addFacility("plugin:updater|download_and_install", job("plugin:updater|download_and_install", Mode::DownloadAndInstall));
  registry.addFacility("plugin:updater|download", job("plugin:updater|download", Mode::Download));
  registry.addFacility("plugin:updater|install", job("plugin:updater|install", Mode::Install));
}

}  // namespace mz::updater
