#include "core/request_gate.hpp"

#include <algorithm>

namespace mz::svc {

namespace {

constexpr std::size_t kMaxEmptyLines = 8;    // blank lines tolerated before a request line
constexpr std::size_t kMaxChunkExt = 1024;   // chunk extensions are skipped, but not forever
constexpr std::size_t kMaxTrailer = 8 * 1024;

bool tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lowerTrim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  std::string out(s.substr(b, e - b + 1));
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

bool hasToken(const std::string& lowerList, std::string_view token) {
  std::size_t pos = 0;
  while (pos <= lowerList.size()) {
    auto comma = lowerList.find(',', pos);
    auto item = lowerTrim(std::string_view(lowerList).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (item == token) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

const char* kMalformed = "请求格式不正确";

}  // namespace

RequestGate::Outcome RequestGate::refuse(int status, std::string message) {
  mode_ = Mode::Closed;
  releaseBody();
  Outcome o;
  o.refuse = status;
  o.message = std::move(message);
  return o;
}

RequestGate::Outcome RequestGate::drop() {
  mode_ = Mode::Closed;
  releaseBody();
  Outcome o;
  o.drop = true;
  return o;
}

std::uint64_t GateLimits::bodyLimitFor(std::string_view target) const {
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  for (const auto& [path, limit] : largerBodies)
    if (target == path) return std::max(limit, maxBody);
  return maxBody;
}

std::uint64_t GateLimits::largestBody() const {
  std::uint64_t out = maxBody;
  for (const auto& [path, limit] : largerBodies) out = std::max(out, limit);
  return out;
}

void RequestGate::startRequest() {
  mode_ = Mode::Line;
  line_.clear();
  methodChecked_ = 0;
  headBytes_ = 0;
  fields_ = 0;
  method_.clear();
  origin_.clear();
  haveLength_ = false;
  length_ = 0;
  chunked_ = false;
  expectContinue_ = false;
  upgradeWebSocket_ = false;
  connectionUpgrade_ = false;
  remaining_ = 0;
  bodyTotal_ = 0;
  chunkDigits_ = 0;
  trailerBytes_ = 0;
  chunkSawCr_ = false;
}

bool RequestGate::reserveBody(std::uint64_t bytes) {
  if (!budget_ || bytes == 0) return true;
  auto cur = budget_->used.load();
  do {
    if (cur + bytes > budget_->limit) return false;
  } while (!budget_->used.compare_exchange_weak(cur, cur + bytes));
  reserved_ += bytes;
  return true;
}

void RequestGate::releaseBody() {
  if (budget_ && reserved_) budget_->used.fetch_sub(reserved_);
  reserved_ = 0;
}

RequestGate::Outcome RequestGate::lineDone(std::string_view line) {
  if (mode_ == Mode::Line) {
    if (line.empty()) {
      // Some clients end a body with an extra CRLF; a few of those are harmless.
      if (++fields_ > kMaxEmptyLines) return refuse(400, kMalformed);
      headBytes_ = 0;
      return {};
    }
    fields_ = 0;
    // method SP request-target SP HTTP-version
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == 0 || sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp2 == sp1 + 1)
      return refuse(400, kMalformed);
    auto method = line.substr(0, sp1);
    auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    auto version = line.substr(sp2 + 1);
    for (unsigned char c : method)
      if (!tchar(c)) return refuse(400, kMalformed);
    for (unsigned char c : target)
      if (c <= 0x20 || c == 0x7F) return refuse(400, kMalformed);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(400, kMalformed);
    // The parser behind knows a fixed list of methods and drops anything else without a word;
    // a path (or "*") is the only target form served here.
    static const std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods))
      return refuse(405, "请求方式错误，请稍后重试");
    if (target[0] != '/' && target != "*") return refuse(400, kMalformed);
    method_ = std::string(method);
    bodyLimit_ = limits_.bodyLimitFor(target);
    mode_ = Mode::Fields;
    return {};
  }

  // A header field (or the blank line that ends the head).
  if (line.empty()) return headDone();
  if (line[0] == ' ' || line[0] == '\t') return refuse(400, kMalformed);  // obsolete line folding
  if (++fields_ > limits_.maxFields) return refuse(431, "请求头过大");
  auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return refuse(400, kMalformed);
  auto name = line.substr(0, colon);
  for (unsigned char c : name)
    if (!tchar(c)) return refuse(400, kMalformed);
  auto value = line.substr(colon + 1);
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return refuse(400, kMalformed);

