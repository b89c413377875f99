// The save_file row as the shell delivers it: raw bytes and headers of an ipc call, the managed
// file dialog (a scripted one here) and the managed link opener for the reveal.
#include "files/save_file_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "platform/webview/fake/fake_app_handle.h"
#include "platform/webview/file_dialog.h"
#include "platform/webview/link_opener.h"
#include "tests/support/temp_dir.h"

namespace tev_desktop_lib::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ScriptedDialogs final : public tev::webview::FileDialogs {
 public:
  tev::webview::SaveDialogChoice save(std::string_view suggested_name) override {
    std::lock_guard lock(mutex);
    suggested.emplace_back(suggested_name);
    return choice;
  }
  std::optional<std::vector<fs::path>> pick_files(std::string_view,
                                                  const std::vector<std::string>&) override {
    return std::nullopt;
  }
  std::mutex mutex;
  tev::webview::SaveDialogChoice choice;
  std::vector<std::string> suggested;
};

struct Answer {
  bool ok = false;
  json value;
};

class SaveFileCommand : public ::testing::Test {
 protected:
  SaveFileCommand() {
    register_file_commands(table_);
    app_.manage<tev::webview::FileDialogs>(dialogs_);
    app_.manage(std::make_shared<tev::webview::LinkOpener>(tev::webview::LinkOpener{
        nullptr, [this](const fs::path& path) -> tev::Result<void, std::string> {
          std::lock_guard lock(dialogs_->mutex);
          revealed_.push_back(path);
          return tev::fail(std::string("no file manager"));  // ignored by the command
        }}));
  }

  // An ipc call carries its marker header; a JSON call has no headers at all.
  Answer call(std::string body, std::map<std::string, std::string> headers, bool ipc = true) {
    tev::webview::InvokeRequest request;
    request.command = "save_file";
    request.body = std::move(body);
    request.headers = std::move(headers);
    if (ipc) request.headers["x-tev-invoke"] = "1";
    request.window_label = "main";
    request.url = "tev://localhost/index.html";
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    auto reply = std::make_shared<tev::webview::InvokeReply>([answered](bool ok, json value) {
      answered->set_value({ok, std::move(value)});
    });
    EXPECT_TRUE(table_.dispatch(app_, std::move(request), std::move(reply)));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tev::runtime::Runtime runtime_{2, 2};
  lib::CommandTable table_{runtime_};
  tev::webview::FakeAppHandle app_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::vector<fs::path> revealed_;
  tev::test::TempDir temp_;
  const fs::path folder_ = temp_.path();
};

TEST_F(SaveFileCommand, SavesTheBodyUnderTheChosenNameAndRevealsIt) {
  const fs::path target = folder_ / "notes.txt";
  std::ofstream(target) << "older and longer content";
  dialogs_->choice = {false, target};
  const std::string body("bytes\0with a NUL\n", 17);
  const Answer answer = call(body, {{"x-tev-file-name", "..Weekly%20sync%2F%3Anotes.txt"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, true);
  EXPECT_EQ(dialogs_->suggested, std::vector<std::string>{"Weekly sync--notes.txt"});
  EXPECT_EQ(read(target), body);
  EXPECT_EQ(revealed_, std::vector<fs::path>{target});
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
      << "no temporary file is left beside the target";
}

TEST_F(SaveFileCommand, RefusalsCancelAndWriteFailure) {
  struct Case {
    const char* name;
    bool ipc;
    std::string body;
    tev::webview::SaveDialogChoice choice;
    bool ok;
    json value;
    std::size_t dialogs_shown;
  };
  const fs::path target = folder_ / "out.bin";
  const Case cases[] = {
      {"JSON arguments instead of bytes", false, "", {false, target}, false, "invalid", 0},
      {"an empty body", true, "", {false, target}, false, "invalid", 0},
      {"the dialog is cancelled", true, "x", {true, std::nullopt}, true, false, 1},
      {"a place that is not a local file", true, "x", {false, std::nullopt}, false, "invalid", 1},
      {"a folder that is gone",
       true,
       "x",
       {false, folder_ / "gone" / "out.bin"},
       false,
       "write",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_->suggested.clear();
    dialogs_->choice = c.choice;
    const Answer answer = call(c.body, {}, c.ipc);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
    EXPECT_EQ(dialogs_->suggested.size(), c.dialogs_shown);
    if (c.dialogs_shown) {
      EXPECT_EQ(dialogs_->suggested[0], "Download");
    }
    EXPECT_TRUE(revealed_.empty());
    EXPECT_TRUE(fs::is_empty(folder_));
  }
}

}  // namespace
}  // namespace tev_desktop_lib::files
