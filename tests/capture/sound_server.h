// Which sound server scripts/test-env started for the capture tests.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tev::test {

inline bool onPipeWire() {
  const char* server = std::getenv("TEV_TEST_SOUND_SERVER");
  return server != nullptr && std::string_view(server) == "pipewire";
}

// The test-env command that controls the sound server (restart, pid); empty outside test-env.
inline std::string soundServerControl() {
  const char* control = std::getenv("TEV_TEST_PULSE_CTL");
  return control ? control : "";
}

// The sound server's process, to stop and continue it as a busy machine does; -1 when unknown.
inline pid_t soundServerPid() {
  FILE* out = popen((soundServerControl() + " pid").c_str(), "r");
  if (!out) return -1;
  int pid = -1;
  if (std::fscanf(out, "%d", &pid) != 1) pid = -1;
  pclose(out);
  return pid;
}

}  // namespace tev::test
