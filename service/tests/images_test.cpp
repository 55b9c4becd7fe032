// AI pictures: the offline painter's PNGs (sizes, styles, tones, the map's sketch), the history
// with its owners, clearing that keeps covers, the images service (a fake one on loopback), and
// the picture proxy that reads only the service's own files and that service.
#include <arpa/inet.h>
#include <cairo.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "harness.hpp"

using mzt::json;

namespace {

// ---- pictures ---------------------------------------------------------------------------------

struct Decoded {
  // Filled by decode from every fourth pixel in each direction, not from every pixel.
  int width = 0, height = 0;
  double luminance = 0;  // mean, 0…255
  double red = 0, green = 0, blue = 0;
};

// Read position into a PNG held in a string, passed to cairo's stream reader as its closure.
struct Cursor {
  const std::string* bytes;
  std::size_t at = 0;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* c = static_cast<Cursor*>(closure);
  // cairo asks for exactly `length` bytes. A request past the end fails the decode instead of
  // returning fewer bytes.
  if (c->bytes->size() - c->at < length) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(c->bytes->data() + c->at, length, data);
  c->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// Decodes PNG bytes with cairo (not the service's own reader) and averages the colours.
std::optional<Decoded> decode(const std::string& png) {
  Cursor cur{&png};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&readBytes, &cur);
  // cairo returns an error surface, not null, on bad data. Its status must be checked, and that
  // surface still has to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  Decoded d;
  d.width = cairo_image_surface_get_width(s);
  d.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  double r = 0, g = 0, b = 0;
  for (int y = 0; y < d.height; y += 4)
    for (int x = 0; x < d.width; x += 4) {
      // cairo image surfaces are ARGB32 in native 32-bit words: red is bits 16–23, green 8–15,
      // blue 0–7, all premultiplied by alpha.
      std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
      r += (px >> 16) & 255;
      g += (px >> 8) & 255;
      b += px & 255;
    }
  // Number of sampled pixels. For 256×384: (384+3)/4 = 96 rows × (256+3)/4 = 64 columns = 6144.
  const double n = ((d.height + 3) / 4) * ((d.width + 3) / 4);
  d.red = r / n;
  d.green = g / n;
  d.blue = b / n;
  // Rec. 601 luma weights applied to the mean channels, giving a value from 0 to 255.
  d.luminance = 0.299 * d.red + 0.587 * d.green + 0.114 * d.blue;
  cairo_surface_destroy(s);
  return d;
}

// Write callback for cairo's PNG writer: appends each piece to the std::string passed as closure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A small PNG: transparent, with a thick diagonal stroke when `stroke` (an author's sketch).
std::string smallPng(int w, int h, bool stroke, double grey = 0.5) {
  // A new ARGB32 surface is fully transparent. The stroke branch leaves everything off the line
  // transparent, and the other branch paints the whole surface an opaque grey.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  if (stroke) {
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 1);
    // The line is an eighth of the width: 25 px on the 200×200 sketch.
    cairo_set_line_width(cr, w / 8.0);
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, w, h);
    cairo_stroke(cr);
  } else {
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, &appendBytes, &out);
  cairo_surface_destroy(s);
  return out;
}

