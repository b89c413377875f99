#pragma once

#include <string>

namespace tev_desktop_lib::recorder {

// Why a file operation of the session store failed. Callers switch on the kind; the message
// and the operating-system error number are for the log and for tests.
enum class IoErrorKind {
  NotFound,
  InvalidInput,
  InvalidData,
  Os,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Os;
  std::string message;
  int os_error = 0;  // errno when the operating system reported the failure, else 0

  static IoError from_errno(int error_number, std::string what);
};

}  // namespace tev_desktop_lib::recorder
