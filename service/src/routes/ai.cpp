// The AI calls: the streamed answer (Server-Sent Events), the two one-shot calls, the model
// options, the workflow assistant, and the chat's sessions. Answers are written by the AI engine
// off the request workers; a handler only checks the request and hands it over.
#include <chrono>
#include <iostream>

#include "ai/assist.hpp"
#include "ai/engine.hpp"
#include "ai/workflow.hpp"
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/chat.hpp"
#include "store/workflow.hpp"

namespace mz::svc {

namespace {

using ai::Output;
using ai::ReplyKind;

constexpr std::size_t kMaxTitle = 30;
constexpr const char* kUnreadable = "AI 返回内容无法解析，请重试";

std::string sseData(const json& j) { return "data: " + j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n"; }

// The first byte inside the first multi-byte character of `s` past `from`, or npos.
std::size_t midCharacter(const std::string& s, std::size_t from) {
  for (std::size_t i = from; i + 1 < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0xC0) return i + 1;
  return std::string::npos;
}

// An answer of the chat stored as it is written: saved at most twice a second and once at the end,
// on the engine's saving thread.
struct ChatAnswer : std::enable_shared_from_this<ChatAnswer> {
  ChatAnswer(Database& d, WorkerPool& w, std::int64_t u, std::int64_t m) : db(d), saves(w), userId(u), messageId(m) {}
  Database& db;
  WorkerPool& saves;
  std::int64_t userId;
  std::int64_t messageId;
  std::mutex mutex;
  std::string text;
  std::chrono::steady_clock::time_point lastSave{};
  bool queued = false;

  void add(const std::string& piece) {
    std::lock_guard<std::mutex> lock(mutex);
    text += piece;
    if (!queued && std::chrono::steady_clock::now() - lastSave > std::chrono::milliseconds(500)) queueLocked();
  }
  void flush() {
    std::lock_guard<std::mutex> lock(mutex);
    queueLocked(true);
  }
  void queueLocked(bool final = false) {
    queued = true;
    lastSave = std::chrono::steady_clock::now();
    auto job = [this, self = shared_from_this()] {
      std::string now;
      {
        std::lock_guard<std::mutex> lock(mutex);
        now = text;
        queued = false;
      }
      try {
        db.write([&](Conn& c) { store::chat::setAnswer(c, userId, messageId, now); });
      } catch (const std::exception& e) {
        std::cerr << "mz-service: storing a chat answer failed: " << e.what() << "\n";
      }
    };
    // The final save must run after every earlier one; the saving lane runs them in order.
    if (!saves.submit(job) && final) job();
  }
};

// Frames a generation as Server-Sent Events: {"text": …} pieces, then an "event: meta" with the
// finish reason and "[DONE]"; a failure after the head is an "event: error". The offline writer's
// events are cut inside a character now and then, as a network may cut them.
class SseOutput : public Output, public std::enable_shared_from_this<SseOutput> {
 public:
  SseOutput(std::shared_ptr<ReplySink> sink, ai::Pacer& pacer, bool cutCharacters,
            std::shared_ptr<ChatAnswer> answer)
      : sink_(std::move(sink)), pacer_(pacer), cut_(cutCharacters), answer_(std::move(answer)) {}

  ~SseOutput() override {
    if (answer_) answer_->flush();
  }

  void start() override {
    sink_->open();
    sink_->write(": mz-service\n\n", [](bool) {});
  }

  void piece(std::string text, std::function<void(bool)> next) override {
    if (answer_) answer_->add(text);
    auto bytes = sseData({{"text", text}});
    ++count_;
    std::size_t at = cut_ && count_ % 3 == 1 ? midCharacter(bytes, 6) : std::string::npos;
    if (at == std::string::npos) {
      sink_->write(std::move(bytes), std::move(next));
      return;
    }
    auto rest = bytes.substr(at);
    bytes.resize(at);
    auto sink = sink_;
    auto& pacer = pacer_;
    sink_->write(std::move(bytes), [sink, &pacer, rest, next](bool ok) mutable {
      if (!ok) return next(false);
      pacer.after(std::chrono::milliseconds(2), [sink, rest, next]() mutable { sink->write(std::move(rest), next); });
    });
  }

  void end(json meta) override {
    if (answer_) answer_->flush();
    sink_->write("event: meta\n" + sseData(meta), [](bool) {});
    sink_->write("data: [DONE]\n\n", [](bool) {});
    sink_->finish();
  }

  void fail(int http, std::string msg) override {
    if (answer_) answer_->flush();
    if (!opened()) {
      sink_->envelope(http, http, msg, nullptr);
      return;
    }
    sink_->write("event: error\n" + sseData({{"msg", msg}}), [](bool) {});
    sink_->finish();
  }

 private:
  bool opened() const { return started_; }
  std::shared_ptr<ReplySink> sink_;
  ai::Pacer& pacer_;
  bool cut_;
  std::shared_ptr<ChatAnswer> answer_;
  std::size_t count_ = 0;

 public:
  bool started_ = false;
};

// Gathers a relayed generation into one envelope (the one-shot calls).
class CollectOutput : public Output {
 public:
  CollectOutput(std::shared_ptr<ReplySink> sink, ReplyKind kind, std::string scene = {})
      : sink_(std::move(sink)), kind_(kind), scene_(std::move(scene)) {}
  void start() override {}
  void piece(std::string text, std::function<void(bool)> next) override {
    text_ += text;
    next(true);
  }
  void end(json) override {
    if (kind_ == ReplyKind::Structured) {
      auto read = ai::readStructured(scene_, text_);
      if (!read) return sink_->envelope(502, 502, kUnreadable, nullptr);
      return sink_->envelope(200, 200, "success", *read);
    }
    if (kind_ == ReplyKind::Summary)
      sink_->envelope(200, 200, "success", json{{"summary", trimmed(text_)}});
    else
      sink_->envelope(200, 200, "success", text_);
  }
  void fail(int http, std::string msg) override { sink_->envelope(http, http, msg, nullptr); }

 private:
  std::shared_ptr<ReplySink> sink_;
  ReplyKind kind_;
  std::string scene_;
  std::string text_;
};

// Tells SseOutput that the head went out, so that a later failure is an error event.
class StartMark : public Output {
 public:
  explicit StartMark(std::shared_ptr<SseOutput> inner) : inner_(std::move(inner)) {}
  void start() override {
    inner_->started_ = true;
    inner_->start();
  }
  void piece(std::string t, std::function<void(bool)> next) override { inner_->piece(std::move(t), std::move(next)); }
  void end(json meta) override { inner_->end(std::move(meta)); }
  void fail(int http, std::string msg) override { inner_->fail(http, std::move(msg)); }

 private:
  std::shared_ptr<SseOutput> inner_;
};

ai::Request readRequest(App& app, Ctx& c, bool assist) {
  const json& b = c.body();
  ai::Request r;
  auto scene = field::str(b, "scene", 64);
  r.scene = ai::findScene(scene);
  if (!r.scene || r.scene->assist != assist) badRequest("未知的 AI 场景：" + scene);
  if (b.contains("variables") && !b["variables"].is_null()) {
    if (!b["variables"].is_object()) badRequest("variables 必须是对象");
    r.variables = b["variables"];
  }
  if (auto v = field::optId(b, "bookId")) {
    if (*v < 0) badRequest("bookId 格式不正确");
    r.bookId = *v;
  }
  r.chapterId = field::optId(b, "chapterId");
  r.model = trimmed(field::optStr(b, "model", 256).value_or(""));
  if (!app.ai->knownModel(r.model)) badRequest("所选模型不可用：" + r.model);
  if (auto v = field::optId(b, "maxOutputTokens")) {
    if (*v < 1 || *v > 200000) badRequest("maxOutputTokens 超出范围");
    r.maxOutputTokens = *v;
  }
  return r;
}

void limit(App& app, const Ctx& c) {
  if (!app.ai->allow(c.userId)) fail(429, "AI 请求过于频繁，请稍后再试");
}

// The model that answers a request: the one it names, else the AI service's first, else the
// offline writer.
std::string answeringModel(App& app, const ai::Request& r) {
  if (!app.ai->relayed(r)) return std::string(ai::kOfflineModel);
  if (!r.model.empty()) return r.model;
  return app.settings.aiUpstreamModels.empty() ? std::string() : app.settings.aiUpstreamModels.front();
}

std::string workflowModelName(App& app, const std::string& code) {
  auto options = app.ai->modelOptions("workflow_book");
  if (options)
    for (auto& m : (*options)["models"])
      if (m.value("code", "") == code) return m.value("name", code);
  return code;
}

// Locks a draft to the model that answered it (a draft already locked keeps its model).
struct DraftLock {
  App* app = nullptr;
  std::int64_t userId = 0, draftId = 0;
  std::string code, name;
  void operator()() const {
    if (!app || !draftId || code.empty()) return;
    auto now = nowText();
    app->db.write([&](Conn& db) { store::workflow::lockModel(db, userId, draftId, code, name, now); });
  }
};

// Gathers a relayed builder answer, reads it into its scene's shape, locks the draft and answers
// one envelope; an answer that cannot be read is an error, never an empty success.
class WorkflowOutput : public Output {
 public:
  WorkflowOutput(std::shared_ptr<ReplySink> sink, std::string scene, DraftLock lock, WorkerPool& saves)
      : sink_(std::move(sink)), scene_(std::move(scene)), lock_(std::move(lock)), saves_(saves) {}
  void start() override {}
  void piece(std::string text, std::function<void(bool)> next) override {
    if (text_.size() < (4u << 20)) text_ += text;
    next(true);
  }
  void end(json) override {
    auto data = ai::workflow::readAnswer(scene_, text_);
    if (!data) {
      sink_->envelope(502, 502, kUnreadable, nullptr);
      return;
    }
    // The lock is stored before the answer goes out: the builder reads the draft right after.
    auto job = [sink = sink_, lock = lock_, data = std::move(*data)] {
      try {
        lock();
      } catch (const std::exception& e) {
        std::cerr << "mz-service: locking a draft's model failed: " << e.what() << "\n";
      }
      sink->envelope(200, 200, "success", data);
    };
    if (!saves_.submit(job)) job();
  }
  void fail(int http, std::string msg) override { sink_->envelope(http, http, msg, nullptr); }

 private:
  std::shared_ptr<ReplySink> sink_;
  std::string scene_;
  DraftLock lock_;
  WorkerPool& saves_;
  std::string text_;
};

json oneShot(App& app, Ctx& c, bool assist) {
  auto r = readRequest(app, c, assist);
  std::optional<std::int64_t> draftId;
  if (assist) draftId = field::optId(c.body(), "draftId");
  if (draftId) {
    // Another author's draft is answered like a missing one; a locked draft keeps its model.
    r.draft = app.db.read([&](Conn& db) { return store::workflow::info(db, c.userId, *draftId); });
    if (r.draft["modelLockedAt"].is_string() && r.draft["modelCode"].is_string()) {
      auto locked = r.draft["modelCode"].get<std::string>();
      if (!app.ai->knownModel(locked)) badRequest("草稿锁定的模型已不可用：" + locked);
      r.model = locked;
    }
  }
  limit(app, c);
  if (r.scene->kind == ReplyKind::Workflow) {
    DraftLock lock;
    if (draftId) {
      auto code = answeringModel(app, r);
      lock = DraftLock{&app, c.userId, *draftId, code, workflowModelName(app, code)};
    }
    if (app.ai->relayed(r)) {
      auto scene = std::string(r.scene->code);
      c.deferred = [&app, r, scene, lock](std::shared_ptr<ReplySink> sink) {
        app.ai->generate(r, std::make_shared<WorkflowOutput>(std::move(sink), scene, lock, app.ai->saves()));
      };
      return nullptr;
    }
    auto data = ai::workflow::readAnswer(r.scene->code, app.ai->offline(r));
    if (!data) fail(502, kUnreadable);
    lock();
    return *data;
  }
  if (app.ai->relayed(r)) {
    auto kind = r.scene->kind;
    c.deferred = [&app, r, kind](std::shared_ptr<ReplySink> sink) {
      app.ai->generate(r, std::make_shared<CollectOutput>(std::move(sink), kind, std::string(r.scene->code)));
    };
    return nullptr;
  }
  auto text = app.ai->offline(r);
  if (r.scene->kind == ReplyKind::Structured) {
    auto read = ai::readStructured(r.scene->code, text);
    if (!read) fail(502, kUnreadable);
    return *read;
  }
  if (r.scene->kind == ReplyKind::Summary) return {{"summary", trimmed(text)}};
  return text;
}

std::int64_t idValue(const json& b, std::string_view name) { return field::id(b, name); }

std::string titleFrom(const std::string& question) {
  auto t = trimmed(question);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(t[i]);
    if ((ch & 0xC0) != 0x80 && chars++ == 20) break;
    out += (t[i] == '\n' || t[i] == '\r') ? ' ' : t[i];
  }
  return out.empty() ? "新对话" : out;
}

}  // namespace

void registerAiRoutes(App& app) {
  auto& r = app.router;

  r.get("/ai/model/options", Auth::Required, [&app](Ctx& c) -> json {
    auto group = c.queryValue("groupCode").value_or("");
    auto options = app.ai->modelOptions(group);
    if (!options) badRequest("未知的模型分组：" + group);
    return *options;
  });

  r.post("/ai/ai/completion", Auth::Required, [&app](Ctx& c) { return oneShot(app, c, false); });
  r.post("/ai/ai/richCompletion", Auth::Required, [&app](Ctx& c) { return oneShot(app, c, false); });
  r.post("/writing/workflow/assist", Auth::Required, [&app](Ctx& c) { return oneShot(app, c, true); });

  r.post("/ai/ai/stream", Auth::Required, [&app](Ctx& c) -> json {
    auto req = readRequest(app, c, false);
    std::shared_ptr<ChatAnswer> answer;
    std::optional<std::int64_t> sessionId;
    if (req.scene->code == "chat_with_context") {
      // The interface sends the session id as text; a number is taken too, an empty text is none.
      sessionId = field::optId(c.body(), "sessionId");
    }
    if (sessionId) {
      bool owned = app.db.read([&](Conn& db) { return store::chat::sessionOwned(db, c.userId, *sessionId); });
      if (!owned) notFound("对话不存在");
    }
    limit(app, c);
    if (sessionId) {
      // The question is kept at once; the answer grows as it is written.
      auto question = req.variables.contains("query") && req.variables["query"].is_string()
                          ? req.variables["query"].get<std::string>()
                          : std::string();
      auto now = nowText();
      auto messageId = app.db.write([&](Conn& db) {
        store::chat::addMessage(db, c.userId, *sessionId, "user", question, now);
        return store::chat::addMessage(db, c.userId, *sessionId, "ai", "", now);
      });
      answer = std::make_shared<ChatAnswer>(app.db, app.ai->saves(), c.userId, messageId);
    }
    bool cut = !app.ai->relayed(req);
    c.deferred = [&app, req, answer, cut](std::shared_ptr<ReplySink> sink) {
      auto out = std::make_shared<SseOutput>(std::move(sink), app.ai->pacer(), cut, answer);
      app.ai->generate(req, std::make_shared<StartMark>(out));
    };
    return nullptr;
  });

  r.get("/ai/ai_chat/sessionList", Auth::Required, [&app](Ctx& c) -> json {
    auto bookId = field::queryId(c, "bookId");
    auto list = app.db.read([&](Conn& db) { return store::chat::sessions(db, c.userId, bookId); });
    json out = json::array();
    for (auto& s : list)
      out.push_back({{"id", s.id}, {"bookId", s.bookId}, {"title", s.title}, {"updateTime", s.updateTime}});
    return out;
  });

  r.post("/ai/ai_chat/createSession", Auth::Required, [&app](Ctx& c) -> json {
    const json& b = c.body();
    auto bookId = idValue(b, "bookId");
    auto question = optText(b, "firstQuestion", 20000, "问题").value_or("");
    auto title = titleFrom(question);
    auto id = app.db.write([&](Conn& db) {
      if (!store::chat::bookOwned(db, c.userId, bookId)) notFound("作品不存在");
      return store::chat::createSession(db, c.userId, bookId, title, nowText());
    });
    return {{"id", id}, {"title", title}, {"bookId", bookId}};
  });

  r.get("/ai/ai_chat/history", Auth::Required, [&app](Ctx& c) -> json {
    auto sessionId = field::queryId(c, "sessionId");
    auto list = app.db.read([&](Conn& db) { return store::chat::history(db, c.userId, sessionId); });
    if (!list) notFound("对话不存在");
    json out = json::array();
    for (auto& m : *list)
      out.push_back({{"id", m.id}, {"role", m.role}, {"content", m.content}, {"createTime", m.createTime}});
    return out;
  });

  r.post("/ai/ai_chat/delete", Auth::Required, [&app](Ctx& c) -> json {
    auto ids = field::ids(c.body(), "ids");
    if (ids.empty()) badRequest("请选择要删除的对话");
    if (ids.size() > 1000) badRequest("一次最多删除1000个对话");
    bool ok = app.db.write([&](Conn& db) { return store::chat::deleteSessions(db, c.userId, ids); });
    if (!ok) notFound("对话不存在");
    return nullptr;
  });

  r.post("/ai/ai_chat/renameSession", Auth::Required, [&app](Ctx& c) -> json {
    const json& b = c.body();
    auto id = idValue(b, "id");
    auto title = trimmed(field::str(b, "title", kMaxTitle * 4 + 16));
    if (title.empty()) badRequest("标题不能为空");
    if (codePointCount(title) > kMaxTitle) badRequest("标题不能超过30个字");
    bool ok = app.db.write([&](Conn& db) { return store::chat::renameSession(db, c.userId, id, title, nowText()); });
    if (!ok) notFound("对话不存在");
    return nullptr;
  });

  r.post("/ai/ai_chat/deleteMessage", Auth::Required, [&app](Ctx& c) -> json {
    auto id = idValue(c.body(), "id");
    bool ok = app.db.write([&](Conn& db) { return store::chat::deleteMessage(db, c.userId, id); });
    if (!ok) notFound("消息不存在");
    return nullptr;
  });
}

}  // namespace mz::svc
