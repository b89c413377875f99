#include "platform/webview/file_dialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace tev::webview {

// What the chooser answered; null chooser: cancelled. Called once, on the main thread.
using FileDialogFinish = std::function<void(GtkFileChooser* accepted)>;

struct ShownFileDialog;

// The dialogs on screen. Main thread only, except `ended`.
struct DialogList {
  std::vector<ShownFileDialog*> open;
  bool closed = false;  // the application ended: no dialog shows any more
  // Set with `closed`, read by the waiting threads: a dialog whose showing was posted but never
  // ran (the event loop ended first) answers "cancelled" instead of being waited for forever.
  std::atomic<bool> ended = false;
};

struct ShownFileDialog {
  GtkFileChooserNative* dialog = nullptr;
  FileDialogFinish finish;
  std::weak_ptr<DialogList> list;

  void complete(GtkFileChooser* accepted) {
    if (auto shared = list.lock()) std::erase(shared->open, this);
    FileDialogFinish once = std::move(finish);
    finish = nullptr;
    if (once) once(accepted);
  }
};

namespace {

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  static_cast<ShownFileDialog*>(data)->complete(
      response == GTK_RESPONSE_ACCEPT ? GTK_FILE_CHOOSER(dialog) : nullptr);
  g_object_unref(dialog);  // the last reference: its handler's data goes with it
}

void delete_open_dialog(gpointer data, GClosure*) {
  const std::unique_ptr<ShownFileDialog> owned(static_cast<ShownFileDialog*>(data));
}

void show(const std::shared_ptr<DialogList>& list, GtkFileChooserNative* dialog,
          FileDialogFinish finish) {
  if (list->closed) {
    finish(nullptr);
    g_object_unref(dialog);
    return;
  }
  auto open = std::make_unique<ShownFileDialog>();
  open->dialog = dialog;
  open->finish = std::move(finish);
  open->list = list;
  list->open.push_back(open.get());
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), open.release(),
                        delete_open_dialog, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void close_all(DialogList& list) {
  list.closed = true;
  list.ended = true;
  const std::vector<ShownFileDialog*> open = list.open;
  for (ShownFileDialog* entry : open) {
    GtkFileChooserNative* dialog = entry->dialog;
    entry->complete(nullptr);
    g_signal_handlers_disconnect_by_data(dialog, entry);  // deletes entry
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  }
}

std::optional<std::filesystem::path> local_path(GFile* file) {
  if (!file) return std::nullopt;
  char* path = g_file_get_path(file);
  std::optional<std::filesystem::path> out;
  if (path) out = std::filesystem::path(path);
  g_free(path);
  return out;
}

// "pdf" matches "a.pdf" and "A.PDF": the chooser's patterns are case-sensitive globs.
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto lower = static_cast<char>(g_ascii_tolower(c));
    const auto upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      if (c == '*' || c == '?' || c == '[' || c == ']') pattern += '[';
      pattern += c;
      if (c == '*' || c == '?' || c == '[' || c == ']') pattern += ']';
    } else {
      pattern += {'[', lower, upper, ']'};
    }
  }
  return pattern;
}

class GtkFileDialogs final : public FileDialogs {
 public:
  GtkFileDialogs(AppHandle& app, std::shared_ptr<DialogList> list)
      : app_(app), list_(std::move(list)), main_thread_(std::this_thread::get_id()) {}

  SaveDialogChoice save(std::string_view suggested_name) override {
    SaveDialogChoice cancelled{true, std::nullopt};
    if (std::this_thread::get_id() == main_thread_) return cancelled;
    auto answer = std::make_shared<std::promise<SaveDialogChoice>>();
    auto future = answer->get_future();
    app_.post_to_main([list = list_, answer, name = std::string(suggested_name)] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      gtk_file_chooser_set_current_name(chooser, name.c_str());
      show(list, dialog, [answer](GtkFileChooser* accepted) {
        SaveDialogChoice choice;
        choice.cancelled = accepted == nullptr;
        if (accepted) {
          GFile* file = gtk_file_chooser_get_file(accepted);
          choice.local_path = local_path(file);
          if (file) g_object_unref(file);
        }
        answer->set_value(std::move(choice));
      });
    });
    return wait(future, cancelled, *list_);
  }

  std::optional<std::vector<std::filesystem::path>> pick_files(
      std::string_view filter_name, const std::vector<std::string>& extensions) override {
    using Picked = std::optional<std::vector<std::filesystem::path>>;
    if (std::this_thread::get_id() == main_thread_) return std::nullopt;
    auto answer = std::make_shared<std::promise<Picked>>();
    auto future = answer->get_future();
    app_.post_to_main([list = list_, answer, name = std::string(filter_name), extensions] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, TRUE);
      if (!extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        for (const auto& extension : extensions) {
          gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      }
      show(list, dialog, [answer](GtkFileChooser* accepted) {
        if (!accepted) {
          answer->set_value(std::nullopt);
          return;
        }
        std::vector<std::filesystem::path> paths;
        GSList* files = gtk_file_chooser_get_files(accepted);
        for (GSList* item = files; item; item = item->next) {
          if (auto path = local_path(G_FILE(item->data))) paths.push_back(std::move(*path));
        }
        g_slist_free_full(files, g_object_unref);
        answer->set_value(std::move(paths));
      });
    });
    return wait(future, Picked{}, *list_);
  }

 private:
  // A dialog that never showed (the application ended first) reads as cancelled.
  template <class T>
  static T wait(std::future<T>& future, T cancelled, const DialogList& list) {
    constexpr auto kEndCheck = std::chrono::milliseconds(200);
    try {
      while (future.wait_for(kEndCheck) != std::future_status::ready) {
        if (list.ended) return cancelled;
      }
      return future.get();
    } catch (const std::future_error&) {
      return cancelled;
    }
  }

  AppHandle& app_;
  std::shared_ptr<DialogList> list_;
  std::thread::id main_thread_;
};

}  // namespace

Result<PluginStart, std::string> FileDialogPlugin::initialize(AppHandle& app) {
  list_ = std::make_shared<DialogList>();
  app.manage<FileDialogs>(std::make_shared<GtkFileDialogs>(app, list_));
  return PluginStart::Continue;
}

void FileDialogPlugin::on_run_event(AppHandle&, const RunEvent& event) {
  if (event.kind == RunEventKind::Exit && list_) close_all(*list_);
}

}  // namespace tev::webview
