#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"

namespace nimbo_test {

// While it lives, the process has no file descriptor left: the limit is lowered to a little above
// the highest one in use and every free one below it is taken, so there are always some to give
// back even when those in use have no gaps. The destructor gives all back.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    // The log thread holds a descriptor for a moment while it appends to a file or names a
    // backtrace (which can keep it silent for seconds under load): given back after the rest were
    // taken, it would be free for whoever asks next.
    m_log_idle = crossed_shared_zoviviroz::crossed_system_log::LogThread::flush(std::chrono::seconds(30));
    ::getrlimit(RLIMIT_NOFILE, &m_kept);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit tight = m_kept;
    tight.rlim_cur = std::min<rlim_t>(m_kept.rlim_cur, static_cast<rlim_t>(highest) + 1 + headroom);
    m_tightened = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    take_rest();
  }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
  ~DescriptorsExhausted() {
    for (const int taken : m_taken) ::close(taken);
    ::setrlimit(RLIMIT_NOFILE, &m_kept);
  }

  // The limit was lowered, and the log thread had written everything it was given.
  [[nodiscard]] bool ready() const { return m_log_idle && m_tightened; }
  // Gives up to `count` descriptors back, for the caller's own next ones.
  void release(int count = 1) {
    for (; count > 0 && !m_taken.empty(); --count) {
      ::close(m_taken.back());
      m_taken.pop_back();
    }
  }
  // Takes every descriptor free again; how many that was.
  int take_rest() {
    int count = 0;
    for (int next = ::open("/dev/null", O_RDONLY); next >= 0; next = ::open("/dev/null", O_RDONLY)) {
      m_taken.push_back(next);
      ++count;
    }
    return count;
  }

 private:
  static constexpr rlim_t headroom = 16;
  rlimit m_kept{};
  bool m_log_idle = false;
  bool m_tightened = false;
  std::vector<int> m_taken;
};

}  // namespace nimbo_test
