/*
 * Gives the robot tests a common fixture and the helpers to steer and observe a client. SetUp
 * empties the log records and the token cache, starts a fake and builds settings from its address.
 * A test then adds entries or fault rules to the fake, hands a client task to run(), and checks
 * the result against the requests the fake logged and the records LogCapture holds. Log and token
 * cache belong to the whole process, so tests in one process must run one after another.
 */
#pragma once

// The robot client's tests: a fake open API started per test, settings pointing at it with the
// time limits scaled down, the client's tasks run on the runtime, and the log kept in memory.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "fake_open_api.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/last_access_token.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

namespace robot_test {

namespace fake = nimbo_test::open_api_fake;
namespace robot = robot_byte_dance_both::messenger_robot_struct;
namespace proto = robot_byte_dance_both::messenger_proto;

// The fake's scenario and the client's settings both take these values, so the two sides agree on
// them.
inline constexpr std::string_view test_app_id = "cli_0123456789abcdef";
inline constexpr std::string_view test_app_secret = "S3cretS3cretS3cretS3cretS3cret12";
inline constexpr std::string_view test_owner = "ou_0123456789abcdef0123456789abcdef";

// The process's log records, kept in memory at Trace.
class LogCapture {
 public:
  static LogCapture& instance() {
    // Built once, on first use, and not deleted: the logger keeps a raw pointer to it and may
    // still write while the process shuts down.
    static LogCapture* capture = [] {
      namespace log = crossed_shared_zoviviroz::crossed_system_log;
      // Static, so that the data root lasts until the process ends and not just until this lambda
      // returns.
      static nimbo_test::TemporaryDataRoot root("robot-test", false);
      auto* made = new LogCapture();
      auto consumer = std::make_shared<const std::function<void(std::string)>>(
          [made](std::string record) { made->append(std::move(record)); });
      log::BaseLog logger;
      logger.append_log_closure(log::BaseLogWriter<std::string>::from_info_consumer_sync(std::move(consumer)));
      log::LogFacade::set_logger(new log::BaseLog(logger.writers()));
      log::BaseLogBuilder::check_log_init();
      log::LogFacade::set_max_level(log::LevelFilter::Trace);
      return made;
    }();
    return *capture;
  }
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // logging.
  [[nodiscard]] std::vector<std::string> records() const {
    std::lock_guard guard(m_lock);
    return m_records;
  }
  // Counts records, not occurrences: a record that holds the text twice counts once.
  [[nodiscard]] std::size_t count(std::string_view text) const {
    std::lock_guard guard(m_lock);
    return static_cast<std::size_t>(std::count_if(m_records.begin(), m_records.end(),
                                                  [&](const std::string& record) { return record.find(text) != std::string::npos; }));
  }
  [[nodiscard]] std::string all() const {
    std::lock_guard guard(m_lock);
    std::string text;
    for (const auto& record : m_records) text += record + "\n";
    return text;
  }
  void clear() {
    std::lock_guard guard(m_lock);
    m_records.clear();
  }

 private:
  // Runs on whichever thread delivers the record, hence the lock here and in the readers.
  void append(std::string record) {
    std::lock_guard guard(m_lock);
    m_records.push_back(std::move(record));
  }
  mutable std::mutex m_lock;
  std::vector<std::string> m_records;
};

inline fake::FakeScenario default_scenario() {
  fake::FakeScenario scenario;
  scenario.app_id = std::string(test_app_id);
  scenario.app_secret = std::string(test_app_secret);
  scenario.owner_open_id = std::string(test_owner);
  return scenario;
}

// Both base addresses point at the fake. Time settings are divided by the scale: at 100, a limit
// of 20 s lasts 200 ms.
inline robot::RobotSettings settings_for(const fake::FakeOpenApi& api, double time_scale = 100.0) {
  robot::RobotSettings settings;
  settings.api_base = api.base_url();
  settings.tenant_web_base = api.base_url();
  settings.app_id = std::string(test_app_id);
  settings.app_secret = std::string(test_app_secret);
  settings.owner_open_id = std::string(test_owner);
  settings.time_scale = time_scale;
  return settings;
}

// Runs a client task to its end on the calling thread.
template <typename T>
robot::CrateResult<T> run(boost::asio::awaitable<robot::CrateResult<T>> task) {
  // Blocks until the task is done. A temporary client in the argument of run() therefore outlives
  // its task, since temporaries last to the end of the full expression.
  return crossed_shared_zoviviroz::crossed_system_run_time::block_on(std::move(task));
}

// A fake started for the test, its settings and a client; the token cache starts empty.
class RobotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)LogCapture::instance();
    LogCapture::instance().clear();
    // The cache outlives a single test, so a token from an earlier test's fake would otherwise be
    // presented to the new one.
    robot::LastAccessToken::clear();
    api = std::make_unique<fake::FakeOpenApi>(scenario());
    api->start();
    settings = std::make_shared<robot::RobotSettings>(settings_for(*api));
    // Comes after the defaults, so that a derived fixture's values win.
    adjust(*settings);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when the fake may not exist
    // yet.
    if (api) api->stop();
  }
  virtual fake::FakeScenario scenario() { return default_scenario(); }
  virtual void adjust(robot::RobotSettings&) {}

  // Builds a new client at each call from the shared settings, so a test changes the settings
  // first and asks for the client afterwards.
  [[nodiscard]] robot::MessengerRobotClient client() const {
    return robot::MessengerOpenInfo{settings->app_id, settings->app_secret}.get_messenger_robot_client(settings);
  }
  // The API requests, token requests left out.
  [[nodiscard]] std::vector<fake::LoggedRequest> api_requests() const {
    std::vector<fake::LoggedRequest> found;
    // Moving out of the elements relies on requests() returning a copy and not the fake's own log.
    // Token requests are dropped because they depend on the cache and would disturb the expected
    // order of calls.
    for (auto& request : api->requests()) {
      if (request.endpoint != "token") found.push_back(std::move(request));
    }
    return found;
  }
  [[nodiscard]] std::vector<std::string> endpoints() const {
    std::vector<std::string> names;
    for (const auto& request : api_requests()) names.push_back(request.endpoint);
    return names;
  }

  std::unique_ptr<fake::FakeOpenApi> api;
  std::shared_ptr<robot::RobotSettings> settings;
};

// Without an occurrence the rule is not tied to a certain request; with 2 it picks the second.
// Callers set seq and times on the returned rule to narrow it further.
inline fake::FaultRule fault(std::string endpoint, fake::FaultAction action, std::optional<std::uint32_t> occurrence = {}) {
  fake::FaultRule rule;
  rule.endpoint = std::move(endpoint);
  rule.occurrence = occurrence;
  rule.action = std::move(action);
  return rule;
}

// Sets a status and body of the test's choice, where envelope_reply sets a code and message and
// leaves the status at its default.
inline fake::FaultAction raw_reply(int status, std::string body) {
  fake::FaultAction action;
  action.kind = fake::FaultAction::Kind::RawReply;
  action.status = status;
  action.body = std::move(body);
  return action;
}

inline fake::FaultAction envelope_reply(std::uint64_t code, std::string msg) {
  fake::FaultAction action;
  action.kind = fake::FaultAction::Kind::Envelope;
  action.code = code;
  action.msg = std::move(msg);
  return action;
}

// The caller fills in what the kind needs, such as delay for Delay or members for Override.
inline fake::FaultAction of_kind(fake::FaultAction::Kind kind) {
  fake::FaultAction action;
  action.kind = kind;
  return action;
}

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace robot_test
