// The file dialogs on a real display (Xvfb of scripts/test-env, no desktop portal, so GTK's own
// chooser window): the calling thread waits while the main loop shows the dialog; the test
// answers the dialog as a person would.
#include "platform/webview/file_dialog.h"
#include "platform/webview/fake/fake_app_handle.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's application: closures posted to the main thread go to the GTK main loop.
class LoopApp final : public tev::webview::FakeAppHandle {
 public:
  void post_to_main(std::function<void()> fn) override {
    auto* owned = new std::function<void()>(std::move(fn));  // freed by the idle source
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

// Turns the main loop until the chooser window is on screen.
GtkFileChooser* wait_for_chooser() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
          gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found = GTK_FILE_CHOOSER(item->data);
      }
    }
    g_list_free(windows);
    if (found) return found;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

// Turns the main loop while the calling thread waits for its answer (at most 20 s).
template <class T>
T turn_until_ready(std::future<T>& future) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (future.wait_for(0ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no answer from the dialog";
      std::abort();  // the waiting thread would keep the test alive
    }
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return future.get();
}

void turn_a_while() {
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
}

class FileDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "needs a display";
    }
    ASSERT_TRUE(plugin_.initialize(app_));
    dialogs_ = app_.state<tev::webview::FileDialogs>();
    ASSERT_TRUE(dialogs_);
  }

  LoopApp app_;
  tev::webview::FileDialogPlugin plugin_;
  std::shared_ptr<tev::webview::FileDialogs> dialogs_;
  tev::test::TempDir temp_;
  const fs::path folder_ = temp_.path();
};

TEST_F(FileDialog, SaveProposesTheNameAndAnswersThePlaceOrACancel) {
  auto saving =
      std::async(std::launch::async, [this] { return dialogs_->save("Notes - draft.txt"); });
  GtkFileChooser* chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  char* proposed = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(proposed, "Notes - draft.txt");
  g_free(proposed);
  const fs::path chosen = folder_ / "kept.txt";
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder_.c_str()));
  gtk_file_chooser_set_current_name(chooser, "kept.txt");
  turn_a_while();  // the chooser reads the folder before it accepts a name in it
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  const auto saved = turn_until_ready(saving);
  EXPECT_FALSE(saved.cancelled);
  EXPECT_EQ(saved.local_path, chosen);

  auto cancelled = std::async(std::launch::async, [this] { return dialogs_->save("x.txt"); });
  chooser = wait_for_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(turn_until_ready(cancelled).cancelled);
}

TEST_F(FileDialog, AnOpenDialogIsClosedAsCancelledWhenTheApplicationEnds) {
  auto saving = std::async(std::launch::async, [this] { return dialogs_->save("x.txt"); });
  auto picking =
      std::async(std::launch::async, [this] { return dialogs_->pick_files("Documents", {"pdf"}); });
  ASSERT_NE(wait_for_chooser(), nullptr);
  for (int round = 0; round < 50; ++round) g_main_context_iteration(nullptr, FALSE);
  plugin_.on_run_event(app_, tev::webview::RunEvent{tev::webview::RunEventKind::Exit});
  EXPECT_TRUE(turn_until_ready(saving).cancelled);
  EXPECT_EQ(turn_until_ready(picking), std::nullopt);
  // A dialog asked for after the end never shows.
  auto late = std::async(std::launch::async, [this] { return dialogs_->save("late.txt"); });
  EXPECT_TRUE(turn_until_ready(late).cancelled);
}

}  // namespace
