#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// While it loads, the library's constructor holds the loader: given "<entered> <release>" in
// NIMBO_HELD_CONSTRUCTOR, it writes a line to the first descriptor, then waits for a byte (or the
// end) on the second.
[[gnu::constructor]] static void held_constructor() {
  const char* descriptors = std::getenv("NIMBO_HELD_CONSTRUCTOR");
  int entered = -1;
  int release = -1;
  if (descriptors == nullptr || std::sscanf(descriptors, "%d %d", &entered, &release) != 2) return;
  constexpr char line[] = "constructor entered\n";
  if (::write(entered, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) return;
  char byte = 0;
  while (::read(release, &byte, 1) < 0 && errno == EINTR) {
  }
}
