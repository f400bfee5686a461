/*
 * Runs dlopen on a second thread and steers it through two pipes. The write end of m_entered and
 * the read end of m_release go to the library as numbers in NIMBO_HELD_CONSTRUCTOR, so the
 * variable is set before the thread starts. The test then calls wait_entered(), release() and
 * wait_loaded() in that order.
 */
#include "support/constructor_held_load.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace nimbo_test {

ConstructorHeldLoad::ConstructorHeldLoad(const std::string& library_path) {
  // If a pipe cannot be made, no load starts: m_loading stays invalid and both waits return false.
  if (::pipe2(m_entered, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0) return;
  const std::string descriptors = std::to_string(m_entered[1]) + " " + std::to_string(m_release[0]);
  ::setenv("NIMBO_HELD_CONSTRUCTOR", descriptors.c_str(), 1);
  m_loading = std::async(std::launch::async, [library_path] { return ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL); });
}

ConstructorHeldLoad::~ConstructorHeldLoad() {
  // Comes before get(), which would otherwise wait for a constructor that nobody releases.
  release();
  if (m_loading.valid()) m_handle = m_loading.get();
  if (m_handle != nullptr) ::dlclose(m_handle);
  ::unsetenv("NIMBO_HELD_CONSTRUCTOR");
  for (const int descriptor : {m_entered[0], m_entered[1], m_release[0], m_release[1]}) {
    if (descriptor >= 0) ::close(descriptor);
  }
}

bool ConstructorHeldLoad::wait_entered(std::chrono::milliseconds limit) {
  pollfd readable{m_entered[0], POLLIN, 0};
  char line[64];
  return m_entered[0] >= 0 && ::poll(&readable, 1, static_cast<int>(limit.count())) == 1 && ::read(m_entered[0], line, sizeof line) > 0;
}

void ConstructorHeldLoad::release() {
  // The end of the pipe releases the constructor as a byte would.
  if (m_release[1] >= 0) ::close(std::exchange(m_release[1], -1));
}

bool ConstructorHeldLoad::wait_loaded(std::chrono::milliseconds limit) {
  // get() leaves the future invalid, so later calls answer from m_handle alone. A failed dlopen
  // gives null and thus false.
  if (m_loading.valid() && m_loading.wait_for(limit) == std::future_status::ready) m_handle = m_loading.get();
  return m_handle != nullptr;
}

std::string built_held_constructor_module() {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  const std::string directory = bin ? bin : std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  return directory + "/libheld-constructor-module.so";
}

}  // namespace nimbo_test
