// The gate in front of RESTinio's HTTP parser: it reads every byte a client sends, checks the
// framing of each request (request line, header fields, Content-Length, chunked bodies) and of
// the notice socket's WebSocket frames, and decides before anything is buffered whether the
// request may pass. RESTinio on its own drops a connection without a reply on most of these
// faults, and allocates whatever a frame header claims.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mz::svc {

struct GateLimits {
  std::uint64_t maxBody = 20ull * 1024 * 1024;  // one request body
  // Paths whose bodies may be larger (the book upload of the breakdown): path -> limit.
  std::vector<std::pair<std::string, std::uint64_t>> largerBodies;
  // The body limit of a request target (its query is ignored).
  std::uint64_t bodyLimitFor(std::string_view target) const;
  // The largest body any path may send.
  std::uint64_t largestBody() const;
  std::size_t maxLine = 8 * 1024;               // request line
  std::size_t maxHead = 32 * 1024;              // request line and header fields together
  std::size_t maxFields = 100;
  std::size_t maxFramePayload = 125;  // the notice socket only receives close and ping frames
  double frameBurst = 16;             // frames a socket may send at once...
  double framesPerSecond = 0.5;       // ...and how fast that allowance comes back
};

// Bytes of request bodies that are being received at a time, over every connection.
struct BodyBudget {
  std::atomic<std::uint64_t> used{0};
  std::uint64_t limit = 256ull * 1024 * 1024;
};

class RequestGate {
 public:
  struct Outcome {
    int refuse = 0;            // HTTP status of a refusal to send (0: none)
    std::string message;       // its envelope text
    bool sendContinue = false; // answer "100 Continue" now
    bool drop = false;         // close the connection without a reply (WebSocket abuse)
  };

  RequestGate(const GateLimits& limits, BodyBudget* budget) : limits_(limits), budget_(budget) {}
  ~RequestGate() { releaseBody(); }
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Looks at freshly read bytes. After a refusal or a drop the gate stays closed.
  Outcome feed(std::string_view bytes, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  // The Origin field of the request being read (for the refusal's CORS lines).
  const std::string& origin() const { return origin_; }
  bool closed() const { return mode_ == Mode::Closed; }
  // Between requests: everything fed so far formed whole requests.
  bool idle() const { return mode_ == Mode::Line && line_.empty(); }
  bool webSocket() const { return mode_ == Mode::WebSocket; }

 private:
  enum class Mode { Line, Fields, Body, ChunkSize, ChunkExt, ChunkData, ChunkDataEnd, Trailer, WebSocket, Closed };

  Outcome refuse(int status, std::string message);
  Outcome drop();
  Outcome lineDone(std::string_view line);
  Outcome headDone();
  void startRequest();
  bool reserveBody(std::uint64_t bytes);
  void releaseBody();
  Outcome chunkSizeDone();
  Outcome tooLarge();
  Outcome frameBytes(std::string_view& in, std::chrono::steady_clock::time_point now);

  GateLimits limits_;
  BodyBudget* budget_;
  Mode mode_ = Mode::Line;

  // Head being read.
  std::string line_;
  std::size_t methodChecked_ = 0;  // bytes of the request line's method already judged
  std::size_t headBytes_ = 0;
  std::size_t fields_ = 0;
  std::string method_;
  std::uint64_t bodyLimit_ = 0;  // of the request being read
  std::string origin_;
  bool haveLength_ = false;
  std::uint64_t length_ = 0;
  bool chunked_ = false;
  bool expectContinue_ = false;
  bool upgradeWebSocket_ = false;
  bool connectionUpgrade_ = false;

  // Body being read.
  std::uint64_t remaining_ = 0;
  std::uint64_t bodyTotal_ = 0;
  std::uint64_t reserved_ = 0;
  std::size_t chunkDigits_ = 0;
  std::size_t trailerBytes_ = 0;
  bool chunkSawCr_ = false;

  // WebSocket frames.
  std::string frameHead_;
  std::uint64_t framePayloadLeft_ = 0;
  double frameTokens_ = 0;
  std::chrono::steady_clock::time_point frameClock_{};
};

}  // namespace mz::svc
