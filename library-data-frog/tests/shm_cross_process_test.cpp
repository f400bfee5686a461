#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/shared_memory_name_record.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"
#include "support/shm_test_support.hpp"

namespace {

using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::into_proto_memory_ident;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::ProtoSharedMemoryIdent;
using nimbo_shared_frog::nimbo_frog_native::shared_memory::SharedMemoryNameRecord;
using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;
using namespace std::chrono_literals;

std::string hex_of(const std::string& bytes) { return StringByteShip::from_byte_to_string_url_safe(bytes).value(); }

std::int32_t keep_alloc_result(void* target, const std::uint8_t* bytes, std::size_t length) {
  return static_cast<SharedMemoryAllocResult*>(target)->ParseFromArray(bytes, static_cast<int>(length)) ? 0 : -1006;
}

// The region names a writer peer reports after its first frame; none when it reports nothing in time.
std::vector<std::string> written_names(shm_test::PeerProcess& writer) {
  std::vector<std::string> names;
  std::stringstream split(writer.read_value("names=", 10s).value_or(""));
  for (std::string name; std::getline(split, name, ',');) names.push_back(name);
  return names;
}

// "key=value key=value ..." of a peer's report line.
std::map<std::string, std::string> fields_of(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) {
    const auto equals = field.find('=');
    fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return fields;
}

// A stream written by this process through the writer exports, as the service writes it.
class ServiceSideStream {
 public:
  explicit ServiceSideStream(ProtoSharedMemoryIdent ident)
      : m_manager(shared_memory_export_70_alloc_memory_writer_manager()), m_ident(ident.SerializeAsString()) {
    SharedMemoryAllocResult result;
    EXPECT_EQ(shared_memory_export_71_memory_writer_manager_insert(m_manager, ident_bytes(), m_ident.size(), &result,
                                                                   keep_alloc_result),
              0);
    m_reader_info = hex_of(result.new_reader_necessary_info().SerializeAsString());
  }
  ~ServiceSideStream() { shared_memory_export_73_memory_writer_manager_remove(m_manager, ident_bytes(), m_ident.size()); }

  [[nodiscard]] const std::string& reader_info() const { return m_reader_info; }

  bool write(std::size_t width, std::size_t height, std::uint64_t counter) {
    m_frame.resize(width * height * 4);
    shm_test::fill_frame(m_frame.data(), m_frame.size(), counter);
    return shared_memory_export_74_memory_writer_manager_write_data(m_manager, ident_bytes(), m_ident.size(),
                                                                    m_frame.data(), width, height, 4, 0) == 0;
  }

 private:
  const std::uint8_t* ident_bytes() const { return reinterpret_cast<const std::uint8_t*>(m_ident.data()); }

  void* m_manager;
  std::string m_ident;
  std::string m_reader_info;
  std::vector<std::uint8_t> m_frame;
};

TEST(SharedMemoryAcrossProcesses, ReaderSeesOnlyIntactFramesWhileSizesChange) {
  ServiceSideStream stream(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraOne));
  shm_test::PeerProcess reader({"read", stream.reader_info(), "2000", "60000"});
  ASSERT_TRUE(reader.started());
  ASSERT_EQ(reader.read_value("open=", 10s), "ok");
  // Sizes grow and shrink again: the reader follows each larger region, smaller frames share it.
  const std::pair<std::size_t, std::size_t> sizes[] = {{64, 48}, {320, 240}, {160, 120}, {640, 480}, {96, 96}};
  std::uint64_t counter = 0;
  while (!reader.wait_exit(0ms) && counter < 2'000'000) {
    const auto [width, height] = sizes[(counter / 50) % std::size(sizes)];
    stream.write(width, height, counter++);
  }
  const auto report = reader.read_value("frames=", 10s);
  ASSERT_TRUE(report.has_value());
  auto fields = fields_of("frames=" + *report);
  EXPECT_GE(std::stoul(fields["frames"]), 2000u) << *report;
  EXPECT_EQ(fields["torn"], "0") << *report;
  EXPECT_NE(fields["sizes"].find("640x480"), std::string::npos) << *report;
  EXPECT_NE(fields["sizes"].find(","), std::string::npos) << *report;
}

