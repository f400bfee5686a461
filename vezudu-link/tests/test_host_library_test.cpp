/*
 * Loads the plugin module into a test host, runs the host's loop on a second thread and drives two
 * instances from the test thread. Events reach a recorder, whose waits order the steps: paint,
 * removal with the loop blocked, destroy, further paint, shutdown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nimbo_test/temporary_data_root.hpp"
#include "support/event_recorder.hpp"
#include "vezudu_test_host/test_host.hpp"

namespace {

using namespace std::chrono_literals;
using vezudu_test_host::Event;
using vezudu_test_host::TestHost;

const nimbo_test::TemporaryDataRoot data_root("vezudu-host-library", false);

// The predicate keeps the bare name pointer, so pass a string literal or something that outlives
// it.
auto event_of(const char* name, PP_Instance instance) {
  return [name, instance](const Event& event) { return event["event"] == name && event["instance"] == instance; };
}

TEST(TestHostLibrary, AnotherProgramDrivesInstancesAndARemoveNeverWaitsForTheLoop) {
  vezudu_test::EventRecorder recorder;
  const std::string module = std::string(std::getenv("NIMBO_BIN_DIR")) + "/libvezudu-link-x86_64-unknown-linux-gnu.so";
  auto host = TestHost::load(module, {.on_event = [&recorder](const Event& event) { recorder.add(event); }});
  ASSERT_TRUE(host.has_value()) << host.error().to_string();
  TestHost& running = **host;
  std::thread loop([&running] { running.run_until(std::chrono::steady_clock::now() + 60s); });

  const PP_Instance stays = running.create_instance({{"id", "stays"}, {"micro_sec", "5000"}});
  const PP_Instance goes = running.create_instance({{"id", "goes"}, {"micro_sec", "5000"}});
  running.change_view(stays, {{0, 0}, {64, 64}});
  running.change_view(goes, {{0, 0}, {64, 64}});
  ASSERT_TRUE(recorder.wait_for(event_of("paint", goes)));

  // While the loop is held up, the remove still returns at once.
  std::promise<void> release;
  // A shared future can be copied, and so can the closure that holds it.
  std::shared_future<void> released = release.get_future().share();
  running.post([released] { released.wait(); });
  // Runs on its own thread so that the wait below can time out; the loop is released only after
  // that check.
  auto removed = std::async(std::launch::async, [&running, goes] { running.destroy_instance(goes); });
  ASSERT_EQ(removed.wait_for(10s), std::future_status::ready);
  release.set_value();

  const auto destroyed = recorder.wait_for(event_of("destroy", goes));
  ASSERT_TRUE(destroyed);
  // Searching from one past the destroy (index 7 gives 8) keeps earlier paints from counting.
  EXPECT_TRUE(recorder.wait_for(event_of("paint", stays), *destroyed + 1)) << "the other instance paints on";
  running.stop();
  loop.join();
  EXPECT_TRUE(running.last_flushed(stays).has_value());
  // The loop thread uses the host by reference, so it is joined first.
  host->reset();
  EXPECT_TRUE(recorder.wait_for([](const Event& event) { return event["event"] == "shutdown"; }));
}

}  // namespace
