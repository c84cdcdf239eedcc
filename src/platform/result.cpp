/*
 * Maps each ErrorKind to a short English phrase for developers and logs; a value outside the
 * listed kinds falls past the switch and reads as "failed".
 */
#include "platform/result.h"

namespace mirva::platform {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_argument:
      return "invalid argument";
    case ErrorKind::not_found:
      return "not found";
    case ErrorKind::already_exists:
      return "already exists";
    case ErrorKind::too_large:
      return "too large";
    case ErrorKind::io:
      return "input/output error";
    case ErrorKind::unavailable:
      return "unavailable";
    case ErrorKind::failed:
      return "failed";
  }
  return "failed";
}

}  // namespace mirva::platform
