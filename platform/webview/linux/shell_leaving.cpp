// A quit that lets the pages go as a browser would: told first, their last calls answered.
#include <atomic>

#include "platform/webview/linux/gtk_shell.h"

namespace tev::webview::linux_gtk {

namespace {

// At most this long between the quit and the loop's end: a page answers at once, and what it sends
// then (a notes save) is answered within milliseconds. Beyond it the quit goes on regardless.
constexpr guint kLeaveGraceMs = 1500;

// The page's "pagehide" handlers run as they would when a browser ends the page. The calls they
// make go out through the bridge before this script's answer, in the order of the one channel
// from the page's process, so the shell has them before it hears the page answered.
constexpr const char* kPageLeaves =
    "(() => { let event;"
    " try { event = new PageTransitionEvent('pagehide', {persisted: false}); }"
    " catch (error) { event = new Event('pagehide'); }"
    " window.dispatchEvent(event); return true; })()";

}  // namespace

struct GtkShell::Leaving {
  GtkShell* shell = nullptr;
  int pages = 0;               // pages yet to answer
  std::atomic<int> calls = 0;  // calls sent since, not yet answered (answered on any thread)
  guint grace = 0;             // the grace's timeout source, 0 once gone
  bool over = false;           // the loop was told to end
};

namespace {

struct LeaveAnswer {
  std::weak_ptr<GtkShell::Leaving> leaving;
};

void on_page_left(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LeaveAnswer> answer(static_cast<LeaveAnswer*>(data));
  GError* error = nullptr;
  // Whatever the page answered, or failed to: it has been told.
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  const auto leaving = answer->leaving.lock();
  if (!leaving || leaving->over) return;
  --leaving->pages;
  leaving->shell->settle_leaving();
}

gboolean on_leave_grace_over(gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->end_leaving_grace();
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::let_pages_leave() {
  leaving_ = std::make_shared<Leaving>();
  leaving_->shell = this;
  for (auto& [label, window] : windows_) {
    // A page whose process hangs is not waited for.
    if (!webkit_web_view_get_is_web_process_responsive(window->view)) continue;
    ++leaving_->pages;
    webkit_web_view_evaluate_javascript(window->view, kPageLeaves, -1, nullptr, nullptr, nullptr,
                                        on_page_left, new LeaveAnswer{leaving_});
  }
  leaving_->grace = g_timeout_add(kLeaveGraceMs, on_leave_grace_over, this);
  settle_leaving();
}

void GtkShell::settle_leaving() {
  if (!leaving_ || leaving_->over) return;
  if (leaving_->pages <= 0 && leaving_->calls.load() == 0) end_loop();
}

void GtkShell::end_leaving_grace() {
  if (!leaving_) return;
  leaving_->grace = 0;  // this source is ending itself
  end_loop();
}

void GtkShell::end_loop() {
  if (!leaving_ || leaving_->over) return;
  leaving_->over = true;
  if (leaving_->grace != 0) g_source_remove(leaving_->grace);
  leaving_->grace = 0;
  if (running_) gtk_main_quit();
}

void GtkShell::route(InvokeRequest request, std::shared_ptr<InvokeReply> reply) {
  if (leaving_ && !leaving_->over) {
    // Sent by a page told it goes: the quit waits for the answer, so what the call saves is saved
    // before the program winds down.
    ++leaving_->calls;
    std::weak_ptr<Leaving> leaving = leaving_;
    std::weak_ptr<MainQueue> queue = queue_;
    reply = std::make_shared<InvokeReply>(
        [reply, leaving, queue](bool ok, nlohmann::ordered_json value) {
          if (ok) {
            reply->resolve(std::move(value));
          } else {
            reply->reject(std::move(value));
          }
          const auto counted = leaving.lock();
          if (!counted || --counted->calls != 0) return;
          if (auto shared = queue.lock()) {
            shared->post([leaving] {
              if (const auto now = leaving.lock()) now->shell->settle_leaving();
            });
          }
        });
  }
  router_.route(std::move(request), std::move(reply));
}

}  // namespace tev::webview::linux_gtk
