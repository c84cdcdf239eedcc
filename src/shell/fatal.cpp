#include "shell/fatal.h"

#include <unistd.h>

#include <cstdlib>

namespace mirva::shell {

void fatal(std::string_view message) {
  // write(2) rather than iostreams: no locks, no buffering, safe anywhere.
  (void)!::write(STDERR_FILENO, message.data(), message.size());
  (void)!::write(STDERR_FILENO, "\n", 1);
  std::_Exit(101);
}

}  // namespace mirva::shell