TEST(SharedMemoryAcrossProcesses, ReaderThatStartsLateReadsTheNewestFrames) {
  ServiceSideStream stream(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenOne));
  std::uint64_t counter = 0;
  for (const auto& [width, height] : {std::pair{32, 32}, {64, 64}, {128, 128}}) {
    for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(stream.write(width, height, counter++));
  }
  shm_test::PeerProcess reader({"read", stream.reader_info(), "20", "20000"});
  ASSERT_EQ(reader.read_value("open=", 10s), "ok");
  while (!reader.wait_exit(0ms) && counter < 1'000'000) stream.write(128, 128, counter++);
  auto fields = fields_of("frames=" + reader.read_value("frames=", 10s).value_or(""));
  EXPECT_EQ(fields["sizes"], "128x128");
  EXPECT_EQ(fields["torn"], "0");
  EXPECT_GE(std::stoul(fields["frames"]), 20u);
}

// Reads frames through the reader exports until `enough` holds (bounded in time).
struct FrameTally {
  std::vector<std::uint64_t> counters;
  std::uint64_t torn = 0;
};

std::int32_t tally_frame(void* context, const std::uint8_t* pixels, std::size_t width, std::size_t height,
                         std::size_t) {
  auto& tally = *static_cast<FrameTally*>(context);
  if (auto counter = shm_test::check_frame(pixels, width * height * 4)) {
    tally.counters.push_back(*counter);
  } else {
    ++tally.torn;
  }
  return 0;
}

TEST(SharedMemoryAcrossProcesses, WriterThatDiesLeavesItsLastFrameAndItsNamesAreRemovedLater) {
  const auto record_dir = std::filesystem::path(shm_test::data_root()) / "shared-memory-record";
  const std::string ident = hex_of(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudCameraTwo).SerializeAsString());
  shm_test::PeerProcess writer({"write", ident, "200x100", "0", "1000", "--record-dir", record_dir.string()});
  const auto reader_info = writer.read_value("reader_info=", 10s);
  ASSERT_TRUE(reader_info.has_value());
  const std::vector<std::string> names = written_names(writer);
  ASSERT_EQ(names.size(), 3u);  // two control regions and the first video region

  void* reader = shared_memory_export_60_alloc_memory_channel_reader(
      reinterpret_cast<const std::uint8_t*>(reader_info->data()), reader_info->size());
  ASSERT_NE(reader, nullptr);
  FrameTally tally;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (tally.counters.size() < 20 && std::chrono::steady_clock::now() < deadline) {
    shared_memory_export_61_memory_channel_reader_read_data(reader, &tally, tally_frame);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(tally.counters.size(), 20u);

  writer.signal(SIGKILL);
  ASSERT_TRUE(writer.wait_exit(10s).has_value());
  // The dead writer's regions stay mapped here: the last frame is still read, again and again.
  tally.counters.clear();
  for (int read = 0; read < 3; ++read) {
    EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(reader, &tally, tally_frame), 0);
  }
  ASSERT_EQ(tally.counters.size(), 3u);
  EXPECT_EQ(tally.counters[0], tally.counters[2]);
  EXPECT_EQ(tally.torn, 0u);
  for (const auto& name : names) EXPECT_TRUE(shm_test::shm_exists(name)) << name;

  // The next process that keeps its record there removes what the dead one left.
  ASSERT_TRUE(SharedMemoryNameRecord::keep_record_in_directory(record_dir.string()).has_value());
  for (const auto& name : names) EXPECT_FALSE(shm_test::shm_exists(name)) << name;
  EXPECT_FALSE(std::filesystem::exists(record_dir / (std::to_string(writer.pid()) + ".txt")));
  EXPECT_EQ(shared_memory_export_61_memory_channel_reader_read_data(reader, &tally, tally_frame), 0);
  EXPECT_EQ(shared_memory_export_62_release_memory_channel_reader(reader), 0);
  EXPECT_EQ(shared_memory_export_60_alloc_memory_channel_reader(
                reinterpret_cast<const std::uint8_t*>(reader_info->data()), reader_info->size()),
            nullptr);
}

