// The link opener against the desktop's real handler lookup (GIO reads the test's own desktop
// entries and mimeapps.list under the private XDG folders of scripts/test-env) and a file manager
// on the private session bus (python3-dbusmock standing in for one).
#include "platform/webview/link_opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path env_dir(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path();
}

// Every handler the test registers is this one script, which appends its arguments, one per
// line, to a log: what arrives there is exactly the argument vector the opener produced.
//
// CTest may run the cases of this file in parallel processes: each process has its own root and
// its own XDG data and config folders, which the handlers it starts inherit.
class HandlerLog {
 public:
  static fs::path root() {
    return env_dir("TEV_TEST_ENV_DIR") / ("link-opener-" + std::to_string(getpid()));
  }
  static fs::path log() { return root() / "opened.log"; }

  static void install() {
    fs::create_directories(root() / "data");
    fs::create_directories(root() / "config");
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    const fs::path script = root() / "record-handler";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> "
                          << log() << "\n";
    fs::permissions(script, fs::perms::owner_all);
    const fs::path apps = env_dir("XDG_DATA_HOME") / "applications";
    fs::create_directories(apps);
    std::ofstream(apps / "tev-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "inode/directory;\nNoDisplay=true\n";
    std::ofstream(env_dir("XDG_CONFIG_HOME") / "mimeapps.list")
        << "[Default Applications]\n"
           "x-scheme-handler/http=tev-test-handler.desktop\n"
           "x-scheme-handler/https=tev-test-handler.desktop\n"
           "x-scheme-handler/mailto=tev-test-handler.desktop\n"
           "inode/directory=tev-test-handler.desktop\n";
  }

  static void clear() { fs::remove(log()); }

  // The lines once `count` have arrived (the handler runs in a process of its own).
  static std::vector<std::string> wait_for(std::size_t count) {
    std::vector<std::string> lines;
    for (int round = 0; round < 200; ++round) {
      lines.clear();
      std::ifstream in(log());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    }
    return lines;
  }
};

// A file manager on the session bus that records its calls.
class MockFileManager {
 public:
  MockFileManager() {
    const char* argv[] = {"/usr/bin/python3",
                          "-m",
                          "dbusmock",
                          "org.freedesktop.FileManager1",
                          "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1",
                          nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = 0;
      return;
    }
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    for (int round = 0; round < 200 && !owned(); ++round) std::this_thread::sleep_for(50ms);
    mock_call("AddMethod",
              g_variant_new("(sssss)", "org.freedesktop.FileManager1", "ShowItems", "ass", "", ""));
  }
  ~MockFileManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      // The name must be gone before the next test asks for it.
      for (int round = 0; round < 200 && owned(); ++round) std::this_thread::sleep_for(50ms);
    }
    if (bus_) g_object_unref(bus_);
  }

  bool owned() {
    if (!bus_) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!reply) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }

  // The uri lists of every ShowItems call.
  std::vector<std::vector<std::string>> show_items_calls() {
    std::vector<std::vector<std::string>> calls;
    GVariant* reply = mock_call("GetMethodCalls", g_variant_new("(s)", "ShowItems"));
    if (!reply) return calls;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tav))", &iter);
    guint64 timestamp = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_next(iter, "(tav)", &timestamp, &args)) {
      GVariant* uris = nullptr;
      std::vector<std::string> call;
      if (g_variant_iter_next(args, "v", &uris)) {
        gsize count = 0;
        const gchar** strings = g_variant_get_strv(uris, &count);
        for (gsize i = 0; i < count; ++i) call.emplace_back(strings[i]);
        g_free(strings);
        g_variant_unref(uris);
      }
      g_variant_iter_free(args);
      calls.push_back(std::move(call));
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
  }

 private:
  GVariant* mock_call(const char* method, GVariant* args) {
    if (!bus_) return nullptr;
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.FileManager1",
                                       "/org/freedesktop/FileManager1", "org.freedesktop.DBus.Mock",
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  }

  pid_t pid_ = 0;
  GDBusConnection* bus_ = nullptr;
};

class LinkOpener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first handler lookup, which reads the desktop entries once.
    if (!env_dir("TEV_TEST_ENV_DIR").empty()) HandlerLog::install();
  }
  void SetUp() override {
    if (env_dir("TEV_TEST_ENV_DIR").empty()) GTEST_SKIP() << "needs scripts/test-env";
    HandlerLog::clear();
  }
};

TEST_F(LinkOpener, HandsTheAddressToTheDefaultHandlerAsOneArgument) {
  // Shell syntax stays inert text: no shell ever sees the address.
  const std::vector<std::string> addresses = {
      "https://example.com/a?q=$(touch%20pwned)&x=`id`;echo",
      "http://example.com/'quoted'\"",
      "mailto:someone@example.com?subject=Hi%20there",
  };
  for (const auto& address : addresses) {
    ASSERT_TRUE(tev::webview::open_link(address)) << address;
  }
  const auto opened = HandlerLog::wait_for(addresses.size());
  std::vector<std::string> sorted(opened), expected(addresses);
  std::sort(sorted.begin(), sorted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(LinkOpener, AnAddressWithoutAHandlerFails) {
  EXPECT_FALSE(tev::webview::open_link("tev-nothing-handles-this:x"));
  EXPECT_FALSE(tev::webview::open_link(""));
}

// One case, so that no other process of this test has a file manager on the bus meanwhile.
TEST_F(LinkOpener, RevealAsksTheFileManagerElseOpensTheFolder) {
  const fs::path file = HandlerLog::root() / "saved notes.txt";
  std::ofstream(file) << "x";

  ASSERT_TRUE(tev::webview::reveal_path(file));
  // A local folder reaches the handler as its path.
  EXPECT_EQ(HandlerLog::wait_for(1), std::vector<std::string>{HandlerLog::root().string()});

  HandlerLog::clear();
  MockFileManager manager;
  ASSERT_TRUE(manager.owned());
  ASSERT_TRUE(tev::webview::reveal_path(file));
  const auto calls = manager.show_items_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"file://" + HandlerLog::root().string() +
                                               "/saved%20notes.txt"});
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(HandlerLog::log())) << "the folder was opened as well";
}

}  // namespace
