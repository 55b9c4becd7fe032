// The protected credential store on Linux: the desktop's Secret Service (GNOME Keyring, KWallet)
// through libsecret, one secret per entry name.
#include <libsecret/secret.h>

#include <memory>

#include "host.hpp"

namespace mz::gtk {

namespace {

constexpr const char* kUnavailable = "系统凭据服务不可用";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.mozhan.writing",
      SECRET_SCHEMA_NONE,
      {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// No service on the bus (or no bus at all) reads as "unavailable"; anything else keeps the
// service's own text, such as a locked collection whose unlock was dismissed.
Outcome failure(GError* error) {
  std::string text = kUnavailable;
  if (error && error->domain != G_DBUS_ERROR && error->domain != G_SPAWN_ERROR &&
      !(error->domain == G_IO_ERROR && (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_FAILED ||
                                         error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_DBUS_ERROR)) &&
      error->message && *error->message) {
    text = error->message;
  }
  if (error) g_error_free(error);
  return Outcome::failure(text);
}

}  // namespace

// Each call runs on the event loop; the reply goes when the Secret Service has answered (or a
// prompt to unlock the keyring has been dealt with), and the window keeps working meanwhile.
struct SecretCall {
  Reply reply;
};

void Host::storeSecret(const std::string& entry, const std::string& secret, Reply reply) {
  const std::string label = config_.app.productName + " " + entry;
  secret_password_store(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SecretCall> call(static_cast<SecretCall*>(data));
        GError* error = nullptr;
        if (!secret_password_store_finish(result, &error)) return call->reply(failure(error));
        call->reply(Outcome::success());
      },
      new SecretCall{std::move(reply)}, "entry", entry.c_str(), nullptr);
}

void Host::readSecret(const std::string& entry, Reply reply) {
  secret_password_lookup(
      schema(), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SecretCall> call(static_cast<SecretCall*>(data));
        GError* error = nullptr;
        gchar* value = secret_password_lookup_finish(result, &error);
        if (error) return call->reply(failure(error));
        if (!value) return call->reply(Outcome::success(nullptr));
        Outcome out = Outcome::success(std::string(value));
        secret_password_free(value);
        call->reply(std::move(out));
      },
      new SecretCall{std::move(reply)}, "entry", entry.c_str(), nullptr);
}

void Host::removeSecret(const std::string& entry, Reply reply) {
  secret_password_clear(
      schema(), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SecretCall> call(static_cast<SecretCall*>(data));
        GError* error = nullptr;
        secret_password_clear_finish(result, &error);
        if (error) return call->reply(failure(error));
        call->reply(Outcome::success());
      },
      new SecretCall{std::move(reply)}, "entry", entry.c_str(), nullptr);
}

}  // namespace mz::gtk
