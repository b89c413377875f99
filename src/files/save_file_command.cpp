#include "files/save_file_command.h"

#include <memory>
#include <optional>
#include <string>

#include "files/file_saving.h"
#include "platform/webview/file_dialog.h"
#include "platform/webview/link_opener.h"
#include "platform/webview/scheme_policy.h"

namespace tev_desktop_lib::files {

namespace {

namespace webview = tev::webview;
using lib::Answer;
using lib::Call;
using tev::runtime::Runtime;
using tev::runtime::Task;

// Without a dialog nothing can be chosen: the same as a dismissed dialog.
class ManagedSaveDialog final : public SaveDialog {
 public:
  explicit ManagedSaveDialog(std::shared_ptr<webview::FileDialogs> dialogs)
      : dialogs_(std::move(dialogs)) {}
  SaveChoice choose(std::string_view suggested_name) override {
    if (!dialogs_) return SaveChoice{true, std::nullopt};
    const auto chosen = dialogs_->save(suggested_name);
    return SaveChoice{chosen.cancelled, chosen.local_path};
  }

 private:
  std::shared_ptr<webview::FileDialogs> dialogs_;
};

// Showing the saved file is a courtesy: its failure changes nothing.
class ManagedRevealer final : public FileRevealer {
 public:
  explicit ManagedRevealer(std::shared_ptr<webview::LinkOpener> opener)
      : opener_(std::move(opener)) {}
  void reveal(const std::filesystem::path& file) override {
    if (opener_ && opener_->reveal) (void)opener_->reveal(file);
  }

 private:
  std::shared_ptr<webview::LinkOpener> opener_;
};

Task<Answer> save_file_body(Call call, Runtime& runtime) {
  const auto& request = call.request();
  SaveRequest save;
  // Only the ipc scheme carries raw bytes, and every ipc call carries its marker header.
  save.raw_body = request.headers.contains(std::string(webview::kIpcMarkerHeader));
  save.body = request.body;
  if (const auto name = request.headers.find(kFileNameHeader); name != request.headers.end()) {
    save.file_name_header = name->second;
  }
  ManagedSaveDialog dialog(call.app().state<webview::FileDialogs>());
  ManagedRevealer revealer(call.app().state<webview::LinkOpener>());

  Result<bool, SaveError> saved = fail(SaveError::Write);
  try {
    // The dialog waits for the person and the write may be long: both on the pool.
    auto saving = runtime.spawn_blocking(
        [&save, &dialog, &revealer] { return save_file(save, dialog, revealer); });
    saved = co_await std::move(saving);
  } catch (...) {
    saved = fail(SaveError::Write);
  }
  if (!saved) co_return tl::unexpected(nlohmann::ordered_json(save_error_text(saved.error())));
  co_return nlohmann::ordered_json(*saved);
}

}  // namespace

void register_file_commands(lib::CommandTable& table) {
  Runtime& runtime = table.runtime();
  table.add_async("save_file", {},
                  [&runtime](Call call) { return save_file_body(std::move(call), runtime); });
}

}  // namespace tev_desktop_lib::files
