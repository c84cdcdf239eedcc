#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace mirva::shell {

void fatal(std::string_view message) {
  // stderr is unbuffered; the explicit flush covers a stream set otherwise.
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace mirva::shell
