// AI pictures: generating (the offline painter or the images service, on the picture lane), the
// history of an author's pictures, deleting and clearing it, and the picture proxy through which
// the interface reads a picture's bytes for composing and saving.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "ai/engine.hpp"
#include "ai/imageFetch.hpp"
#include "ai/painter.hpp"
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/images.hpp"
#include "uploads/uploads.hpp"

namespace mz::svc {

namespace {

namespace images = store::images;

// Prompt and negative-prompt limit in characters; optText counts code points and lets the field
// carry up to 4×2000+16 bytes before counting.
constexpr std::size_t kMaxPrompt = 2000;
// Cap on the decoded sketch PNG; the data-URL field may be 4/3 of this plus 64, since base64 turns
// every 3 bytes into 4 characters and the URL carries a prefix.
constexpr std::size_t kMaxSketchBytes = 8u * 1024 * 1024;
// Largest width or height of a sketch, in pixels.
constexpr int kMaxSketchSide = 4096;

// A stored picture's bytes; nullopt when unreadable or over the cap.
std::optional<std::string> readPicture(const std::filesystem::path& p) {
  std::error_code ec;
  // The size is read first so an oversized or missing file is refused without opening it; the
  // string is then sized to exactly that many bytes.
  auto size = std::filesystem::file_size(p, ec);
  if (ec || size > ai::kMaxImageBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::string out(size, '\0');
  // A short read, such as a file shrinking after the size was taken, yields nullopt rather than a
  // padded buffer.
  if (!in.read(out.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return out;
}

// Only these three scenes are accepted; cover changes the default size, and world alone allows a
// sketch and a map style.
bool knownScene(const std::string& s) { return s == "cover" || s == "character" || s == "world"; }

bool knownMapStyle(const std::string& s) {
  return s == "parchment" || s == "satellite" || s == "lineart" || s == "rpg";
}

// The shape of one item in the history list; imageUrl is empty and errorMsg set for a failed
// picture.
json recordJson(const images::Image& i) {
  return {{"id", i.id},           {"bookId", i.bookId},     {"scene", i.scene},
          {"title", i.title},     {"prompt", i.prompt},     {"style", i.style},
          {"imageUrl", i.imageUrl}, {"errorMsg", i.errorMsg}, {"createTime", i.createTime}};
}

// Everything runJob needs, built and checked on the request thread and then handed to the picture
// lane.
struct Job {
  std::int64_t userId = 0;
  images::Image record;
  ai::PaintRequest paint;
  std::string negativePrompt;
  std::string model;
  // True sends the request to the configured images service; false paints it with the offline
  // painter.
  bool relayed = false;
};

// Paints or fetches the picture, keeps it in the upload store and records it; a failure is
// recorded too (the history shows why) and answered as an error.
void runJob(App& app, const Job& job, const std::shared_ptr<ReplySink>& sink) {
  // An empty error means every stage so far succeeded; each later stage runs only while it stays
  // empty.
  std::string bytes, error;
  try {
    if (job.relayed) {
      auto got = ai::generateUpstream(app.settings.aiImageUpstreamUrl, app.settings.aiImageUpstreamKey, job.model,
                                      job.paint.prompt, job.negativePrompt, job.paint.width, job.paint.height);
      if (got.png)
        bytes = std::move(*got.png);
      else
        error = got.error;
    } else {
      bytes = ai::paintOffline(job.paint);
    }
  } catch (const std::exception& e) {
    std::cerr << "mz-service: painting a picture failed: " << e.what() << "\n";
    error = "图片生成失败";
  }
  // createTime marks when the picture finished, not when it was requested.
  images::Image rec = job.record;
  rec.createTime = nowText();
  if (error.empty()) {
    try {
      // The store answers with either a file, whose URL path goes into the record, or an error
      // whose message becomes the recorded failure.
      auto stored = app.uploads->store(bytes, "aiImage", "picture.png");
      if (stored.file)
        rec.imageUrl = stored.file->urlPath;
      else
        error = stored.error->message;
    } catch (const std::exception& e) {
      std::cerr << "mz-service: keeping a picture failed: " << e.what() << "\n";
      error = "图片保存失败";
    }
  }
  rec.errorMsg = error;
  try {
    // The record is written whether painting succeeded or failed, so the history can show why; if
    // this write throws, the reply is 500 whatever the painting's outcome.
    rec.id = app.db.write([&](Conn& c) { return images::add(c, job.userId, rec); });
  } catch (const std::exception& e) {
    std::cerr << "mz-service: recording a picture failed: " << e.what() << "\n";
    sink->envelope(500, 500, "图片保存失败", nullptr);
    return;
  }
  // A failure is answered with 502 only after it has been recorded.
  if (!error.empty()) {
    sink->envelope(502, 502, error, nullptr);
    return;
  }
  sink->envelope(200, 200, "success", json{{"imageUrl", rec.imageUrl}, {"id", rec.id}});
}

// Whether `url` names a file of this service's upload store (a bare "/upload/…" path, or that
// path on the address the request came to, or on a loopback name at the service's port); then the
// stored name. Such a file is read from the folder, never fetched over the network.
std::optional<std::string> ownUploadName(const App& app, const Ctx& c, const std::string& url) {
  // Example: "/upload/ab.png?x=1" keeps "/upload/ab.png", and the name returned is "ab.png".
  std::string path;
  if (url.rfind("/upload/", 0) == 0) {
    path = url;
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  } else {
    auto origin = ai::originOf(url);
    if (!origin) return std::nullopt;
    auto p = ai::pathOf(url);
    if (!p || p->rfind("/upload/", 0) != 0) return std::nullopt;
    // The Host header decides whether an absolute URL points back at this service.
    const std::string host = c.header("host");
    const std::string named = origin->host + ":" + std::to_string(origin->port);
    // Host "pics:8080" matches an origin of pics on port 8080; a Host with no port matches only
    // when the origin's port is 80.
    const bool sameHost = !host.empty() && (host == named || (host == origin->host && origin->port == 80));
    // A loopback origin counts only at the service's own port, so another local service is never
    // read this way.
    const bool loopback = (origin->host == "127.0.0.1" || origin->host == "localhost" || origin->host == "[::1]") &&
                          origin->port == app.settings.port;
    if (!sameHost && !loopback) return std::nullopt;
    path = *p;
  }
  // Drops the 8-character "/upload/" prefix.
  return path.substr(8);
}

}  // namespace

void registerImageRoutes(App& app) {
  auto& r = app.router;

  // Every field is checked here before anything is queued; the reply itself comes later from
  // runJob through the sink.
  r.post("/ai/image/generate", Auth::Required, [&app](Ctx& c) -> json {
    const json& b = c.body();
    Job job;
    job.userId = c.userId;
    auto scene = field::str(b, "scene", 32);
    if (!knownScene(scene)) badRequest("未知的图片场景：" + scene);
    auto prompt = trimmed(optText(b, "prompt", kMaxPrompt, "画面描述").value_or(""));
    auto negative = trimmed(optText(b, "negativePrompt", kMaxPrompt, "不希望出现的内容").value_or(""));
    auto title = trimmed(optText(b, "title", 120, "标题").value_or(""));
    auto style = trimmed(optText(b, "style", 32, "风格").value_or(""));
    auto model = trimmed(field::optStr(b, "model", 256).value_or(""));
    if (!app.ai->knownImageModel(model)) badRequest("所选模型不可用：" + model);
    std::string sketch;
    // An empty sketchDataUrl counts as no sketch.
    if (auto dataUrl = field::optStr(b, "sketchDataUrl", kMaxSketchBytes * 4 / 3 + 64); dataUrl && !dataUrl->empty()) {
      if (scene != "world") badRequest("只有世界地图可以附带草图");
      auto png = ai::pngFromDataUrl(*dataUrl);
      if (!png) badRequest("草图必须是 PNG 图片");
      auto size = ai::pngSize(*png);
      if (size->first > kMaxSketchSide || size->second > kMaxSketchSide) badRequest("草图过大");
      sketch = std::move(*png);
    }
    // The prompt may be empty only for a world map that comes with a sketch.
    if (prompt.empty() && !(scene == "world" && !sketch.empty())) badRequest("请填写画面描述");
    if (scene == "world") {
      // Map styles apply only to world; other scenes keep whatever style text was sent, unchecked.
      if (style.empty()) style = "parchment";
      if (!knownMapStyle(style)) badRequest("未知的地图风格：" + style);
    }
    // Defaults to a portrait 768×1152 for covers and a 1024 square otherwise; a non-empty size
    // field replaces it.
    std::pair<int, int> size = scene == "cover" ? std::pair{768, 1152} : std::pair{1024, 1024};
    if (auto text = field::optStr(b, "size", 32); text && !text->empty()) {
      auto parsed = ai::parseImageSize(*text);
      if (!parsed) badRequest("图片尺寸不正确：" + *text);
      size = *parsed;
    }
    std::int64_t bookId = 0;
    // A bookId of zero or below means the picture belongs to no book; a positive one must be a
    // book of this author.
    if (auto v = field::optId(b, "bookId"); v && *v > 0) {
      bookId = *v;
      app.db.read([&](Conn& db) { requireBook(db, c.userId, bookId); });
    }
    // Asked only after every field has passed, so a malformed request is refused without reaching
    // the rate check.
    if (!app.ai->allow(c.userId)) fail(429, "AI 请求过于频繁，请稍后再试");

    // id stays 0 until images::add returns one; imageUrl, errorMsg and createTime are filled by
    // runJob.
    job.record = {0, bookId, scene, title, prompt, style, "", "", ""};
    job.paint = {scene, style, prompt, title, size.first, size.second, std::move(sketch), app.settings.aiSeed};
    job.negativePrompt = negative;
    job.model = model;
    job.relayed = app.ai->imageRelayed(model);
    // Returning null with a deferred action leaves the reply open; the job is moved into the
    // closure.
    c.deferred = [&app, job = std::move(job)](std::shared_ptr<ReplySink> sink) {
      auto shared = std::make_shared<Job>(job);
      // When the picture lane refuses the task, the author gets 503 at once instead of waiting.
      if (!app.ai->pictures().submit([&app, shared, sink] { runJob(app, *shared, sink); }))
        sink->envelope(503, 503, "绘图任务繁忙，请稍后重试", nullptr);
    };
    return nullptr;
  });

  r.get("/ai/image/history", Auth::Required, [&app](Ctx& c) -> json {
    std::optional<std::string> scene;
    // An empty scene means every scene; an unknown one is refused.
    if (auto s = c.queryValue("scene"); s && !s->empty()) {
      if (!knownScene(*s)) badRequest("未知的图片场景：" + *s);
      scene = *s;
    }
    auto bookId = field::optQueryId(c, "bookId");
    // A bookId of zero or below is treated as no book filter.
    if (bookId && *bookId <= 0) bookId.reset();
    auto p = field::queryPaging(c, 20, 100);
    auto got = app.db.read([&](Conn& db) { return images::page(db, c.userId, scene, bookId, p.size, p.offset()); });
    json list = json::array();
    for (auto& i : got.list) list.push_back(recordJson(i));
    return {{"list", list}, {"pagination", {{"total", got.total}, {"page", p.page}, {"size", p.size}}}};
  });

  r.post("/ai/image/delete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择要删除的图片");
    // A false result from remove is answered as not found.
    if (ids.size() > 100) badRequest("一次最多删除100张图片");
    bool ok = app.db.write([&](Conn& db) { return images::remove(db, c.userId, ids); });
    if (!ok) notFound("图片不存在");
    return nullptr;
  });

  r.post("/ai/image/clear", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::optId(c.body(), "bookId");
    // A bookId of zero or below is treated as absent.
    if (bookId && *bookId <= 0) bookId.reset();
    auto removed = app.db.write([&](Conn& db) { return images::clearGallery(db, c.userId, bookId); });
    return {{"removed", removed}};
  });

