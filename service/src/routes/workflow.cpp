// The book builder's drafts: create, read, save, history, delete and build. Requests are checked
// here; store/workflow reads and writes. The assistant's scenes for a draft are answered by
// routes/ai.cpp ("/writing/workflow/assist").
#include "ai/engine.hpp"
#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/workflow.hpp"

namespace mz::svc {

namespace {

namespace wf = store::workflow;

// The display name of a workflow model ("" for automatic or an unknown code).
std::string modelName(App& app, const std::string& code) {
  // An empty code, the automatic choice, has no display name.
  if (code.empty()) return "";
  // Searches the "models" list of the workflow_book options by code. A match without a name,
  // missing options or no match at all each give back the code itself.
  auto options = app.ai->modelOptions("workflow_book");
  if (options)
    for (auto& m : (*options)["models"])
      if (m.value("code", "") == code) return m.value("name", code);
  return code;
}

std::string checkedModel(App& app, const json& b) {
  // An absent model becomes an empty string for knownModel to judge. Any model it rejects is a 400
  // that names the model.
  auto model = trimmed(field::optStr(b, "model", 256).value_or(""));
  if (!app.ai->knownModel(model)) badRequest("所选模型不可用：" + model);
  return model;
}

// A JSON part of a draft: absent keeps it, null clears it; an object (or, unless objectOnly, a list) replaces it.
std::optional<std::optional<std::string>> part(const json& b, const char* name, bool objectOnly, const char* label) {
  // Three outcomes: an outer nullopt leaves the stored part as it is, an empty inner optional
  // clears it, and a string replaces it with compact JSON.
  auto it = b.find(name);
  if (it == b.end()) return std::nullopt;
  if (it->is_null()) return std::optional<std::string>{};
  if (objectOnly ? !it->is_object() : !(it->is_object() || it->is_array()))
    badRequest(std::string(label) + "格式不正确");
  // Invalid UTF-8 in strings is replaced rather than thrown, and the size limit applies to the
  // serialised bytes.
  auto text = it->dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > wf::kMaxDataBytes) badRequest(std::string(label) + "内容过大");
  return std::optional<std::string>{std::move(text)};
}

}  // namespace

void registerWorkflowRoutes(App& app) {
  auto& r = app.router;
  const std::string base = "/writing/workflow/";

  r.post(base + "draftCreate", Auth::Required, [&app](Ctx& c) -> json {
    auto model = checkedModel(app, c.body());
    auto name = modelName(app, model);
    auto now = nowText();
    return app.db.write([&](Conn& db) { return wf::create(db, c.userId, model, name, now); });
  });

  r.get(base + "draftInfo", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::queryId(c, "id");
    return app.db.read([&](Conn& db) { return wf::info(db, c.userId, id); });
  });

  r.post(base + "draftSave", Auth::Required, [&app](Ctx& c) -> json {
    const auto& b = c.body();
    auto id = field::id(b, "id");
    wf::DraftPatch p;
    if (auto step = field::optId(b, "currentStep")) {
      // Steps run from 1 to 6, so 0 or 7 is refused.
      if (*step < 1 || *step > 6) badRequest("步骤超出范围");
      p.currentStep = *step;
    }
    p.ideaText = optText(b, "ideaText", wf::kMaxIdeaChars, "灵感内容");
    // Unlike the parts below, ideaMeta accepts any JSON value, scalars included, and null clears
    // it.
    if (b.contains("ideaMeta")) {
      auto& m = b["ideaMeta"];
      if (m.is_null()) {
        p.ideaMeta = std::optional<std::string>{};
      } else {
        auto text = m.dump(-1, ' ', false, json::error_handler_t::replace);
        if (text.size() > wf::kMaxDataBytes) badRequest("灵感附加信息内容过大");
        p.ideaMeta = std::optional<std::string>{std::move(text)};
      }
    }
    p.genreData = part(b, "genreData", true, "题材设定");
    p.marketData = part(b, "marketData", true, "平台设定");
    p.worldData = part(b, "worldData", true, "世界设定");
    p.rolesData = part(b, "rolesData", true, "角色设定");
    // The outline alone may also be a list.
    p.outlineData = part(b, "outlineData", false, "大纲");
    // A null or absent model leaves the draft's model as it is. A new one is checked, and its
    // display name is stored beside it.
    if (b.contains("model") && !b["model"].is_null()) {
      p.model = checkedModel(app, b);
      p.modelName = modelName(app, *p.model);
    }
    // The time is taken before the write transaction starts.
    auto now = nowText();
    return app.db.write([&](Conn& db) { return wf::save(db, c.userId, id, p, now); });
  });

  r.get(base + "draftHistory", Auth::Required, [&app](Ctx& c) -> json {
    auto keyword = trimmed(c.queryValue("keyword").value_or(""));
    if (codePointCount(keyword) > 100) badRequest("搜索内容不能超过100个字");
    auto status = c.queryValue("status").value_or("all");
    // An empty status means all, and any value outside the three known ones is a 400.
    if (status.empty()) status = "all";
    if (status != "all" && status != "progress" && status != "completed") badRequest("未知的草稿状态：" + status);
    return app.db.read([&](Conn& db) { return wf::history(db, c.userId, keyword, status); });
  });

  r.post(base + "draftDelete", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    app.db.write([&](Conn& db) { wf::remove(db, c.userId, id); });
    return nullptr;
  });

  r.post(base + "draftBuild", Auth::Required, [&app](Ctx& c) -> json {
    auto id = field::id(c.body(), "id");
    auto now = nowText();
    return app.db.write([&](Conn& db) { return wf::build(db, c.userId, id, now); });
  });
}

}  // namespace mz::svc
