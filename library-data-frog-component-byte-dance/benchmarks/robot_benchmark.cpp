// The robot client's costs: the strict reader on a large folder listing, and a multi-block
// upload through the loopback fake (stagger scaled down, so the transfer dominates).

#include <benchmark/benchmark.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "fake_open_api.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "robot_byte_dance_both/messenger_proto/file_space_proto.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/last_access_token.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

namespace {

namespace fake = nimbo_test::open_api_fake;
namespace robot = robot_byte_dance_both::messenger_robot_struct;
namespace proto = robot_byte_dance_both::messenger_proto;

// Builds a successful reply whose children are keyed by token, counting down: 1000 entries run
// from fld-1000 to fld-1. The day in each name cycles through 1 to 28, so entry 27 gets 28 and
// entry 28 gets 1 again.
std::string listing_text(std::int64_t entries) {
  nlohmann::ordered_json children = nlohmann::ordered_json::object();
  for (std::int64_t at = 0; at < entries; ++at) {
    const std::string token = "fld-" + std::to_string(entries - at);
    children[token] = {{"token", token}, {"name", "2024-01-" + std::to_string(at % 28 + 1)}, {"type", "folder"}, {"is_shortcut", false}};
  }
  nlohmann::ordered_json reply = {{"code", 0}, {"msg", "ok"}, {"data", {{"parentToken", "p"}, {"children", children}}}};
  return reply.dump();
}

void BM_ReadFolderListing(benchmark::State& state) {
  // The text is made once before the loop, so only reading it is timed.
  const std::string text = listing_text(state.range(0));
  for (auto _ : state) {
    auto read = proto::read_record<proto::ResponseFolderChildren>(text);
    if (!read) state.SkipWithError("listing did not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadFolderListing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A running fake server with client settings that point at it. The constructor clears the token
// left by an earlier fake, starts the server and only then asks for its base URL. The id and
// secret have to match those in scenario.
struct FakeBench {
  explicit FakeBench(std::uint64_t block_size) : api(scenario(block_size)) {
    robot::LastAccessToken::clear();  // tokens of an earlier fake
    api.start();
    auto made = std::make_shared<robot::RobotSettings>();
    made->api_base = api.base_url();
    made->app_id = "cli_0123456789abcdef";
    made->app_secret = "S3cretS3cretS3cretS3cretS3cret12";
    made->owner_open_id = "ou_owner";
    made->time_scale = 1000;
    made->timings.exchange_limit = std::chrono::seconds(600'000);
    made->timings.block_attempt_limit_base = std::chrono::seconds(600'000);
    settings = made;
  }
  // Runs while api is being initialised, so the static data root exists before the server or a
  // client does. The root is shared by all later instances and lasts until the program exits.
  static fake::FakeScenario scenario(std::uint64_t block_size) {
    static nimbo_test::TemporaryDataRoot root("robot-benchmark", false);
    fake::FakeScenario made;
    made.app_id = "cli_0123456789abcdef";
    made.app_secret = "S3cretS3cretS3cretS3cretS3cret12";
    made.block_size = block_size;
    return made;
  }
  [[nodiscard]] robot::MessengerRobotClient client() const { return *robot::MessengerRobotClient::from_settings(settings); }
  fake::FakeOpenApi api;
  std::shared_ptr<const robot::RobotSettings> settings;
};

// One request with a warm token: the exchange's round trip through the curl thread.
void BM_RootFolderMetaWarm(benchmark::State& state) {
  FakeBench bench(4u << 20);
  const auto client = bench.client();
  // This untimed call obtains the access token, so the loop measures requests that find it already
  // there.
  auto first = crossed_shared_zoviviroz::crossed_system_run_time::block_on(client.root_folder_meta());
  if (!first) state.SkipWithError(first.error().to_string().c_str());
  for (auto _ : state) {
    auto meta = crossed_shared_zoviviroz::crossed_system_run_time::block_on(client.root_folder_meta());
    if (!meta) state.SkipWithError(meta.error().to_string().c_str());
  }
}
BENCHMARK(BM_RootFolderMetaWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Uploads the same buffer to the same folder under the same name on each iteration. Against 4 MiB
// blocks, an argument of 1 fits in one block, 16 needs four and 64 needs sixteen.
void BM_UploadThroughFake(benchmark::State& state) {
  FakeBench bench(4u << 20);
  const auto client = bench.client();
  auto& api = bench.api;
  const auto folder = api.add_entry(api.root_token(), "crash-directory", "folder");
  // The shift turns the argument into MiB. Sharing the buffer by pointer keeps its construction
  // out of the loop.
  const auto bytes = std::make_shared<const std::string>(static_cast<std::size_t>(state.range(0)) << 20, 'z');
  for (auto _ : state) {
    auto token = crossed_shared_zoviviroz::crossed_system_run_time::block_on(client.upload_file_block("f.tar.gz", bytes, folder));
    if (!token) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes->size()));
}
// Wall time is needed because the transfer runs on other threads while this one waits.
BENCHMARK(BM_UploadThroughFake)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