  // The bytes of one picture for the interface's canvas and its saving. Only this service's own
  // uploads and the configured images service are read; anything else is refused before any
  // connection is made.
  r.get(
      "/ai/image/proxy", Auth::Required,
      [&app](Ctx& c) -> json {
        auto url = trimmed(c.queryValue("url").value_or(""));
        if (url.empty()) badRequest("缺少图片地址");
        // Own uploads are read from the folder; the network is never used for them.
        if (auto name = ownUploadName(app, c, url)) {
          auto file = app.uploads->resolve(*name);
          if (!file) notFound("图片不存在");
          auto bytes = readPicture(*file);
          if (!bytes) fail(413, "图片过大");
          // The reply's type comes from the bytes themselves, and a file that is not a picture is
          // refused with 415.
          auto kind = uploads::sniff(*bytes);
          if (!kind) fail(415, "不是图片");
          c.raw = RawReply{kind->mimeType, std::move(*bytes), ""};
          return nullptr;
        }
        auto origin = ai::originOf(url);
        // With the relay off there is no allowed origin, so every foreign URL is refused with 403.
        auto upstream = app.settings.aiImageRelayOn() ? ai::originOf(app.settings.aiImageUpstreamUrl) : std::nullopt;
        if (!origin || !upstream || !(*origin == *upstream)) fail(403, "不支持的图片地址");
        auto got = ai::fetchImage(url);
        // Each fetch fault maps to its own status: 413 too large, 415 not a picture, 403 refused,
        // 502 unreachable.
        switch (got.fault) {
          case ai::FetchFault::None:
            break;
          case ai::FetchFault::TooLarge:
            fail(413, "图片过大");
          case ai::FetchFault::NotImage:
            fail(415, "不是图片");
          case ai::FetchFault::Refused:
            fail(403, "不支持的图片地址");
          case ai::FetchFault::Unreachable:
            fail(502, "图片获取失败");
        }
        c.raw = RawReply{got.mimeType, std::move(got.bytes), ""};
        return nullptr;
      },
      Lane::Transfer);
}

}  // namespace mz::svc