// The writer manager lives until the process ends; its regions go with the process's normal end.
TEST(SharedMemoryAcrossProcesses, WriterThatEndsNormallyRemovesItsRegions) {
  const std::string ident = hex_of(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenOne).SerializeAsString());
  shm_test::PeerProcess writer({"write", ident, "64x64,128x64", "30", "1000"});
  const std::vector<std::string> names = written_names(writer);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(writer.read_value("written=", 10s), "30");
  const auto status = writer.wait_exit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  for (const auto& name : names) EXPECT_FALSE(shm_test::shm_exists(name)) << name;
}

// Whether a log file of some other process under the data root (each process logs into a folder
// of its own) holds text that `holds` accepts.
bool logged_by_another_process(const std::function<bool(const std::string&)>& holds) {
  namespace fs = std::filesystem;
  const fs::path own = fs::path(crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path()) /
                       crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::file_log_path();
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(shm_test::data_root(), ignored)) {
    if (!entry.is_regular_file() || fs::equivalent(entry.path(), own, ignored)) continue;
    std::ifstream in(entry.path());
    if (holds({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()})) return true;
  }
  return false;
}

// A rate-limited summary whose text names `name`.
bool summary_logged_by_another_process(const std::string& name) {
  return logged_by_another_process([&](const std::string& text) {
    const auto named = text.find(name);
    return named != std::string::npos && text.find(" as start\n", named) != std::string::npos;
  });
}

// The process's disposition of `number` as the kernel keeps it: "ignored", "caught" or "default".
std::string disposition_of(pid_t pid, int number) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string disposition = "default";
  for (std::string line; std::getline(status, line);) {
    for (const auto& [field, name] : {std::pair<std::string, std::string>{"SigIgn:", "ignored"}, {"SigCgt:", "caught"}}) {
      if (line.starts_with(field) && ((std::stoull(line.substr(field.size()), nullptr, 16) >> (number - 1)) & 1) != 0) disposition = name;
    }
  }
  return disposition;
}

// How a termination table's case ends a writer: signals sent by kill (again while it lives, as an
// operator would: ThreadSanitizer may keep a signal from the process's handler for good), or the
// hangup of its terminal.
struct Ending {
  const char* name;
  std::vector<int> sent;  // none: the terminal hangs up
  int ended_by;
  shm_test::PeerStart start{};
  bool stop_request = false;  // a stop request, which writes the pending summaries
};

// A stop request cleans up on a thread of its own; a crash signal best effort in its handler.
// Either way the process still ends by the signal it got. A hangup is a stop request, unless the
// process was started with SIGHUP ignored: that stays so.
TEST(SharedMemoryAcrossProcesses, TerminationAndCrashSignalsRemoveTheWritersRegions) {
  const std::string ident = hex_of(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenTwo).SerializeAsString());
  std::vector<Ending> endings = {
      {"SIGTERM", {SIGTERM}, SIGTERM, {}, true},
      {"SIGINT", {SIGINT}, SIGINT, {}, true},
      {"SIGHUP", {SIGHUP}, SIGHUP, {}, true},
      // Its console's writes then fail with EIO.
      {"hangup of its terminal", {}, SIGHUP, {.terminal = true}, true},
      // SIGHUP comes first, and is ignored.
      {"SIGHUP ignored since its start, then SIGTERM", {SIGHUP, SIGTERM}, SIGTERM, {.nohup = true}, true},
  };
  for (const int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) endings.push_back({strsignal(number), {number}, number});
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    shm_test::PeerProcess writer({"write", ident, "64x64", "0", "1000", "--terminate-cleanup"}, ending.start);
    const std::vector<std::string> names = written_names(writer);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(disposition_of(writer.pid(), SIGHUP), ending.start.nohup ? "ignored" : "caught");
    std::optional<int> status;
    std::vector<int> sent = ending.sent;
    if (sent.empty()) {
      writer.hang_up();
      status = writer.wait_exit(10s);
#if defined(__SANITIZE_THREAD__)
      // The sanitizer may keep the hangup's signal from the handler too; an operator's kill then.
      sent = {SIGHUP};
#endif
    }
    for (int round = 0; round < 10 && !status; ++round) {
      for (const int number : sent) writer.signal(number);
      status = writer.wait_exit(3s);
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), ending.ended_by);
    for (const auto& name : names) EXPECT_FALSE(shm_test::shm_exists(name)) << name;
    // Frames written while no reader reported were counted; a stop request writes their summary.
    if (ending.stop_request) EXPECT_TRUE(std::any_of(names.begin(), names.end(), summary_logged_by_another_process));
  }
}

