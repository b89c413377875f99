#include "audio/meeting/meeting_catalog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/core/event_queue.h"

namespace TevAudio {
namespace {

using MeetingCatalog::matchBrowser;
using MeetingCatalog::matchNative;

std::string idOf(const std::optional<MeetingCatalog::Entry>& entry) {
  return entry ? std::string(entry->id) : "-";
}

TEST(MeetingCatalog, BundleIdMatching) {
  struct Case {
    const char* bundle;
    const char* native;
    const char* browser;
  };
  const Case cases[] = {
      {"com.apple.FaceTime", "com.apple.facetime", "-"},
      {"com.microsoft.teams2", "com.microsoft.teams2", "-"},
      {"com.microsoft.teams2.agent", "com.microsoft.teams2", "-"},
      {"com.microsoft.teams.helper", "com.microsoft.teams", "-"},
      {"com.logmein.gotomeeting.agent", "com.logmein.gotomeeting", "-"},
      {"com.logmein.goto", "com.logmein.goto", "-"},
      {"us.zoom.xosx", "-", "-"},
      {"com.google.chromex", "-", "com.google.chrome"},
      {"com.google.chrome.canary", "-", "com.google.chrome"},
      {"com.apple.safaritechnologypreview", "-", "com.apple.safari"},
      {"com.apple.WebKit.GPU", "-", "com.apple.webkit.gpu"},
      {"org.mozilla.nightly", "-", "org.mozilla.nightly"},
      {"", "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    EXPECT_EQ(idOf(matchNative(c.bundle)), c.native);
    EXPECT_EQ(idOf(matchBrowser(c.bundle)), c.browser);
  }
}

// An identity with one field set ("exe", "path", "binary", "desktop", "flatpak", "snap"), and
// optionally the programs above it.
LinuxIdentity identity(std::string_view field, std::string value,
                       std::vector<std::string> ancestors = {}) {
  LinuxIdentity out;
  if (field == "exe") out.executable = value;
  if (field == "path") {
    out.executablePath = value;
    out.executable = value.substr(value.rfind('/') + 1);
  }
  if (field == "binary") out.binary = value;
  if (field == "desktop") out.desktopId = value;
  if (field == "flatpak") out.flatpakId = value;
  if (field == "snap") out.snapName = value;
  out.ancestorPaths = std::move(ancestors);
  return out;
}

TEST(MeetingCatalog, LinuxIdentities) {
  struct Case {
    const char* what;
    LinuxIdentity identity;
    const char* app;  // "-" for none
    CallKind kind;
  };
  const Case cases[] = {
      {"native client binary", identity("exe", "zoom"), "us.zoom.xos", CallKind::native},
      {"Flatpak id, any case", identity("flatpak", "us.zoom.zoom"), "us.zoom.xos",
       CallKind::native},
      {"snap", identity("snap", "zoom-client"), "us.zoom.xos", CallKind::native},
      {"desktop id with suffix", identity("desktop", "slack.desktop"), "com.tinyspeck.slackmacgap",
       CallKind::native},
      {"stream's binary", identity("binary", "telegram-desktop"), "com.tdesktop.telegram",
       CallKind::native},
      {"chrome helper by path", identity("path", "/opt/google/chrome/chrome"), "com.google.chrome",
       CallKind::browser},
      {"install folder", identity("path", "/opt/brave.com/brave/brave-helper"), "com.brave.browser",
       CallKind::browser},
      {"Firefox ESR", identity("exe", "firefox-esr"), "org.mozilla.firefox", CallKind::browser},
      {"Edge", identity("exe", "msedge"), "com.microsoft.edgemac", CallKind::browser},
      {"Vivaldi Flatpak", identity("flatpak", "com.vivaldi.Vivaldi"), "com.vivaldi.vivaldi",
       CallKind::browser},
      {"helper under a browser",
       identity("exe", "python3", {"/usr/bin/bash", "/usr/lib/chromium/chromium"}),
       "org.chromium.chromium", CallKind::browser},
      {"native parent does not lend its name", identity("exe", "helper", {"/opt/zoom/zoom"}), "-",
       CallKind::native},
      {"no Linux client", identity("exe", "FaceTime"), "-", CallKind::native},
      {"unknown", identity("exe", "arecord"), "-", CallKind::native},
      {"case matters for programs", identity("exe", "ZOOM"), "-", CallKind::native},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = MeetingCatalog::matchLinux(c.identity);
    if (std::string(c.app) == "-") {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->entry.id, c.app);
    EXPECT_EQ(found->kind, c.kind);
  }
}

TEST(MeetingCatalog, EveryLinuxRowNamesACatalogRow) {
  for (const auto& client : MeetingCatalog::linuxClients()) {
    SCOPED_TRACE(std::string(client.id));
    const bool native = matchNative(client.id) && matchNative(client.id)->id == client.id;
    const bool browser = matchBrowser(client.id) && matchBrowser(client.id)->id == client.id;
    EXPECT_TRUE(native || browser);
  }
}

RawProcess process(std::string bundle, int32_t pid, bool input, bool output) {
  RawProcess raw;
  raw.bundleID = std::move(bundle);
  raw.pid = pid;
  raw.input = input;
  raw.output = output;
  return raw;
}

TEST(MeetingCatalog, ClassifyAndOtherInput) {
  const int32_t own = 100;
  struct Case {
    const char* what;
    std::vector<RawProcess> processes;
    std::vector<std::pair<std::string, int32_t>> listed;  // app, pid
    bool otherInput;
  };
  const std::vector<Case> cases = {
      {"capitals kept in bundle_id",
       {process("com.apple.FaceTime", 5, true, false)},
       {{"com.apple.facetime", 5}},
       false},
      {"own process never listed", {process("us.zoom.xos", own, true, true)}, {}, false},
      {"own recording is not other input", {process("arecord", own, true, false)}, {}, false},
      {"silent process left out", {process("us.zoom.xos", 7, false, false)}, {}, false},
      {"two Chrome processes by pid",
       {process("com.google.Chrome", 30, true, false),
        process("com.google.Chrome", 20, true, false)},
       {{"com.google.chrome", 20}, {"com.google.chrome", 30}},
       false},
      {"by app, then pid",
       {process("us.zoom.xos", 1, true, false), process("com.hnc.discord", 9, false, true)},
       {{"com.hnc.discord", 9}, {"us.zoom.xos", 1}},
       false},
      {"dictation tool is other input", {process("nerd-dictation", 8, true, false)}, {}, true},
      {"playing tool is not", {process("mpv", 8, false, true)}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto listed = MeetingCatalog::classify(c.processes, own);
    std::vector<std::pair<std::string, int32_t>> got;
    for (const auto& p : listed) got.emplace_back(p.app, p.pid);
    EXPECT_EQ(got, c.listed);
    EXPECT_EQ(MeetingCatalog::otherInput(c.processes, own), c.otherInput);
  }
  const auto facetime =
      MeetingCatalog::classify(std::vector{process("com.apple.FaceTime", 5, true, false)}, own);
  ASSERT_EQ(facetime.size(), 1u);
  EXPECT_EQ(facetime[0].bundleID, "com.apple.FaceTime");
  EXPECT_EQ(facetime[0].name, "FaceTime");
}

TEST(MeetingCatalog, SnapshotDocumentAndBufferConvention) {
  RawProcess zoom = process("zoom", 42, true, false);
  zoom.identity.executable = "zoom";
  const std::vector<RawProcess> processes{zoom, process("arecord", 43, true, false)};
  const std::string text = MeetingCatalog::snapshotJSON(processes, 1, 1700000000123);
  EXPECT_EQ(text,
            R"({"browser_call_title":null,"other_input":true,"processes":[{"app":"us.zoom.xos",)"
            R"("bundle_id":"zoom","input":true,"kind":"native","name":"Zoom","output":false,)"
            R"("pid":42}],"ts":1700000000123})");

  const auto length = static_cast<int32_t>(text.size());
  std::vector<char> buffer(text.size() + 1, 'x');
  struct Case {
    const char* what;
    char* buffer;
    int32_t capacity;
    int32_t answer;
  };
  const Case cases[] = {
      {"fits with its zero byte", buffer.data(), length + 1, length},
      {"capacity equal to the length", buffer.data(), length, ~length},
      {"null buffer", nullptr, 1 << 20, ~length},
      {"zero capacity", buffer.data(), 0, ~length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(buffer.begin(), buffer.end(), 'x');
    EXPECT_EQ(copyToCBuffer(text, c.buffer, c.capacity), c.answer);
    if (c.answer >= 0) {
      EXPECT_EQ(std::string(buffer.data()), text);
    } else {
      EXPECT_EQ(buffer[0], 'x');
    }
  }

  const std::string invalid =
      MeetingCatalog::snapshotJSON(std::vector{process("us.zoom.xos.\xff", 1, true, false)}, 0, 1);
  EXPECT_EQ(invalid, kEncodingFailedEvent);
}

}  // namespace
}  // namespace TevAudio