  std::string lname(name);
  for (auto& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lname == "content-length") {
    auto v = trim(value);
    if (v.empty()) return refuse(400, kMalformed);
    std::uint64_t n = 0;
    bool tooLarge = false;
    for (char c : v) {
      if (c < '0' || c > '9') return refuse(400, kMalformed);
      if (n > (UINT64_MAX - 9) / 10) {
        tooLarge = true;
      } else {
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
    }
    if (tooLarge) n = UINT64_MAX;
    if (haveLength_ && n != length_) return refuse(400, kMalformed);
    haveLength_ = true;
    length_ = n;
  } else if (lname == "transfer-encoding") {
    // Only chunked framing is understood; anything else would leave the body's end unknown.
    if (lowerTrim(value) != "chunked" || chunked_) return refuse(400, kMalformed);
    chunked_ = true;
  } else if (lname == "expect") {
    expectContinue_ = lowerTrim(value) == "100-continue";
  } else if (lname == "upgrade") {
    upgradeWebSocket_ = hasToken(lowerTrim(value), "websocket");
  } else if (lname == "connection") {
    connectionUpgrade_ = hasToken(lowerTrim(value), "upgrade");
  } else if (lname == "origin") {
    origin_ = trim(value);
  }
  return {};
}

RequestGate::Outcome RequestGate::headDone() {
  if (chunked_ && haveLength_) return refuse(400, kMalformed);  // the two framings contradict
  if (haveLength_ && length_ > bodyLimit_) return tooLarge();
  Outcome out;
  if (method_ == "GET" && upgradeWebSocket_ && connectionUpgrade_) {
    if (chunked_ || length_ > 0) return refuse(400, kMalformed);
    mode_ = Mode::WebSocket;
    frameHead_.clear();
    framePayloadLeft_ = 0;
    frameTokens_ = limits_.frameBurst;
    frameClock_ = {};
    return out;
  }
  out.sendContinue = expectContinue_ && (chunked_ || length_ > 0);
  if (chunked_) {
    mode_ = Mode::ChunkSize;
    remaining_ = 0;
    chunkDigits_ = 0;
    chunkSawCr_ = false;
    return out;
  }
  if (length_ > 0) {
    if (!reserveBody(length_)) return refuse(503, "服务繁忙，请稍后重试");
    remaining_ = length_;
    mode_ = Mode::Body;
    return out;
  }
  startRequest();
  return out;
}

RequestGate::Outcome RequestGate::chunkSizeDone() {
  chunkSawCr_ = false;
  chunkDigits_ = 0;
  if (remaining_ == 0) {
    mode_ = Mode::Trailer;
    trailerBytes_ = 0;
    return {};
  }
  bodyTotal_ += remaining_;
  if (bodyTotal_ > bodyLimit_) return tooLarge();
  if (!reserveBody(remaining_)) return refuse(503, "服务繁忙，请稍后重试");
  mode_ = Mode::ChunkData;
  return {};
}

RequestGate::Outcome RequestGate::tooLarge() {
  return refuse(413, "请求内容过大，不能超过 " + std::to_string(bodyLimit_ / (1024 * 1024)) + "MB");
}

RequestGate::Outcome RequestGate::frameBytes(std::string_view& in, std::chrono::steady_clock::time_point now) {
  while (!in.empty()) {
    if (framePayloadLeft_ > 0) {
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(framePayloadLeft_, in.size()));
      framePayloadLeft_ -= take;
      in.remove_prefix(take);
      continue;
    }
    frameHead_ += in.front();
    in.remove_prefix(1);
    if (frameHead_.size() < 2) continue;
    auto b0 = static_cast<unsigned char>(frameHead_[0]);
    auto b1 = static_cast<unsigned char>(frameHead_[1]);
    if (b0 & 0x70) return drop();    // no extension was agreed, so no reserved bit may be set
    if (!(b1 & 0x80)) return drop();  // a client masks every frame
    std::uint64_t len = b1 & 0x7F;
    std::size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    // Decided from the first bytes already when the length form alone is over the limit.
    if ((len == 126 && limits_.maxFramePayload < 126) || (len == 127 && limits_.maxFramePayload < 65536))
      return drop();
    if (frameHead_.size() < 2 + extra + 4) continue;
    if (extra) {
      len = 0;
      for (std::size_t i = 0; i < extra; ++i) len = (len << 8) | static_cast<unsigned char>(frameHead_[2 + i]);
    }
    if (len > limits_.maxFramePayload) return drop();
    // A socket that only receives may send a close or a ping now and then, never a stream.
    if (frameClock_ != std::chrono::steady_clock::time_point{}) {
      double secs = std::chrono::duration<double>(now - frameClock_).count();
      frameTokens_ = std::min(limits_.frameBurst, frameTokens_ + std::max(0.0, secs) * limits_.framesPerSecond);
    }
    frameClock_ = now;
    if (frameTokens_ < 1) return drop();
    frameTokens_ -= 1;
    framePayloadLeft_ = len;
    frameHead_.clear();
  }
  return {};
}

RequestGate::Outcome RequestGate::feed(std::string_view in, std::chrono::steady_clock::time_point now) {
  Outcome out;
  while (!in.empty()) {
    switch (mode_) {
      case Mode::Closed:
        return out;

      case Mode::Line:
      case Mode::Fields: {
        auto nl = in.find('\n');
        std::size_t take = nl == std::string_view::npos ? in.size() : nl + 1;
        std::size_t content = line_.size() + take - (nl == std::string_view::npos ? 0 : 1);
        if (mode_ == Mode::Fields && headBytes_ + content > limits_.maxHead) return refuse(431, "请求头过大");
        line_.append(in.data(), take);
        in.remove_prefix(take);
        if (mode_ == Mode::Line) {
          // Refuse what cannot be a method at once (a TLS hello, binary noise) instead of
          // waiting for a line end that may never come. The bytes are judged the same however
          // they were cut into reads.
          std::size_t i = methodChecked_;
          const std::size_t judged = std::min(line_.size(), limits_.maxLine + 2);
          for (; i < judged; ++i) {
            auto c = static_cast<unsigned char>(line_[i]);
            if (c == ' ' || c == '\n') break;
            if (c == '\r') {
              if (i + 1 == line_.size() || line_[i + 1] == '\n') break;  // a line end, or maybe one
              return refuse(400, kMalformed);
            }
            if (!tchar(c)) return refuse(400, kMalformed);
          }
          methodChecked_ = i;
          if (content > limits_.maxLine + 1) return refuse(414, "请求地址过长");
        }
        if (nl == std::string_view::npos) break;
        headBytes_ += line_.size();
        std::string_view line(line_);
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto o = lineDone(line);
        line_.clear();
        methodChecked_ = 0;
        if (o.refuse || o.drop) return o;
        out.sendContinue = out.sendContinue || o.sendContinue;
        break;
      }

      case Mode::Body: {
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
        remaining_ -= take;
        in.remove_prefix(take);
        if (remaining_ == 0) {
          releaseBody();
          startRequest();
        }
        break;
      }

      case Mode::ChunkSize: {
        char c = in.front();
        in.remove_prefix(1);
        if (chunkSawCr_) {
          if (c != '\n') return refuse(400, kMalformed);
        } else if (int d = hexDigit(c); d >= 0) {
          if (++chunkDigits_ > 15) return tooLarge();
          remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(d);
          break;
        } else if (chunkDigits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
          mode_ = Mode::ChunkExt;
          trailerBytes_ = 0;
          break;
        } else if (chunkDigits_ > 0 && c == '\r') {
          chunkSawCr_ = true;
          break;
        } else {
          return refuse(400, kMalformed);  // a size line ends in CR LF, as the parser behind wants
        }
        auto o = chunkSizeDone();
        if (o.refuse) return o;
        break;
      }

      case Mode::ChunkExt: {
        char c = in.front();
        in.remove_prefix(1);
        if (++trailerBytes_ > kMaxChunkExt) return refuse(400, kMalformed);
        if (c == '\r') {
          mode_ = Mode::ChunkSize;  // which wants the LF next
          chunkSawCr_ = true;
        } else if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
          return refuse(400, kMalformed);
        }
        break;
      }

      case Mode::ChunkData: {
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
        remaining_ -= take;
        in.remove_prefix(take);
        if (remaining_ == 0) {
          mode_ = Mode::ChunkDataEnd;
          chunkSawCr_ = false;
        }
        break;
      }

      case Mode::ChunkDataEnd: {
        char c = in.front();
        in.remove_prefix(1);
        if (c == '\r' && !chunkSawCr_) {
          chunkSawCr_ = true;
        } else if (c == '\n' && chunkSawCr_) {
          chunkSawCr_ = false;
          mode_ = Mode::ChunkSize;
        } else {
          return refuse(400, kMalformed);
        }
        break;
      }

      case Mode::Trailer: {
        auto nl = in.find('\n');
        std::size_t take = nl == std::string_view::npos ? in.size() : nl + 1;
        if (trailerBytes_ + line_.size() + take > kMaxTrailer) return refuse(431, "请求头过大");
        line_.append(in.data(), take);
        in.remove_prefix(take);
        if (nl == std::string_view::npos) break;
        trailerBytes_ += line_.size();
        std::string_view line(line_);
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool end = line.empty();
        for (unsigned char c : line)
          if (c != '\t' && (c < 0x20 || c == 0x7F)) return refuse(400, kMalformed);
        line_.clear();
        if (end) {
          releaseBody();
          startRequest();
        }
        break;
      }

      case Mode::WebSocket: {
        auto o = frameBytes(in, now);
        if (o.drop) return o;
        break;
      }
    }
  }
  return out;
}

}  // namespace mz::svc
