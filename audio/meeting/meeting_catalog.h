#pragma once

// The meeting applications and browsers meeting detection knows, and the snapshot document that
// tells the shell which of them use the sound system. Plain data and pure functions: the sound
// server and /proc are read elsewhere (process_snapshot.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TevAudio {

enum class CallKind { native, browser };

[[nodiscard]] std::string_view callKindName(CallKind kind);  // "native" or "browser"

// How one running process shows itself on Linux. Every field may be empty. Values that come
// from the sound server's stream properties are written by the client itself: they are only
// ever compared with the catalog, never used as a path or a command.
struct LinuxIdentity {
  std::string executable;      // file name of /proc/<pid>/exe (" (deleted)" removed)
  std::string executablePath;  // the whole /proc/<pid>/exe target
  std::string binary;          // the stream's application.process.binary
  std::string desktopId;       // the stream's application.id (a desktop-file id)
  std::string flatpakId;       // the Flatpak application id of the sandbox the process runs in
  std::string snapName;        // the Snap the process belongs to
  // Executable paths of the process's parent, grandparent, ... (nearest first, a few at most):
  // a browser's renderer or audio helper is recognised by the browser that started it.
  std::vector<std::string> ancestorPaths;

  bool operator==(const LinuxIdentity&) const = default;
};

// One process using the sound system, as read.
struct RawProcess {
  std::string bundleID;  // the process's own id as read: Flatpak id, Snap, desktop id or program
  int32_t pid = -1;      // -1 when unknown
  bool input = false;    // it records (from a real source, not from a monitor)
  bool output = false;   // it plays
  LinuxIdentity identity;

  bool operator==(const RawProcess&) const = default;
};

// One process matched to a catalog row.
struct CallProcess {
  std::string app;  // the row's id
  std::string name;
  CallKind kind = CallKind::native;
  std::string bundleID;
  int32_t pid = -1;
  bool input = false;
  bool output = false;

  bool operator==(const CallProcess&) const = default;
};

namespace MeetingCatalog {

struct Entry {
  std::string_view id;  // a bundle identifier in lower case: the application id of the settings
  std::string_view name;
};

// Under which names a row's application runs on Linux. A row whose application has no Linux
// client has empty lists and matches nothing here.
struct LinuxClient {
  std::string_view id;                            // the row
  std::span<const std::string_view> executables;  // program file names, exact
  std::span<const std::string_view> desktopIds;   // desktop-file ids without ".desktop"
  std::span<const std::string_view> flatpakIds;   // compared ignoring ASCII case
  std::span<const std::string_view> snapNames;
  std::span<const std::string_view> installPaths;  // folders whose programs are all this app's
};

[[nodiscard]] std::span<const Entry> nativeTable();
[[nodiscard]] std::span<const Entry> browserTable();
[[nodiscard]] std::span<const LinuxClient> linuxClients();

// Bundle-id matching: native rows by equality or by "<row id>." prefix (longest row wins),
// browser rows by plain prefix (longest wins); both on the lower-cased id.
[[nodiscard]] std::optional<Entry> matchNative(std::string_view bundleID);
[[nodiscard]] std::optional<Entry> matchBrowser(std::string_view bundleID);

struct Match {
  Entry entry;
  CallKind kind = CallKind::native;
};
// Linux matching: the Flatpak id, Snap, desktop id, program name (the executable's, then the
// stream's binary) or install folder of the process, native rows before browser rows in table
// order; failing that, a browser that started the process (its helper holding the microphone).
[[nodiscard]] std::optional<Match> matchLinux(const LinuxIdentity& identity);

// A process's row: the Linux tables, then the bundle-id rules on its id.
[[nodiscard]] std::optional<Match> match(const RawProcess& process);

// The processes other than `ownPid` that play or record and match a row, by app then pid.
[[nodiscard]] std::vector<CallProcess> classify(std::span<const RawProcess> processes,
                                                int32_t ownPid);
// Whether a process other than `ownPid` that matches no row records.
[[nodiscard]] bool otherInput(std::span<const RawProcess> processes, int32_t ownPid);

// The snapshot document: compact, keys sorted, "/" unescaped; the module's fixed encoding-failure
// text when it cannot be written (invalid UTF-8 in an id).
[[nodiscard]] std::string snapshotJSON(std::span<const RawProcess> processes, int32_t ownPid,
                                       int64_t nowMilliseconds);

}  // namespace MeetingCatalog

}  // namespace TevAudio
