#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string_view>

#include "platform/audio/audio_clients.h"

namespace tev::audio {
namespace {

constexpr std::size_t kMaxProcText = 8192;

std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxProcText, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(filled);
  return text;
}

std::string readLink(const std::string& path) {
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
  if (n <= 0) return "";
  std::string text(target.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

class ProcProcessTable final : public ProcessTable {
 public:
  std::optional<ProcessRecord> process(int32_t pid) override {
    if (pid <= 0) return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(pid);
    const auto stat = readSmallFile(folder + "/stat");
    if (!stat) return std::nullopt;
    ProcessRecord record;
    record.pid = pid;
    record.parentPid = parentPidFromStat(*stat).value_or(0);
    record.executablePath = readLink(folder + "/exe");
    if (const auto cgroup = readSmallFile(folder + "/cgroup")) {
      SandboxIds ids = sandboxFromCgroup(*cgroup);
      record.flatpakId = std::move(ids.flatpakId);
      record.snapName = std::move(ids.snapName);
    }
    return record;
  }
};

}  // namespace

// "pid (comm) state ppid ...": the command name may hold spaces and parentheses, so the fields
// are counted from the last ")".
std::optional<int32_t> parentPidFromStat(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  const std::string_view rest = std::string_view(stat).substr(close + 2);  // "S 1234 ..."
  const auto space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view field = rest.substr(space + 1);
  int32_t parent = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), parent);
  if (error != std::errc() || end == field.data() || parent < 0) return std::nullopt;
  return parent;
}

SandboxIds sandboxFromCgroup(const std::string& cgroup) {
  SandboxIds ids;
  std::string_view text = cgroup;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // Each path element of the line's cgroup path.
    const auto colon = line.rfind(':');
    std::string_view path = colon == std::string_view::npos ? line : line.substr(colon + 1);
    while (!path.empty()) {
      const auto slash = path.find('/');
      const std::string_view element = path.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      constexpr std::string_view kFlatpak = "app-flatpak-";
      constexpr std::string_view kSnap = "snap.";
      if (element.starts_with(kFlatpak) && element.ends_with(".scope")) {
        // app-flatpak-<id>-<number>.scope; the id itself may hold "-".
        std::string_view id = element.substr(kFlatpak.size());
        id.remove_suffix(6);
        const auto dash = id.rfind('-');
        if (dash != std::string_view::npos) ids.flatpakId = std::string(id.substr(0, dash));
      } else if (element.starts_with(kSnap)) {
        const std::string_view rest = element.substr(kSnap.size());
        const auto dot = rest.find('.');
        if (dot != std::string_view::npos && dot > 0)
          ids.snapName = std::string(rest.substr(0, dot));
      }
    }
  }
  return ids;
}

std::unique_ptr<ProcessTable> createProcProcessTable() {
  return std::make_unique<ProcProcessTable>();
}

}  // namespace tev::audio
