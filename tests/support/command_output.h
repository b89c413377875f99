#pragma once

// What a shell command of a test prints on its standard output (tools such as ffprobe and pactl
// answer that way). Only for fixed commands the tests build themselves.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tev::test {

inline std::string command_output(const std::string& command) {
  std::string result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result += buffer;
  ::pclose(pipe);
  return result;
}

// ffprobe's view of a container's duration in seconds; -1 when it has none.
inline double probe_duration(const std::filesystem::path& file) {
  const std::string text = command_output(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
  return text.empty() ? -1 : std::atof(text.c_str());
}

}  // namespace tev::test
