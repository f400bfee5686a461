#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/back_trace_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/project_thread.hpp"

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

class Queue;
Queue& queue();

struct Job {
  // Where the text goes: standard output when empty, else the file to append to.
  std::string file;
  std::string text;
  // Console lines dropped between the job before and this one.
  std::uint64_t dropped_before = 0;
  // Counted against the console buffer.
  bool buffered = false;
  // Its deferred backtraces are named already.
  bool named = false;
  // Written unnamed by a flush that reached its limit: a flush waits for it.
  bool unnamed_at_limit = false;
};

class Queue {
 public:
  Queue() {
    // A forked child has none of the parent's threads: its own log thread starts with its
    // first line, and the parent's queued lines stay the parent's.
    pthread_atfork([] { queue().m_mutex.lock(); }, [] { queue().m_mutex.unlock(); },
                   [] { queue().restart_in_child(); });
  }

  void push(Job job, bool droppable) {
    std::lock_guard guard(m_mutex);
    if (droppable) {
      if (m_bytes + job.text.size() > LogThread::console_buffer_bytes) {
        ++m_unreported_drops;
        ++m_dropped_total;
        return;
      }
      m_bytes += job.text.size();
      job.buffered = true;
    }
    job.dropped_before = m_unreported_drops;
    m_unreported_drops = 0;
    m_jobs.push_back(std::move(job));
    start_writer();
    m_work.notify_one();
  }

  bool flush(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    const auto quiet = std::min(LogThread::quiet_limit, limit);
    std::unique_lock guard(m_mutex);
    while (!idle()) {
      const std::uint64_t before = m_writes;
      const auto wake = std::min(Clock::now() + quiet, deadline);
      if (m_idle.wait_until(guard, wake, [&] { return idle() || m_writes != before; })) continue;
      if (Clock::now() >= deadline) break;
      // A naming takes a while: only a reader that takes nothing ends the wait before the limit.
      if (!naming_pending()) return false;
    }
    if (idle()) return true;
    if (!naming_pending()) return false;
    write_unnamed(guard);
    // The writer takes them first; each write it makes lets the wait go on.
    while (m_unnamed_left != 0) {
      const std::uint64_t before = m_writes;
      if (!m_idle.wait_for(guard, quiet, [&] { return m_unnamed_left == 0 || m_writes != before; })) return false;
    }
    return idle();
  }

  std::uint64_t dropped_total() {
    std::lock_guard guard(m_mutex);
    return m_dropped_total;
  }

 private:
  void restart_in_child() {
    m_jobs.clear();
    m_to_name.clear();
    m_bytes = 0;
    m_unreported_drops = 0;
    m_naming_job.reset();
    m_naming_taken = false;
    m_unnamed_left = 0;
    m_writing = false;
    m_started = false;
    m_naming_started = false;
    m_mutex.unlock();
  }

  // A text waits for its names (or is being named) that no flush has written unnamed.
  bool naming_pending() const { return !m_to_name.empty() || (m_naming_job && !m_naming_taken); }

  bool idle() const {
    return m_jobs.empty() && m_unreported_drops == 0 && !m_writing && !naming_pending() && m_unnamed_left == 0;
  }

  // Everything still to write goes to the front of the writer's queue, in its order, with the
  // frames of the texts that wait for names (the one being named too) unnamed; the one being named
  // is not written again when its naming ends.
  void write_unnamed(std::unique_lock<std::mutex>& guard) {
    std::vector<Job> waiting;
    if (m_naming_job && !m_naming_taken) {
      m_naming_taken = true;
      waiting.push_back(Job{m_naming_job->file, m_naming_job->text});
    }
    for (auto* jobs : {&m_to_name, &m_jobs}) {
      waiting.insert(waiting.end(), std::make_move_iterator(jobs->begin()), std::make_move_iterator(jobs->end()));
      jobs->clear();
    }
    m_unnamed_left += waiting.size();
    // Unnamed outside the lock: finding the modules takes the loader's lock, which a thread that
    // logs from a library's constructor holds.
    guard.unlock();
    for (auto& job : waiting) {
      if (BackTraceText::has_deferred(job.text)) job.text = BackTraceText::with_unnamed(job.text);
      job.named = true;
      job.unnamed_at_limit = true;
    }
    guard.lock();
    for (auto job = waiting.rbegin(); job != waiting.rend(); ++job) m_jobs.push_front(std::move(*job));
    m_work.notify_one();
  }

