#pragma once

// A stand-in for the browser's Vezudu host: loads a module through the plug-in kit's C
// boundary, creates and destroys its instances, delivers view changes and runs the main-thread
// loop with timers and flush completion. Every event goes to the sink as one JSON object.
//
//   auto host = TestHost::load(path, {.on_event = print});
//   const PP_Instance a = (*host)->create_instance({{"id", "a"}, {"micro_sec", "999"}});
//   (*host)->change_view(a, {{0, 0}, {640, 360}});
//   (*host)->run_until(std::chrono::steady_clock::now() + 200ms);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "pp/pp_c.hpp"

namespace vezudu_test_host {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using Event = nlohmann::ordered_json;
using InstanceArguments = std::vector<std::pair<std::string, std::string>>;

struct HostOptions {
  // Extra bytes at the end of every image row.
  std::int32_t image_stride_pad = 0;
  // The byte new images are filled with unless the module asks for zeroed ones.
  std::uint8_t fill_uninit = 0xCD;
  // Also record the module's log lines (through its exported log sink) as "log" events.
  bool capture_log = false;
  // Called for every event, on the thread that caused it, one call at a time.
  std::function<void(const Event&)> on_event;
};

// The surface of a flush: the graphics' size, its pixels in rows of width * 4 bytes, and the
// format of the images painted into it.
struct FlushedFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PP_ImageDataFormat format = PP_IMAGEDATAFORMAT_BGRA_PREMUL;
  std::vector<std::uint8_t> pixels;
};

class TestHost {
 public:
  // Loads the module and calls its PPP_InitializeModule; one host per process.
  static CrateResult<std::unique_ptr<TestHost>> load(const std::string& module_path, HostOptions options);
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  // Destroys the instances still alive and shuts the module down (PPP_ShutdownModule); call it
  // while no thread runs the loop.
  ~TestHost();

  // These queue their work for the loop and return at once, from any thread.
  PP_Instance create_instance(InstanceArguments arguments);
  void change_view(PP_Instance instance, PP_Rect position);
  void destroy_instance(PP_Instance instance);
  void post(std::function<void()> task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Ends run_until at its next turn.
  void stop();

  // Runs the loop on the calling thread, which is the module's main thread meanwhile, until
  // stop() or the deadline.
  void run_until(std::chrono::steady_clock::time_point deadline);

  // The instance's last flushed surface, from any thread.
  [[nodiscard]] std::optional<FlushedFrame> last_flushed(PP_Instance instance) const;

  struct State;

 private:
  explicit TestHost(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace vezudu_test_host
