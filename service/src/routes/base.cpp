// Public configuration and image uploads.
#include "routes/common.hpp"
#include "uploads/uploads.hpp"

namespace mz::svc {

void registerBaseRoutes(App& app) {
  app.router.get("/base/comm/publicConfig", Auth::None, [&app](Ctx&) -> json { return app.publicConfig(); });

  app.router.post("/base/comm/upload", Auth::Required, [&app](Ctx& c) -> json {
    auto* file = c.formPart("file");
    if (!file || (file->fileName.empty() && file->value.empty())) badRequest("未选择文件");
    auto* scenePart = c.formPart("scene");
    std::string scene = scenePart ? scenePart->value : "default";
    if (scene.empty()) scene = "default";
    auto outcome = app.uploads->store(file->value, scene, file->fileName);
    if (outcome.error) {
      int status = outcome.error->reason == uploads::Refusal::Disabled ? 403
                   : outcome.error->reason == uploads::Refusal::TooLarge ? 413 : 400;
      fail(status, outcome.error->message);
    }
    // The address is a path under /upload/: the interface puts its service origin in front.
    return outcome.file->urlPath;
  });
}

}  // namespace mz::svc