  void start_writer() {
    if (m_started) return;
    m_started = true;
    crossed_system_run_time::start_project_thread([this] { write_forever(); }).detach();
    // What is still queued when the process ends is written while the reader takes it.
    std::atexit([] { LogThread::flush(LogThread::exit_flush_limit); });
  }

  void write_forever() {
    pthread_setname_np(pthread_self(), "log-thread");
    std::unique_lock guard(m_mutex);
    while (true) {
      m_work.wait(guard, [&] { return !m_jobs.empty() || m_unreported_drops != 0; });
      Job job = next_job();
      if (!job.named && BackTraceText::has_deferred(job.text)) {
        hand_to_naming(std::move(job));
        continue;
      }
      m_writing = true;
      guard.unlock();
      write(job);
      guard.lock();
      m_writing = false;
      ++m_writes;
      if (job.unnamed_at_limit) --m_unnamed_left;
      m_idle.notify_all();
    }
  }

  // Naming a backtrace reads module files for a while: the jobs behind it do not wait for that.
  // One naming thread names the texts and queues them again.
  void hand_to_naming(Job job) {
    job.named = true;
    job.buffered = false;  // its bytes left the console buffer when it was taken
    m_to_name.push_back(std::move(job));
    if (!m_naming_started) {
      m_naming_started = true;
      crossed_system_run_time::start_project_thread([this] { name_forever(); }).detach();
    }
    m_naming_work.notify_one();
  }

  void name_forever() {
    pthread_setname_np(pthread_self(), "log-naming");
    std::unique_lock guard(m_mutex);
    while (true) {
      m_naming_work.wait(guard, [&] { return !m_to_name.empty(); });
      m_naming_job = std::move(m_to_name.front());
      m_to_name.pop_front();
      m_naming_taken = false;
      const std::string text = m_naming_job->text;
      guard.unlock();
      std::string named = BackTraceText::with_named(text);
      guard.lock();
      Job job = std::move(*m_naming_job);
      m_naming_job.reset();
      if (!m_naming_taken) {
        job.text = std::move(named);
        m_jobs.push_back(std::move(job));
        m_work.notify_one();
      }
      m_naming_taken = false;
      m_idle.notify_all();
    }
  }

  static void write(const Job& job) {
    if (job.file.empty()) return write_ignoring_closed_reader(STDOUT_FILENO, job.text);
    if (auto appended = crossed_system_file::FileSystem::append_to_file_result(job.file, job.text); !appended) {
      write_ignoring_closed_reader(STDOUT_FILENO, appended.error().to_string() + "\n");
    }
  }

  // The next job: the count of console lines dropped before the next job, or that job.
  Job next_job() {
    std::uint64_t& dropped = m_jobs.empty() ? m_unreported_drops : m_jobs.front().dropped_before;
    if (dropped != 0) {
      Job note{{}, fmt::format("{} console lines dropped\n", dropped)};
      dropped = 0;
      return note;
    }
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    if (job.buffered) m_bytes -= job.text.size();
    return job;
  }

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_idle;
  std::condition_variable m_naming_work;
  std::deque<Job> m_jobs;
  std::deque<Job> m_to_name;
  std::size_t m_bytes = 0;
  std::uint64_t m_unreported_drops = 0;
  std::uint64_t m_dropped_total = 0;
  std::uint64_t m_writes = 0;
  // The job being named, kept here so that a flush at its limit can write it unnamed.
  std::optional<Job> m_naming_job;
  bool m_naming_taken = false;
  std::size_t m_unnamed_left = 0;
  bool m_writing = false;
  bool m_started = false;
  bool m_naming_started = false;
};

// Never destroyed: the log thread may still use it while the process ends.
Queue& queue() {
  static Queue* const instance = new Queue();
  return *instance;
}

}  // namespace

void LogThread::push_console_line(std::string line) { queue().push(Job{{}, std::move(line)}, true); }

void LogThread::push_console_line_kept(std::string line) { queue().push(Job{{}, std::move(line)}, false); }

void LogThread::push_file_append(std::string path, std::string text) {
  queue().push(Job{std::move(path), std::move(text)}, false);
}

bool LogThread::flush(std::chrono::milliseconds quiet) { return queue().flush(quiet); }

std::uint64_t LogThread::dropped_console_lines() { return queue().dropped_total(); }

}  // namespace crossed_shared_zoviviroz::crossed_system_log
