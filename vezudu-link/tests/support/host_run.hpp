#pragma once

// Runs vezudu-test-host as a child process and reads its JSON-line events as they come; a
// writer manager that puts frames into real shared memory through the service's exports.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "proto_google_nimbo/business/parameter_launching/vezudu_parameter.pb.h"

namespace vezudu_test {

using Event = nlohmann::ordered_json;
using business::parameter_launching::vezudu_parameter::VezuduParameterRequest;

class HostRun {
 public:
  // Starts the host program with the arguments and CRISP_DATA_ROOT set to `data_root`.
  HostRun(const std::vector<std::string>& arguments, const std::string& data_root);
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;
  ~HostRun();

  // Reads events until one satisfies `wanted`: true; false when the program ends first or 60 s
  // pass.
  bool wait_for(const std::function<bool(const Event&)>& wanted);
  // Reads to the end and waits for the program: its exit code.
  int finish();

  [[nodiscard]] const std::vector<Event>& events() const { return m_events; }
  // The events of that name (of that instance, when given), in order.
  [[nodiscard]] std::vector<Event> named(std::string_view name, std::optional<int> instance = std::nullopt) const;
  // The "log" events' texts of the instance's id, in order.
  [[nodiscard]] std::vector<std::string> log_texts(std::string_view id) const;
  [[nodiscard]] const std::string& errors() const { return m_errors_path; }

 private:
  // One more event or the end: false at the end.
  bool read_more();

  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_buffer;
  std::vector<Event> m_events;
  std::string m_errors_path;
  std::optional<int> m_exit_code;
};

// A stream of the writer side, through exports 70, 71 and 74.
class FrameWriter {
 public:
  explicit FrameWriter(std::uint32_t stream_index);
  // The "reader_info" argument of the stream.
  [[nodiscard]] std::string reader_info() const;
  void write(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height,
             std::uint32_t rotation) const;

 private:
  void* m_manager;
  std::string m_ident;
  std::string m_reader_info;
};

// Frames of width × height pixels with every byte `value`.
std::vector<std::uint8_t> filled_frame(std::size_t width, std::size_t height, std::uint8_t value);
// A frame whose bytes vary with position, so that a shifted row shows.
std::vector<std::uint8_t> patterned_frame(std::size_t width, std::size_t height);

// The "vezudu_arg" text of a parameter rooted at `root`, logging at Trace to the file only.
std::string vezudu_arg(const std::string& root, int video_buffer_format = 1);

// A test with a temporary directory of its own as the host's data root, removed afterwards.
class HostRootTest : public ::testing::Test {
 protected:
  void TearDown() override;
  [[nodiscard]] std::string path(const std::string& name) const { return root + "/" + name; }
  std::string root = make_root();

 private:
  static std::string make_root();
};

// The path of the host program beside the test.
std::string host_program();

// The text of the log files below the data root.
std::string log_files_text(const std::string& root);

}  // namespace vezudu_test
