// Native dialogs: message boxes (also ask and confirm), the file and folder picker, the save
// dialog. Each is modal to the calling window and answers when the author has chosen, while the
// event loop keeps running.
#include "host.hpp"
#include "mz/commands.hpp"

namespace mz::gtk {

namespace {

// A label that names no open window gives nullptr, so the dialog opens with no parent window.
GtkWindow* parentOf(Host& host, const CallContext& ctx) {
  AppWindow* w = host.find(ctx.label);
  return w ? w->window : nullptr;
}

// The state of one open dialog. It lives on the heap, owned by the dialog through attach, and its
// reply runs at most once.
struct Pending {
  Reply reply;
  bool question = false;  // YesNo / OkCancel answer a boolean
  // Set only for an open dialog with several selections: the answer is then an array of every
  // chosen path instead of the first one.
  bool multiple = false;
  bool answered = false;
  // Told the paths the author accepted, before the page hears them.
  std::function<void(const std::vector<std::string>&)> chosen = nullptr;

  // The first call wins. Later calls, such as the destroy notifier's after a response has already
  // answered, do nothing. Every answer is a success, and a cancel is false or null.
  void answer(Json value) {
    if (answered) return;
    answered = true;
    reply(Outcome::success(std::move(value)));
  }
};

// The dialog owns its pending answer: a dialog that goes without a response (its parent window
// was destroyed) still answers, as a cancel.
Pending* attach(GtkWidget* dialog, Pending* pending) {
  // The notifier runs when the dialog is destroyed, including when its parent goes without a
  // response. It takes ownership and deletes the Pending, answering false for a question and null
  // otherwise, unless a response answered first.
  g_object_set_data_full(G_OBJECT(dialog), "mz-pending", pending, +[](gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    p->answer(p->question ? Json(false) : Json(nullptr));
  });
  return pending;
}

// Gives nullptr if no Pending was attached, so both response handlers check before using it.
Pending* pendingOf(GtkDialog* dialog) { return static_cast<Pending*>(g_object_get_data(G_OBJECT(dialog), "mz-pending")); }

// Runs `body`; a decoding error answers at once.
void guarded(const std::string& name, const Json& args, Reply& reply,
             const std::function<void(const ArgReader&)>& body) {
  // Both decoding and the body may throw. Any std::exception thrown before the reply is moved into
  // a Pending still reaches the caller as a failure with its message.
  try {
    ArgReader a(args, name);
    body(a);
  } catch (const std::exception& e) {
    reply(Outcome::failure(e.what()));
  }
}

// The filters are optional. Each needs an `extensions` array of strings; `name` may be absent. A
// throw partway leaves the earlier filters on the chooser, so callers destroy the dialog when this
// throws.
void addFilters(GtkFileChooser* chooser, const ArgReader& a) {
  auto filters = a.optArray("filters");
  if (!filters) return;
  for (const Json& f : *filters) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
      throw InvalidArgs(a.command(), "filters", "each filter needs `name` and `extensions`");
    GtkFileFilter* filter = gtk_file_filter_new();
    const std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
    std::string label = name;
    for (const Json& ext : f["extensions"]) {
      if (!ext.is_string()) throw InvalidArgs(a.command(), "filters", "extensions must be strings");
      std::string e = ext.get<std::string>();
      // For example, "txt" becomes "*.txt" (and "*.TXT" below), while a lone "*" stays "*" to
      // match every file.
      std::string pattern = (e == "*") ? "*" : "*." + e;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      // Case-insensitive on a case-sensitive file system: also the upper-case form.
      gchar* upper = g_utf8_strup(pattern.c_str(), -1);
      gtk_file_filter_add_pattern(filter, upper);
      g_free(upper);
    }
    // An empty or missing name passes nullptr, so the filter gets no name.
    gtk_file_filter_set_name(filter, label.empty() ? nullptr : label.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// An existing folder becomes the current folder. Otherwise the path's parent folder is used if it
// exists. Only when saving is the base name filled in. For example, "/home/a/notes/ch1.txt", with
// notes existing, opens in notes and, when saving, proposes "ch1.txt".
void applyDefaultPath(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  gchar* dir = g_path_get_dirname(path->c_str());
  gchar* base = g_path_get_basename(path->c_str());
  if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
  // Base names "." and "/" are not files, so no name is proposed for them.
  if (saving && base && std::string(base) != "." && std::string(base) != "/") gtk_file_chooser_set_current_name(chooser, base);
  g_free(dir);
  g_free(base);
}

// Only Yes or OK answer true. No, Cancel or closing the window answer false, and an Ok-only box
// answers null. Destroying the dialog afterwards runs the notifier, whose second answer is
// ignored.
void onMessageResponse(GtkDialog* dialog, gint response, gpointer) {
  if (Pending* p = pendingOf(dialog)) {
    p->answer(p->question ? Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES) : Json(nullptr));
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void onChooserResponse(GtkDialog* dialog, gint response, gpointer) {
  Pending* p = pendingOf(dialog);
  Json result = nullptr;
  // Only an accepted response reads the selection; any other response answers null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<std::string> paths;
    for (GSList* it = files; it; it = it->next) {
      gchar* utf8 = g_filename_to_utf8(static_cast<const gchar*>(it->data), -1, nullptr, nullptr, nullptr);
      // Names are converted from the file system's encoding to UTF-8; if that fails, the raw bytes
      // are used as they are.
      paths.push_back(utf8 ? std::string(utf8) : std::string(static_cast<const gchar*>(it->data)));
      g_free(utf8);
    }
    g_slist_free_full(files, g_free);
    // The grants are made before the answer, so the page never holds a path that its later
    // commands may not use yet.
    if (p && p->chosen && !paths.empty()) p->chosen(paths);
    // An accept with no file selected still answers null.
    if (!paths.empty()) result = p && p->multiple ? Json(paths) : Json(paths[0]);
  }
  if (p) p->answer(result);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void registerDialogFacilities(Host& host) {
  // The facilities keep a pointer, because the registry they join is a member of the host itself.
  Host* h = &host;

  host.registry().addFacility("plugin:dialog|message", [h](const Json& args, const CallContext& ctx, Reply reply) {
    guarded("plugin:dialog|message", args, reply, [&](const ArgReader& a) {
      const std::string message = a.string("message");
      const auto title = a.optString("title");
      const std::string kind = a.optString("kind").value_or("info");
      const std::string buttons = a.optString("buttons").value_or("Ok");
      GtkMessageType type = GTK_MESSAGE_INFO;
      if (kind == "warning") type = GTK_MESSAGE_WARNING;
      else if (kind == "error") type = GTK_MESSAGE_ERROR;
      else if (kind != "info") throw InvalidArgs(a.command(), "kind", "expected \"info\", \"warning\" or \"error\"");
      if (buttons != "Ok" && buttons != "OkCancel" && buttons != "YesNo")
        throw InvalidArgs(a.command(), "buttons", "expected \"Ok\", \"OkCancel\" or \"YesNo\"");

      // The message is passed through "%s", so any '%' in it is shown as text. Buttons are left
      // off here so that the labels below can be set.
      GtkWidget* dialog = gtk_message_dialog_new(parentOf(*h, ctx), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                 type, GTK_BUTTONS_NONE, "%s", message.c_str());
      auto* d = GTK_DIALOG(dialog);
      if (buttons == "YesNo") {
        gtk_dialog_add_button(d, a.optString("noLabel").value_or("否").c_str(), GTK_RESPONSE_NO);
        gtk_dialog_add_button(d, a.optString("yesLabel").value_or("是").c_str(), GTK_RESPONSE_YES);
        // The default response lets Enter choose Yes; below it chooses OK.
        gtk_dialog_set_default_response(d, GTK_RESPONSE_YES);
      } else if (buttons == "OkCancel") {
        gtk_dialog_add_button(d, a.optString("cancelLabel").value_or("取消").c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(d, a.optString("okLabel").value_or("确定").c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(d, GTK_RESPONSE_OK);
      } else {
        gtk_dialog_add_button(d, a.optString("okLabel").value_or("确定").c_str(), GTK_RESPONSE_OK);
      }
      gtk_window_set_title(GTK_WINDOW(dialog), title.value_or(h->config().app.productName).c_str());
      // OkCancel and YesNo are questions, so they answer a boolean.
      attach(dialog, new Pending{std::move(reply), buttons != "Ok", false});
      g_signal_connect(dialog, "response", G_CALLBACK(onMessageResponse), nullptr);
      gtk_widget_show_all(dialog);
    });
  });

  host.registry().addFacility("plugin:dialog|open", [h](const Json& args, const CallContext& ctx, Reply reply) {
    guarded("plugin:dialog|open", args, reply, [&](const ArgReader& a) {
      const bool directory = a.optBoolean("directory").value_or(false);
      const bool multiple = a.optBoolean("multiple").value_or(false);
      const auto defaultPath = a.optString("defaultPath");
      const std::string title = a.optString("title").value_or(directory ? "选择文件夹" : "选择文件");
      GtkWidget* dialog = gtk_file_chooser_dialog_new(
          title.c_str(), parentOf(*h, ctx),
          directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
          GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      // A bad filter throws here, before any Pending is attached. The dialog is destroyed so no
      // window is left behind, and guarded answers the failure.
      try {
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        gtk_file_chooser_set_create_folders(chooser, a.optBoolean("canCreateDirectories").value_or(true));
        gtk_file_chooser_set_local_only(chooser, TRUE);
        // Filters are skipped when picking folders.
        if (!directory) addFilters(chooser, a);
        applyDefaultPath(chooser, defaultPath, false);
      } catch (...) {
        gtk_widget_destroy(dialog);
        throw;
      }
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
      auto* pending = attach(dialog, new Pending{std::move(reply), false, multiple});
      // A folder the author picks may become the backup root in settings.
      if (directory) {
        // Each folder the author accepts is added as a backup root.
        pending->chosen = [h](const std::vector<std::string>& paths) {
          for (const auto& p : paths) h->grants().addBackupRoot(p);
        };
      }
      g_signal_connect(dialog, "response", G_CALLBACK(onChooserResponse), nullptr);
      gtk_widget_show_all(dialog);
    });
  });

  host.registry().addFacility("plugin:dialog|save", [h](const Json& args, const CallContext& ctx, Reply reply) {
    guarded("plugin:dialog|save", args, reply, [&](const ArgReader& a) {
      const auto defaultPath = a.optString("defaultPath");
      const std::string title = a.optString("title").value_or("保存");
      GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parentOf(*h, ctx), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                      "取消", GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      try {
        // GTK asks before replacing an existing file; the answer is always a single path.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_create_folders(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        addFilters(chooser, a);
        applyDefaultPath(chooser, defaultPath, true);
      } catch (...) {
        gtk_widget_destroy(dialog);
        throw;
      }
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
      auto* pending = attach(dialog, new Pending{std::move(reply), false, false});
      // write_export_file takes exactly this path, from this window.
      pending->chosen = [h, label = ctx.label](const std::vector<std::string>& paths) {
        for (const auto& p : paths) h->grants().grantExport(label, p);
      };
      g_signal_connect(dialog, "response", G_CALLBACK(onChooserResponse), nullptr);
      gtk_widget_show_all(dialog);
    });
  });
}

}  // namespace mz::gtk
