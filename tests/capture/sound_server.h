// Which sound server scripts/test-env started for the capture tests.
#pragma once

#include <cstdlib>
#include <string_view>

namespace tev::test {

inline bool onPipeWire() {
  const char* server = std::getenv("TEV_TEST_SOUND_SERVER");
  return server != nullptr && std::string_view(server) == "pipewire";
}

}  // namespace tev::test
