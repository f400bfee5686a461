#pragma once

#include <chrono>
#include <string>

namespace nimbo_test {

// While it lives, the first naming that opens the file at `path` stops inside that file's read
// (LoadedModuleNames' file-read hook) until release(); every other read passes. One at a time.
class HeldFileRead {
 public:
  explicit HeldFileRead(std::string path);
  HeldFileRead(const HeldFileRead&) = delete;
  HeldFileRead& operator=(const HeldFileRead&) = delete;
  // Releases the held naming and removes the hook.
  ~HeldFileRead();

  // Whether a naming has stopped in the read within the limit.
  bool wait_entered(std::chrono::milliseconds limit);
  void release();
};

}  // namespace nimbo_test