std::string base64(const std::string& bytes) {
  // sodium_base64_ENCODED_LEN includes the trailing NUL that sodium_bin2base64 writes, which the
  // resize below removes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// ---- a fake images service --------------------------------------------------------------------

// Answers POST /v1/images/generations by the model asked for, and serves a few files: a picture,
// a page, a picture too large and a page that claims to be a picture.
class FakeImages {
 public:
  // Binds port 0 on loopback and reads the chosen port back with getsockname. The picture it
  // serves is a 40×60 opaque PNG at a quarter grey.
  FakeImages() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    picture = smallPng(40, 60, false, 0.25);
    // The accept thread starts last, after port_ and picture are set, because the handlers read
    // both.
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeImages() {
    // shutdown wakes the blocked accept so loop() returns. Only loop() appends to workers_, so
    // joining thread_ first makes the worker list stable before it is joined.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url() const { return origin() + "/v1"; }
  std::string picture;
  // Counts every accepted connection, including one that closes before sending a full head.
  std::atomic<int> requests{0};
  // Guards bodies and authorizations: worker threads append to them while a test reads them.
  std::mutex mutex;
  std::vector<json> bodies;
  std::vector<std::string> authorizations;

 private:
  // Serves each connection on its own thread. accept failing, as it does after the shutdown in the
  // destructor, ends the loop.
  void loop() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  // MSG_NOSIGNAL stops a peer that already closed from raising SIGPIPE. Any send error just ends
  // the write.
  static void sendAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      auto n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Each reply carries Content-Length and Connection: close, so the client never reuses the
  // connection.
  static void reply(int c, int status, const std::string& type, const std::string& body) {
    sendAll(c, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  // Reads up to the blank line that ends the head and takes the method and path from the request
  // line. It then matches Content-Length and Authorization by case-insensitive prefix and reads
  // the body.
  void serve(int c) {
    ++requests;
    std::string buf;
    char tmp[8192];
    while (buf.find("\r\n\r\n") == std::string::npos) {
      auto n = recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return (void)::close(c);
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    auto headEnd = buf.find("\r\n\r\n");
    std::istringstream hs(buf.substr(0, headEnd));
    std::string method, path, auth;
    hs >> method >> path;
    std::size_t len = 0;
    for (std::string line; std::getline(hs, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto lower = line;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // substr(15) skips the 15 characters of "content-length:"; stoul then skips the leading
      // space.
      if (lower.rfind("content-length:", 0) == 0) len = std::stoul(line.substr(15));
      // The value starts at the first non-space after the 14 characters of "authorization:".
      if (lower.rfind("authorization:", 0) == 0) auth = line.substr(line.find_first_not_of(' ', 14));
    }
    std::string body = buf.substr(headEnd + 4);
    // Keeps reading until Content-Length bytes of body are in or the peer stops sending.
    while (body.size() < len) {
      auto n = recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      body.append(tmp, static_cast<std::size_t>(n));
    }
    // Records the body and bearer value of each generation request. The model picks the answer:
    // m-refuse gets 401, m-url gets an address of pic.png here, and any other model gets the
    // picture inline as base64.
    if (path == "/v1/images/generations") {
      // With exceptions off, bad JSON parses to a discarded value, which is not an object. The
      // model is then empty and the inline picture is sent.
      auto j = json::parse(body, nullptr, false);
      {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.push_back(j);
        authorizations.push_back(auth);
      }
      std::string model = j.is_object() ? j.value("model", "") : "";
      if (model == "m-refuse")
        reply(c, 401, "application/json", R"({"error":{"message":"bad key"}})");
      else if (model == "m-url")
        reply(c, 200, "application/json", json{{"data", {{{"url", origin() + "/files/pic.png"}}}}}.dump());
      else
        reply(c, 200, "application/json", json{{"data", {{{"b64_json", base64(picture)}}}}}.dump());
    } else if (path == "/files/pic.png") {
      reply(c, 200, "image/png", picture);
    } else if (path == "/files/page.html") {
      reply(c, 200, "text/html", "<html><body>not a picture</body></html>");
    } else if (path == "/files/disguised.png") {
      // An HTML page sent with the image/png type, so only the bytes themselves show it is not a
      // picture.
      reply(c, 200, "image/png", "<html><body>not a picture</body></html>");
    } else if (path == "/files/huge.png") {
      // The real picture followed by 17 MiB of zero bytes.
      reply(c, 200, "image/png", picture + std::string(17u * 1024 * 1024, '\0'));
    } else {
      reply(c, 404, "text/plain", "missing");
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// ---- helpers ----------------------------------------------------------------------------------

mzt::Service& painter() {
  // Service for the offline painter, shared by the tests that need no images service. It starts
  // once, with MZ_AI_SEED set to 3.
  static mzt::Service s(mzt::Env{{"MZ_AI_SEED", "3"}});
  return s;
}

std::string author(mzt::Service& s, const std::string& phone) { return s.registerAuthor(phone)["token"]; }

// Checks both the HTTP status and the envelope code. Returns data, or null when the body was not a
// JSON object.
json ok(const mzt::Reply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
  return r.env.is_object() ? r.env["data"] : json();
}

std::int64_t book(mzt::Service& s, const std::string& token, const std::string& title) {
  return ok(s.post("/writing/book/bookAdd", {{"title", title}}, token))["id"].get<std::int64_t>();
}

// Generates and answers the stored picture's bytes (read back from its upload address).
std::string generate(mzt::Service& s, const std::string& token, const json& body, json* data = nullptr) {
  auto d = ok(s.post("/ai/image/generate", body, token));
  if (data) *data = d;
  std::string url = d.value("imageUrl", "");
  // The picture must be stored under /upload/ on this service. It is then fetched by that path
  // with no token.
  EXPECT_EQ(url.rfind("/upload/", 0), 0u) << d;
  auto file = s.request("GET", url);
  EXPECT_EQ(file.status, 200);
  return file.body;
}

// Percent-encodes a whole address so it fits in the proxy's url query parameter. libcurl accepts a
// null handle for curl_easy_escape.
std::string escape(const std::string& s) {
  char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
  std::string out(e);
  curl_free(e);
  return out;
}

}  // namespace

// Paints six styles at 256×384 and checks each decodes at that size. Then checks that the styles
// differ, that a repeated request is byte-identical and that a tone named in the prompt shifts the
// colours.
TEST(Images, CoversAreRealPngsAtTheSizeAskedThatFollowStyleAndTone) {
  auto token = author(painter(), "13500000001");
  const char* styles[] = {"水墨玄幻", "赛博修仙", "悬疑惊悚", "古言唯美", "都市写实", "二次元"};
  std::vector<std::string> pictures;
  std::vector<Decoded> looks;
  for (const char* style : styles) {
    // Smaller than a cover to keep the test quick; the compositions scale with the size.
    auto png = generate(painter(), token,
                        {{"scene", "cover"}, {"prompt", "孤城残雪，剑修立于城头"}, {"style", style}, {"size", "256x384"}});
    auto d = decode(png);
    ASSERT_TRUE(d) << style;
    EXPECT_EQ(d->width, 256) << style;
    EXPECT_EQ(d->height, 384) << style;
    pictures.push_back(png);
    looks.push_back(*d);
  }
  // Every style looks different: its mean colour is apart from every other's.
  for (std::size_t i = 0; i < looks.size(); ++i)
    for (std::size_t j = i + 1; j < looks.size(); ++j) {
      // The sum of the absolute differences of the mean red, green and blue must exceed 6 for each
      // of the 15 pairs of styles.
      double apart = std::abs(looks[i].red - looks[j].red) + std::abs(looks[i].green - looks[j].green) +
                     std::abs(looks[i].blue - looks[j].blue);
      EXPECT_GT(apart, 6) << styles[i] << " / " << styles[j];
    }
  // The same request paints the same picture; a different prompt another one.
  auto again = generate(painter(), token,
                        {{"scene", "cover"}, {"prompt", "孤城残雪，剑修立于城头"}, {"style", "水墨玄幻"}, {"size", "256x384"}});
  // Same request as the first style's picture, so the PNG bytes must match exactly.
  EXPECT_EQ(again, pictures[0]);
  auto other = generate(painter(), token, {{"scene", "cover"}, {"prompt", "星河倒映"}, {"style", "水墨玄幻"}});
  auto full = decode(other);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->width, 768);  // covers default to 768×1152
  EXPECT_EQ(full->height, 1152);

  // The tone named in the prompt shifts the whole picture.
  auto dark = decode(generate(painter(), token, {{"scene", "cover"}, {"prompt", "古寺，暗黑色调"}, {"style", "古言唯美"}, {"size", "192x288"}}));
  auto bright = decode(generate(painter(), token, {{"scene", "cover"}, {"prompt", "古寺，明亮色调"}, {"style", "古言唯美"}, {"size", "192x288"}}));
  ASSERT_TRUE(dark && bright);
  // The bright tone must raise mean luminance more than 20 above the dark one on the same style.
  EXPECT_GT(bright->luminance, dark->luminance + 20);
  auto warm = decode(generate(painter(), token, {{"scene", "cover"}, {"prompt", "古寺，暖色色调"}, {"style", "都市写实"}, {"size", "192x288"}}));
  auto cold = decode(generate(painter(), token, {{"scene", "cover"}, {"prompt", "古寺，冷色色调"}, {"style", "都市写实"}, {"size", "192x288"}}));
  ASSERT_TRUE(warm && cold);
  // The warm picture's red-minus-blue margin must beat the cold one's by more than 10.
  EXPECT_GT(warm->red - warm->blue, cold->red - cold->blue + 10);
}

TEST(Images, PortraitsAndMapsWithTheAuthorsSketch) {
  auto token = author(painter(), "13500000002");
  auto portrait = decode(generate(painter(), token,
                                  {{"scene", "character"}, {"title", "角色立绘：苏砚"}, {"prompt", "白衣剑客"}, {"size", "512x640"}}));
  ASSERT_TRUE(portrait);
  EXPECT_EQ(portrait->width, 512);
  EXPECT_EQ(portrait->height, 640);

  // The same map request is painted twice: once plain, and once with the author's sketch as a data
  // URL.
  json plain = {{"scene", "world"}, {"prompt", "群岛相连，北部雪山"}, {"style", "lineart"}, {"size", "512x512"}};
  auto without = generate(painter(), token, plain);
  json sketched = plain;
  // A 200×200 PNG, transparent except a dark 25 px diagonal stroke, sent on a 512×512 map request.
  sketched["sketchDataUrl"] = "data:image/png;base64," + base64(smallPng(200, 200, true));
  auto with = generate(painter(), token, sketched);
  auto a = decode(without), b = decode(with);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->width, 512);
  // The line art is white paper with black ink: the sketch's thick stroke darkens it clearly.
  EXPECT_LT(b->luminance, a->luminance - 5);
  // A sketch alone is enough for a map; the map styles differ.
  json sketchOnly = {{"scene", "world"}, {"sketchDataUrl", sketched["sketchDataUrl"]}, {"size", "256x256"}};
  auto parchment = decode(generate(painter(), token, sketchOnly));
  sketchOnly["style"] = "satellite";
  auto satellite = decode(generate(painter(), token, sketchOnly));
  ASSERT_TRUE(parchment && satellite);
  // The default style and satellite must differ by more than 20 in mean luminance.
  EXPECT_GT(std::abs(parchment->luminance - satellite->luminance), 20);
}

TEST(Images, RequestsThatCannotBePaintedAreRefused) {
  auto token = author(painter(), "13500000003");
  auto other = author(painter(), "13500000004");
  auto theirs = book(painter(), other, "别人的书");
  const std::string png = "data:image/png;base64," + base64(smallPng(20, 20, true));
  // Each case gives the expected status and a piece of the message. An empty piece always matches,
  // since find("") returns 0.
  struct Case {
    json body;
    int status;
    const char* says;
  } cases[] = {
      {{{"scene", "poster"}, {"prompt", "x"}}, 400, "未知的图片场景"},
      {{{"scene", "cover"}, {"prompt", "   "}}, 400, "请填写画面描述"},
      {{{"scene", "world"}}, 400, "请填写画面描述"},
      {{{"scene", "cover"}, {"prompt", "x"}, {"size", "99999x10"}}, 400, "图片尺寸"},
      {{{"scene", "cover"}, {"prompt", "x"}, {"size", "abc"}}, 400, "图片尺寸"},
      {{{"scene", "world"}, {"prompt", "x"}, {"sketchDataUrl", "data:image/png;base64,PGh0bWw+"}}, 400, "PNG"},
      {{{"scene", "world"}, {"prompt", "x"}, {"sketchDataUrl", "https://example.invalid/a.png"}}, 400, "PNG"},
      {{{"scene", "cover"}, {"prompt", "x"}, {"sketchDataUrl", png}}, 400, "草图"},
      {{{"scene", "world"}, {"prompt", "x"}, {"style", "oil"}}, 400, "地图风格"},
      {{{"scene", "cover"}, {"prompt", "x"}, {"model", "no-such-model"}}, 400, "模型"},
      {{{"scene", "cover"}, {"prompt", "x"}, {"bookId", theirs}}, 404, ""},
      {{{"scene", "cover"}, {"prompt", std::string(2001, 'a')}}, 400, "画面描述"},
  };
  for (auto& c : cases) {
    auto r = painter().post("/ai/image/generate", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 200) << " → " << r.body;
    EXPECT_NE(r.env.value("msg", "").find(c.says), std::string::npos) << r.body;
  }
  // Nothing was recorded for them.
  EXPECT_EQ(ok(painter().get("/ai/image/history?scene=cover", token))["pagination"]["total"], 0);
  // Without a token the request is refused with 401 before anything is painted.
  EXPECT_EQ(painter().post("/ai/image/generate", {{"scene", "cover"}, {"prompt", "x"}}).status, 401);
}

TEST(Images, HistoryBelongsToItsAuthorAndClearingKeepsCovers) {
  auto token = author(painter(), "13500000005");
  auto stranger = author(painter(), "13500000006");
  auto mine = book(painter(), token, "我的书");
  auto second = book(painter(), token, "第二本");
  json cover;
  // Four pictures: a cover, a portrait and a map for `mine`, and one portrait for `second`. The
  // cover's data is kept for its imageUrl.
  generate(painter(), token, {{"scene", "cover"}, {"prompt", "山门"}, {"title", "我的书"}, {"bookId", mine}}, &cover);
  generate(painter(), token, {{"scene", "character"}, {"prompt", "少年"}, {"bookId", mine}, {"size", "128x128"}});
  generate(painter(), token, {{"scene", "world"}, {"prompt", "大陆"}, {"bookId", mine}, {"size", "128x128"}});
  generate(painter(), token, {{"scene", "character"}, {"prompt", "老者"}, {"bookId", second}, {"size", "128x128"}});

  auto covers = ok(painter().get("/ai/image/history?scene=cover&page=1&size=8", token));
  ASSERT_EQ(covers["list"].size(), 1u);
  EXPECT_EQ(covers["pagination"]["total"], 1);
  EXPECT_EQ(covers["list"][0]["title"], "我的书");
  EXPECT_EQ(covers["list"][0]["scene"], "cover");
  EXPECT_EQ(covers["list"][0]["imageUrl"], cover["imageUrl"]);
  EXPECT_FALSE(covers["list"][0]["createTime"].get<std::string>().empty());
  // The artist's gallery of a book: its portraits and maps, newest first, in pages.
  auto gallery = ok(painter().get("/ai/image/history?bookId=" + std::to_string(mine) + "&page=1&size=1", token));
  EXPECT_EQ(gallery["pagination"]["total"], 2);
  ASSERT_EQ(gallery["list"].size(), 1u);
  EXPECT_EQ(gallery["list"][0]["scene"], "world");
  EXPECT_EQ(ok(painter().get("/ai/image/history?bookId=" + std::to_string(mine) + "&page=2&size=1", token))["list"][0]["scene"],
            "character");

  // Another author sees nothing of it and can delete nothing of it.
  EXPECT_EQ(ok(painter().get("/ai/image/history?scene=cover", stranger))["pagination"]["total"], 0);
  EXPECT_EQ(ok(painter().get("/ai/image/history?bookId=" + std::to_string(mine), stranger))["pagination"]["total"], 0);
  auto coverId = covers["list"][0]["id"].get<std::int64_t>();
  EXPECT_EQ(painter().post("/ai/image/delete", {{"ids", {coverId}}}, stranger).status, 404);
  // A stranger's clear of this book answers 200 but removes nothing: the owner still sees both
  // pictures.
  ok(painter().post("/ai/image/clear", {{"bookId", mine}}, stranger));
  EXPECT_EQ(ok(painter().get("/ai/image/history?bookId=" + std::to_string(mine), token))["pagination"]["total"], 2);

  // Clearing one book's gallery leaves the other book's pictures and every cover.
  ok(painter().post("/ai/image/clear", {{"bookId", mine}}, token));
  EXPECT_EQ(ok(painter().get("/ai/image/history?bookId=" + std::to_string(mine), token))["pagination"]["total"], 0);
  EXPECT_EQ(ok(painter().get("/ai/image/history?bookId=" + std::to_string(second), token))["pagination"]["total"], 1);
  EXPECT_EQ(ok(painter().get("/ai/image/history?scene=cover", token))["pagination"]["total"], 1);
  // A clear with no book removes every non-cover picture of the author, and the cover count stays
  // 1.
  ok(painter().post("/ai/image/clear", json::object(), token));
  EXPECT_EQ(ok(painter().get("/ai/image/history", token))["pagination"]["total"], 0);
  EXPECT_EQ(ok(painter().get("/ai/image/history?scene=cover", token))["pagination"]["total"], 1);
  // The cover's file is still served.
  EXPECT_EQ(painter().request("GET", cover["imageUrl"].get<std::string>()).status, 200);

  // Deleting by id takes the record; a second time it is gone.
  ok(painter().post("/ai/image/delete", {{"ids", {coverId}}}, token));
  EXPECT_EQ(ok(painter().get("/ai/image/history?scene=cover", token))["pagination"]["total"], 0);
  EXPECT_EQ(painter().post("/ai/image/delete", {{"ids", {coverId}}}, token).status, 404);
  EXPECT_EQ(painter().post("/ai/image/delete", {{"ids", json::array()}}, token).status, 400);
  EXPECT_EQ(painter().get("/ai/image/history?scene=poster", token).status, 400);
}

TEST(Images, ProxyReadsOwnFilesAndTheImagesServiceOnly) {
  FakeImages up;
  FakeImages elsewhere;  // a loopback server that is not the images service
  // This service has an images service configured, but the first picture is asked of the offline
  // painter by name.
  mzt::Service s(mzt::Env{{"MZ_AI_IMAGE_UPSTREAM_URL", up.url()}, {"MZ_AI_IMAGE_UPSTREAM_KEY", "img-key-0815"}});
  auto token = author(s, "13500000007");
  auto stored = generate(s, token, {{"scene", "cover"}, {"prompt", "山"}, {"model", "mz-offline-painter"}});
  auto url = ok(s.get("/ai/image/history?scene=cover", token))["list"][0]["imageUrl"].get<std::string>();

  // The service's own picture: by its bare path and by its address on the service.
  for (const auto& address : {url, s.base() + url}) {
    auto r = s.get("/ai/image/proxy?url=" + escape(address), token);
    EXPECT_EQ(r.status, 200) << address;
    EXPECT_EQ(r.headers["content-type"], "image/png");
    EXPECT_EQ(r.body, stored);
  }
  // The images service's pictures, checked by their bytes and their size.
  auto fromUp = s.get("/ai/image/proxy?url=" + escape(up.origin() + "/files/pic.png"), token);
  EXPECT_EQ(fromUp.status, 200);
  EXPECT_EQ(fromUp.body, up.picture);
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {up.origin() + "/files/page.html", 415},
      {up.origin() + "/files/disguised.png", 415},
      {up.origin() + "/files/huge.png", 413},
      {up.origin() + "/files/missing.png", 502},
      {elsewhere.origin() + "/files/pic.png", 403},
      {elsewhere.origin() + "/upload/" + url.substr(8), 403},
      {"http://169.254.169.254/latest/meta-data/", 403},
      {"file:///etc/passwd", 403},
      {"ftp://127.0.0.1/x.png", 403},
      {"http://user:pw@127.0.0.1:" + std::to_string(s.port()) + url, 403},
      {"/upload/../mz-service.db", 404},
      {"/upload/0123456789abcdef0123456789abcdef.png", 404},
      {"", 400},
  };
  for (auto& c : cases) {
    auto r = s.get("/ai/image/proxy?url=" + escape(c.url), token);
    EXPECT_EQ(r.status, c.status) << c.url << " → " << r.body.substr(0, 200);
    EXPECT_TRUE(r.env.is_object()) << c.url;  // refusals are JSON envelopes, never bytes
  }
  // The other loopback server got no request at all: those addresses were refused before any
  // connection.
  EXPECT_EQ(elsewhere.requests.load(), 0);  // never asked
  // Without a token even the service's own picture is refused with 401.
  EXPECT_EQ(s.get("/ai/image/proxy?url=" + escape(url)).status, 401);
}

TEST(Images, TheImagesServicePaintsAndItsPicturesAreKeptHere) {
  FakeImages up;
  // The images service address ends in a slash here, unlike in the proxy test.
  mzt::Service s(mzt::Env{{"MZ_AI_IMAGE_UPSTREAM_URL", up.url() + "/"},
                          {"MZ_AI_IMAGE_UPSTREAM_KEY", "img-key-0815"},
                          {"MZ_AI_IMAGE_UPSTREAM_MODELS", "m-b64,m-url,m-refuse"}});
  auto token = author(s, "13500000008");
  auto models = ok(s.get("/ai/model/options?groupCode=image_generation", token));
  // The three listed upstream models in their given order, then the offline painter last: four in
  // all.
  ASSERT_EQ(models["models"].size(), 4u);
  EXPECT_EQ(models["models"][0]["code"], "m-b64");
  EXPECT_EQ(models["models"][3]["code"], "mz-offline-painter");
  // The upstream key must not appear anywhere in the model options.
  EXPECT_EQ(models.dump().find("img-key-0815"), std::string::npos);

  // A picture sent inline and one sent as an address both end up in this service's uploads.
  for (const char* model : {"m-b64", "m-url"}) {
    json d;
    auto bytes = generate(s, token, {{"scene", "cover"}, {"prompt", "雪山"}, {"negativePrompt", "文字"}, {"model", model}}, &d);
    EXPECT_EQ(bytes, up.picture) << model;
  }
  {
    std::lock_guard<std::mutex> lock(up.mutex);
    ASSERT_FALSE(up.bodies.empty());
    // The first recorded request is the m-b64 one. Size defaults to the cover's 768x1152,
    // negativePrompt travels as negative_prompt, and the key is sent as a bearer token.
    EXPECT_EQ(up.bodies[0]["model"], "m-b64");
    EXPECT_EQ(up.bodies[0]["prompt"], "雪山");
    EXPECT_EQ(up.bodies[0]["size"], "768x1152");
    EXPECT_EQ(up.bodies[0]["negative_prompt"], "文字");
    EXPECT_EQ(up.authorizations[0], "Bearer img-key-0815");
  }
  // A refusal is an error, never an offline picture, and the history says why.
  auto refused = s.post("/ai/image/generate", {{"scene", "cover"}, {"prompt", "雪山"}, {"model", "m-refuse"}}, token);
  // A 401 from the images service becomes 502, with a message about the key.
  EXPECT_EQ(refused.status, 502);
  EXPECT_NE(refused.env.value("msg", "").find("密钥"), std::string::npos) << refused.body;
  auto history = ok(s.get("/ai/image/history?scene=cover", token));
  // Three cover records: the two pictures plus the refused one. The refusal is newest, so it comes
  // first, with an empty imageUrl and the reason in errorMsg.
  ASSERT_EQ(history["list"].size(), 3u);
  EXPECT_EQ(history["list"][0]["imageUrl"], "");
  EXPECT_NE(history["list"][0]["errorMsg"].get<std::string>().find("密钥"), std::string::npos);
}
