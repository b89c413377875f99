#include "audio/core/tev_error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/audio/temp_dir.h"
#include "tev_audio.h"

namespace TevAudio {
namespace {

TEST(OsStatusText, FourCharacterCodesAreQuotedOnlyWhenPrintable) {
  struct Case {
    int32_t status;
    const char* expected;
  };
  const Case cases[] = {
      {1718449215, "OSStatus 1718449215 'fmt?'"}, {0, "OSStatus 0"}, {-50, "OSStatus -50"},
      {0x20202020, "OSStatus 538976288 '    '"},  // blanks count as printable
      {0x6162637F, "OSStatus 1633837951"},        // DEL is not printable
      {0x1F616263, "OSStatus 526475875"},         // nor is a byte below 0x20
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(osStatusText(c.status), c.expected);
  }
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(EnsureDirectory, CreatesEnforcesAndRefuses) {
  TempDir temp;
  const auto file = temp.path() / "file";
  std::ofstream(file) << "x";
  const auto refused = ensureDirectory(file, EnforceMode::on);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (TevError{"dir_error", file.string() + " exists and is not a directory"}));

  const auto existing = temp.path() / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ::chmod(existing.c_str(), 0755);
  ASSERT_TRUE(ensureDirectory(existing, EnforceMode::off));
  EXPECT_EQ(modeOf(existing), 0755u);
  ASSERT_TRUE(ensureDirectory(existing, EnforceMode::on));
  EXPECT_EQ(modeOf(existing), 0700u);

  const mode_t previous = ::umask(0077 | 0200);  // a mask that would narrow 0700
  const auto nested = temp.path() / "a" / "b" / "c";
  const auto created = ensureDirectory(nested, EnforceMode::off);
  ::umask(previous);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_TRUE(isDirectory(nested));
}

TEST(IsDirectory, NeedsAnExistingWritableDirectory) {
  TempDir temp;
  EXPECT_TRUE(isDirectory(temp.path()));
  EXPECT_FALSE(isDirectory(temp.path() / "missing"));
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_FALSE(isDirectory(temp.path() / "file"));
  if (::geteuid() != 0) {  // root may write anywhere
    const auto locked = temp.path() / "locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    EXPECT_FALSE(isDirectory(locked));
  }
}

TEST(CatchingExceptions, TurnsEscapedExceptionsIntoErrors) {
  const auto thrown = catchingExceptions(
      "open segment", []() -> TevResult<int> { throw std::invalid_argument(""); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().code, "cpp_exception");
  EXPECT_EQ(thrown.error().message, "open segment: std::invalid_argument: (no reason)");

  const auto odd = catchingExceptions("write segment", []() -> TevResult<void> { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "write segment: unknown C++ exception");

  const auto own = catchingExceptions("verify segment", []() -> TevResult<int64_t> {
    return tevFail("write_failed", "own error");
  });
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), (TevError{"write_failed", "own error"})) << "passed through unchanged";

  const auto value = catchingExceptions("verify segment", []() -> TevResult<int64_t> { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
}

TEST(TevAudioCatchObjCException, CatchesAnythingAtTheCBoundary) {
  EXPECT_EQ(TevAudioCatchObjCException([](void*) {}, nullptr), nullptr);
  char* text = TevAudioCatchObjCException(
      [](void* context) { throw std::runtime_error(static_cast<const char*>(context)); },
      const_cast<char*>("boom"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "std::runtime_error: boom");
  std::free(text);
  text = TevAudioCatchObjCException([](void*) { throw 1.5; }, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "unknown C++ exception");
  std::free(text);
}

}  // namespace
}  // namespace TevAudio
