// Built twice: as the tree builds it, and with the switch's source compiled as a release build
// compiles it (with NDEBUG), where no value may select the fake backend.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/audio/audio.h"

namespace tev::audio {
namespace {

#ifdef NDEBUG
constexpr bool kRelease = true;
#else
constexpr bool kRelease = false;
#endif

TEST(AudioBackend, OnlyADevelopmentBuildTakesTheFakeFromItsEnvironment) {
  struct Case {
    const char* value;  // nullptr: the variable is not set
    AudioBackend development;
  } cases[] = {
      {nullptr, AudioBackend::Sound}, {"fake", AudioBackend::Fake},
      {"", AudioBackend::Sound},      {"Fake", AudioBackend::Sound},
      {"fake ", AudioBackend::Sound}, {"pulse", AudioBackend::Sound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("TEV_AUDIO_BACKEND", c.value, 1);
    } else {
      ::unsetenv("TEV_AUDIO_BACKEND");
    }
    EXPECT_EQ(audioBackendFromEnvironment(), kRelease ? AudioBackend::Sound : c.development);
  }
  ::unsetenv("TEV_AUDIO_BACKEND");
}

}  // namespace
}  // namespace tev::audio
