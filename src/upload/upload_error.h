#pragma once

// The error of every upload step: Retry (the worker waits and runs the upload again) or Fatal
// (the session is marked failed). Messages can reach the person.
#include <string>

namespace tev_desktop_lib::upload {

struct UploadError {
  enum class Kind { Retry, Fatal };

  static UploadError retry(std::string message) { return {Kind::Retry, std::move(message)}; }
  static UploadError fatal(std::string message) { return {Kind::Fatal, std::move(message)}; }

  Kind kind;
  std::string message;
};

// `Retry("...")` / `Fatal("...")`, the message quoted and escaped, for the log.
std::string debug_form(const UploadError& error);

}  // namespace tev_desktop_lib::upload