// The crash path's end, through the FIFO its thread reads (waiting for it to open its end while
// the peer lives).
bool end_the_crash(shm_test::PeerProcess& writer, const std::string& fifo) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && !writer.wait_exit(0ms)) {
    const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (end >= 0) {
      const bool written = write(end, "end\n", 4) == 4;
      close(end);
      return written;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A stop request while a crash is being handled gives way to it: neither the steps nor the limit
// past the grace (here none) end the process; the crash path does, by its own signal.
TEST(SharedMemoryAcrossProcesses, AStopDuringACrashGivesWayToTheCrash) {
  const std::string ident = hex_of(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenTwo).SerializeAsString());
  const std::string fifo = fmt::format("{}/crash-end-{}", shm_test::data_root(), getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  shm_test::PeerProcess writer({"write", ident, "64x64", "0", "1000", "--crash-taken", fifo});
  const std::vector<std::string> names = written_names(writer);
  ASSERT_FALSE(names.empty());
  ASSERT_EQ(writer.read_value("crash=", 10s), "taken");
  const std::string said = "termination signal during a crash: the crash path ends the process within its own bound, not the stop's 0 ms";
  const auto gave_way = [&](const std::string& text) { return text.find(said) != std::string::npos; };
  bool logged = false;
  for (int sent = 0; sent < 10 && !logged && !writer.wait_exit(0ms); ++sent) {
    writer.signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!(logged = logged_by_another_process(gave_way)) && !writer.wait_exit(0ms) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(end_the_crash(writer, fifo));
  const auto status = writer.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
  // The stop's steps were not taken: the crash path removed the regions, and no summary was written.
  for (const auto& name : names) EXPECT_FALSE(shm_test::shm_exists(name)) << name;
  EXPECT_FALSE(std::any_of(names.begin(), names.end(), summary_logged_by_another_process));
}

// A step of the termination path that never returns (a logger that is stuck) does not keep the
// process alive: its limit past the grace ends it by the signal, its regions removed before.
TEST(SharedMemoryAcrossProcesses, AStuckTerminationStepStillEndsTheWriterByTheSignal) {
  const std::string ident = hex_of(into_proto_memory_ident(ProtoSharedMemoryIdent::ZizudScreenTwo).SerializeAsString());
  for (const std::string step : {"at-signal", "past-grace"}) {
    SCOPED_TRACE(step);
    shm_test::PeerProcess writer({"write", ident, "64x64", "0", "1000", "--terminate-stuck", step});
    const std::vector<std::string> names = written_names(writer);
    ASSERT_FALSE(names.empty());
    writer.signal(SIGTERM);
    // Sent again until the step is reached: ThreadSanitizer may keep a signal from the handler.
    std::optional<std::string> stuck = writer.read_value("stuck=", 3s);
    for (int sent = 1; sent < 10 && !stuck; ++sent) {
      writer.signal(SIGTERM);
      stuck = writer.read_value("stuck=", 3s);
    }
    EXPECT_EQ(stuck, step);
    const auto status = writer.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    for (const auto& name : names) EXPECT_FALSE(shm_test::shm_exists(name)) << name;
  }
}

}  // namespace
