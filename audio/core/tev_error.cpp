#include "audio/core/tev_error.h"

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "tev_audio.h"

namespace TevAudio {

std::string osStatusText(int32_t status) {
  const auto bits = static_cast<uint32_t>(status);
  char chars[4];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>((bits >> (24 - 8 * i)) & 0xFFu);
    printable = printable && byte >= 0x20 && byte <= 0x7E;
    chars[i] = static_cast<char>(byte);
  }
  std::string text = "OSStatus " + std::to_string(status);
  if (printable) {
    text += " '";
    text.append(chars, 4);
    text += "'";
  }
  return text;
}

TevResult<void> ensureDirectory(const std::filesystem::path& dir, EnforceMode mode) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      return tevFail("dir_error", dir.string() + " exists and is not a directory");
    }
    if (mode == EnforceMode::on) {
      (void)::chmod(dir.c_str(), 0700);
    }
    return {};
  }
  // Create the missing parents and the directory itself with 0700; a parent made on the way
  // keeps the same restrictive mode.
  std::error_code error;
  std::filesystem::path partial;
  for (const auto& component : dir) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return tevFail("dir_error", "cannot create " + dir.string() + ": " + std::strerror(errno));
    }
  }
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return tevFail("dir_error", dir.string() + " exists and is not a directory");
  }
  // The process's file-creation mask may have narrowed the mode; set it exactly.
  (void)::chmod(dir.c_str(), 0700);
  return {};
}

bool isDirectory(const std::filesystem::path& dir) {
  struct stat info {};
  return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::access(dir.c_str(), W_OK | X_OK) == 0;
}

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

std::string describeException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    const char* reason = exception.what();
    return demangle(typeid(exception).name()) + ": " +
           (reason != nullptr && *reason != '\0' ? reason : "(no reason)");
  } catch (...) {
    return "unknown C++ exception";
  }
}

}  // namespace TevAudio

extern "C" char* TevAudioCatchObjCException(void (*body)(void* context), void* context) {
  if (body == nullptr) {
    return nullptr;
  }
  try {
    body(context);
    return nullptr;
  } catch (...) {
    try {
      const std::string text = TevAudio::describeException(std::current_exception());
      return ::strdup(text.c_str());
    } catch (...) {
      return nullptr;
    }
  }
}
