#include "platform/media/media.h"

namespace tev::media {

std::string describe(const MediaError& error) {
  const char* kind = "internal";
  switch (error.kind) {
    case MediaErrorKind::InvalidArgument:
      kind = "invalid argument";
      break;
    case MediaErrorKind::Io:
      kind = "io";
      break;
    case MediaErrorKind::Format:
      kind = "format";
      break;
    case MediaErrorKind::Codec:
      kind = "codec";
      break;
    case MediaErrorKind::Internal:
      break;
  }
  return error.detail.empty() ? std::string(kind) : std::string(kind) + ": " + error.detail;
}

}  // namespace tev::media
