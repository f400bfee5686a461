#pragma once

#include <chrono>
#include <future>
#include <string>

namespace nimbo_test {

// A dlopen of the held-constructor library (test-support/call-through-module) on a thread of its
// own: from the constructor's line until release() the load stays inside the constructor, with
// the loader's lock held. The library's load after release() is unloaded again when this ends, so
// that the next one runs its constructor again.
class ConstructorHeldLoad {
 public:
  explicit ConstructorHeldLoad(const std::string& library_path);
  ConstructorHeldLoad(const ConstructorHeldLoad&) = delete;
  ConstructorHeldLoad& operator=(const ConstructorHeldLoad&) = delete;
  // Releases the constructor and waits for the load.
  ~ConstructorHeldLoad();

  // Whether the constructor has written its line within the limit.
  bool wait_entered(std::chrono::milliseconds limit);
  void release();
  // Whether the load has ended with the library loaded within the limit.
  bool wait_loaded(std::chrono::milliseconds limit);

 private:
  int m_entered[2] = {-1, -1};
  int m_release[2] = {-1, -1};
  std::future<void*> m_loading;
  void* m_handle = nullptr;
};

// The held-constructor library beside the test program.
std::string built_held_constructor_module();

}  // namespace nimbo_test
