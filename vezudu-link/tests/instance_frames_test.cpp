#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "basic-system/paint_placement.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "support/event_recorder.hpp"
#include "support/host_run.hpp"
#include "support/white_through_frames.hpp"
#include "vezudu_test_host/test_host.hpp"

namespace {

using namespace std::chrono_literals;
using vezudu_test::EventRecorder;
using vezudu_test::TestFrame;
using vezudu_test_host::Event;
using vezudu_test_host::FlushedFrame;
using vezudu_test_host::TestHost;

const nimbo_test::TemporaryDataRoot data_root("vezudu-instance-frames", false);

// The surface an instance flushed once it had painted frame `index` (after event `from`): the
// surface of the first flush after that paint, taken once that flush has completed (the host
// keeps it before then).
std::optional<FlushedFrame> surface_after_paint(EventRecorder& recorder, TestHost& host, PP_Instance instance,
                                                const TestFrame& frame, std::size_t index, std::size_t from) {
  const std::string tag = fmt::format("{:08x}", vezudu_test::first_pixel_of(index));
  const auto painted = recorder.wait_for(
      [&](const Event& event) {
        return event["event"] == "paint" && event["instance"] == instance && event["first_pixel"] == tag &&
               event["width"] == frame.width && event["height"] == frame.height;
      },
      from);
  if (!painted) return std::nullopt;
  const auto flushed = recorder.wait_for(
      [&](const Event& event) {
        return event["event"] == "flush" && event["instance"] == instance && event["result"] == PP_OK_COMPLETIONPENDING;
      },
      *painted + 1);
  if (!flushed) return std::nullopt;
  const auto graphics = recorder.at(*flushed)["graphics"];
  const auto done = recorder.wait_for(
      [&](const Event& event) { return event["event"] == "flush_done" && event["graphics"] == graphics; }, *flushed + 1);
  if (!done) return std::nullopt;
  return host.last_flushed(instance);
}

// The surface an element shows for `pixels` of width × height placed as `placement` says: the
// frame at its origin, nothing anywhere else.
std::vector<std::uint8_t> surface_of(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height,
                                     const photo_e::PaintPlacement& placement) {
  const auto surface_width = static_cast<std::size_t>(placement.graphics_width);
  std::vector<std::uint8_t> surface(surface_width * static_cast<std::size_t>(placement.graphics_height) * 4, 0);
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(surface.data() + ((y + placement.origin_y) * surface_width + placement.origin_x) * 4,
                pixels.data() + y * width * 4, width * 4);
  }
  return surface;
}

// One element with white through and one without read the same stream while its frames change
// in content, size and rotation, and now and then the elements' size: after each frame both
// show exactly that frame, placed for the current view, the first as the plain rule paints it,
// the second as it came; the rotation is posted at each change only.
TEST(InstanceFrames, EveryFrameOfASequenceIsPaintedAsItsRuleSaysWhateverCameBefore) {
  EventRecorder recorder;
  const std::string module = std::string(std::getenv("NIMBO_BIN_DIR")) + "/libvezudu-link-x86_64-unknown-linux-gnu.so";
  auto host = TestHost::load(module, {.image_stride_pad = 24, .fill_uninit = 0xCD,
                                      .on_event = [&recorder](const Event& event) { recorder.add(event); }});
  ASSERT_TRUE(host.has_value()) << host.error().to_string();
  TestHost& running = **host;
  // The loop ends before the host goes, also when a check below ends the test early.
  struct Loop {
    TestHost& host;
    std::thread thread;
    ~Loop() {
      host.stop();
      thread.join();
    }
  };
  std::optional<Loop> loop(std::in_place, running,
                           std::thread([&running] { running.run_until(std::chrono::steady_clock::now() + 240s); }));

  const vezudu_test::FrameWriter writer(21);
  const std::vector<TestFrame> frames = vezudu_test::white_through_sequence();
  const PP_Instance keyed = running.create_instance(
      {{"id", "keyed"}, {"micro_sec", "1000"}, {"white_through", ""}, {"reader_info", writer.reader_info()}});
  const PP_Instance plain =
      running.create_instance({{"id", "plain"}, {"micro_sec", "1000"}, {"reader_info", writer.reader_info()}});
  const std::vector<PP_Size> views = {{640, 480}, {320, 200}, {1000, 300}};
  std::uint64_t view_width = 0, view_height = 0;

  std::vector<std::int32_t> rotation_changes;
  std::uint32_t rotation = 1;
  std::size_t from = 0;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const TestFrame& frame = frames[index];
    if (index % 5 == 0) {
      // A new element size rebuilds the placement at once, on the frame shown until now.
      const PP_Size view = views[index / 5 % views.size()];
      from = recorder.size();
      for (const PP_Instance instance : {keyed, plain}) running.change_view(instance, {{0, 0}, view});
      for (const PP_Instance instance : {keyed, plain}) {
        ASSERT_TRUE(recorder.wait_for([&](const Event& event) { return event["event"] == "bind" && event["instance"] == instance; },
                                      from));
      }
      view_width = static_cast<std::uint64_t>(view.width);
      view_height = static_cast<std::uint64_t>(view.height);
      from = recorder.size();
    }
    const std::uint32_t next_rotation = static_cast<std::uint32_t>(index / 3 % 4);
    if (next_rotation != rotation) rotation_changes.push_back(static_cast<std::int32_t>(next_rotation));
    rotation = next_rotation;
    writer.write(frame.pixels, frame.width, frame.height, rotation);

    const photo_e::PaintPlacement placement = photo_e::paint_placement(
        view_width, view_height, static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height));
    struct Shown {
      PP_Instance instance;
      std::vector<std::uint8_t> pixels;
    };
    for (const auto& [instance, pixels] :
         {Shown{keyed, vezudu_test::painted_by_plain_rule(frame)}, Shown{plain, frame.pixels}}) {
      const std::string what =
          fmt::format("frame {} ({} {}x{}), {}", index, frame.what, frame.width, frame.height, instance == keyed ? "keyed" : "plain");
      const auto surface = surface_after_paint(recorder, running, instance, frame, index, from);
      ASSERT_TRUE(surface.has_value()) << what;
      ASSERT_EQ(surface->width, placement.graphics_width) << what;
      ASSERT_EQ(surface->height, placement.graphics_height) << what;
      const auto expected = surface_of(pixels, frame.width, frame.height, placement);
      std::size_t wrong = 0;
      for (std::size_t at = 0; at < expected.size(); at += 4) wrong += std::memcmp(&surface->pixels[at], &expected[at], 4) != 0;
      EXPECT_EQ(wrong, 0U) << what;
    }
  }
  loop.reset();
  for (const PP_Instance instance : {keyed, plain}) {
    std::vector<std::int32_t> posted;
    for (const auto& event : recorder.matching([instance](const Event& event) {
           return event["event"] == "message" && event["instance"] == instance;
         })) {
      posted.push_back(event["value"]);
    }
    EXPECT_EQ(posted, rotation_changes);
  }
  host->reset();
}

}  // namespace
