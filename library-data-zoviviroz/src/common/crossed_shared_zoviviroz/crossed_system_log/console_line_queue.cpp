#include "crossed_shared_zoviviroz/crossed_system_log/console_line_queue.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace crossed_shared_zoviviroz::crossed_system_log {
namespace {

// Writes the whole text. A reader that has gone away (a closed pipe) makes the write fail
// instead of ending the process: SIGPIPE stays blocked on this thread during the write, and the
// one the write raised is taken back before the mask is restored.
void write_ignoring_closed_reader(int descriptor, std::string_view text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
  bool reader_gone = false;
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      reader_gone = written < 0 && errno == EPIPE;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (reader_gone && !pending_before) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

struct QueuedLine {
  std::string text;
  // Lines dropped between the line before and this one.
  std::uint64_t dropped_before = 0;
};

class Queue {
 public:
  void push(std::string line, bool kept) {
    std::lock_guard guard(m_mutex);
    if (!kept && m_bytes + line.size() > ConsoleLineQueue::buffer_bytes) {
      ++m_unreported_drops;
      ++m_dropped_total;
      return;
    }
    m_bytes += line.size();
    m_lines.push_back(QueuedLine{std::move(line), m_unreported_drops});
    m_unreported_drops = 0;
    start_writer();
    m_work.notify_one();
  }

  bool flush(std::chrono::milliseconds quiet) {
    std::unique_lock guard(m_mutex);
    while (!idle()) {
      const std::uint64_t before = m_writes;
      if (m_idle.wait_for(guard, quiet, [&] { return idle() || m_writes != before; })) continue;
      return false;
    }
    return true;
  }

  std::uint64_t dropped_total() {
    std::lock_guard guard(m_mutex);
    return m_dropped_total;
  }

 private:
  bool idle() const { return m_lines.empty() && m_unreported_drops == 0 && !m_writing; }

  void start_writer() {
    if (m_started) return;
    m_started = true;
    std::thread([this] { write_forever(); }).detach();
    // Lines still queued when the process ends are written while the reader takes them.
    std::atexit([] { ConsoleLineQueue::flush(); });
  }

  void write_forever() {
    pthread_setname_np(pthread_self(), "log-console");
    std::unique_lock guard(m_mutex);
    while (true) {
      m_work.wait(guard, [&] { return !m_lines.empty() || m_unreported_drops != 0; });
      std::string text = next_text();
      m_writing = true;
      guard.unlock();
      write_ignoring_closed_reader(STDOUT_FILENO, text);
      guard.lock();
      m_writing = false;
      ++m_writes;
      m_idle.notify_all();
    }
  }

  // The next text to write: the count of lines dropped before the next line, or that line.
  std::string next_text() {
    std::uint64_t& dropped = m_lines.empty() ? m_unreported_drops : m_lines.front().dropped_before;
    if (dropped != 0) {
      std::string note = fmt::format("{} console lines dropped\n", dropped);
      dropped = 0;
      return note;
    }
    QueuedLine line = std::move(m_lines.front());
    m_lines.pop_front();
    m_bytes -= line.text.size();
    return std::move(line.text);
  }

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_idle;
  std::deque<QueuedLine> m_lines;
  std::size_t m_bytes = 0;
  std::uint64_t m_unreported_drops = 0;
  std::uint64_t m_dropped_total = 0;
  std::uint64_t m_writes = 0;
  bool m_writing = false;
  bool m_started = false;
};

// Never destroyed: the writer thread may still use it while the process ends.
Queue& queue() {
  static Queue* const instance = new Queue();
  return *instance;
}

}  // namespace

void ConsoleLineQueue::push(std::string line) { queue().push(std::move(line), false); }

void ConsoleLineQueue::push_kept(std::string line) { queue().push(std::move(line), true); }

bool ConsoleLineQueue::flush(std::chrono::milliseconds quiet) { return queue().flush(quiet); }

std::uint64_t ConsoleLineQueue::dropped_total() { return queue().dropped_total(); }

}  // namespace crossed_shared_zoviviroz::crossed_system_log
