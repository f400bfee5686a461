// The render-page-sim program as a separate process against the service's real collector on this
// process's hub with scripted plugin handlers: it reads the report line, reaches the hub as the
// render page and runs its sequences; its host calls come back as JSON lines.

#include "support/page_collector_script.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "support/temp_directory.hpp"

extern char** environ;

namespace {

using namespace page_script;
using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using ::testing::ElementsAre;

struct SimRun {
  int status = -1;
  std::vector<nlohmann::json> lines;
};

// Runs the simulator with `input` on its standard input and its output in a file.
SimRun run_sim(const std::vector<std::string>& args, const std::string& input) {
  const char* bin = std::getenv("NIMBO_BIN_DIR");
  EXPECT_NE(bin, nullptr);
  const auto directory = std::filesystem::temp_directory_path() / ("render-page-sim-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const auto in_path = (directory / "in.txt").string();
  const auto out_path = (directory / "out.txt").string();
  std::ofstream(in_path) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program = std::string(bin == nullptr ? "." : bin) + "/render-page-sim";
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  SimRun run;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    ::waitpid(child, &run.status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream out(out_path);
  for (std::string line; std::getline(out, line);) {
    if (!line.starts_with("{\"")) continue;
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded() && (parsed.contains("event") || parsed.contains("result"))) run.lines.push_back(parsed);
  }
  std::filesystem::remove_all(directory);
  return run;
}

std::string report_line() {
  business::parameter_launching::service_parameter::ServiceParameterResponse report = service_response_for(hub_port());
  const auto hex = nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress::proto_to_compress_url_safe_string(report).value();
  return "some earlier output\nservice launched: " + ServiceParameterResponseExtra::include_content(hex) + "\n";
}

std::vector<std::string> events(const SimRun& run) {
  std::vector<std::string> out;
  for (const auto& line : run.lines) {
    out.push_back(line.contains("event") ? line["event"].get<std::string>() + " " + line.value("id", "")
                                         : "result " + line["result"].get<std::string>());
  }
  return out;
}

class PageHostSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(hub_port(), 0); }
  void SetUp() override {
    reset_script();
    answer_allocations_with(SharedMemoryAllocResult::kNewReaderNecessaryInfo);
    answer_engines_too();
  }
};

std::vector<int> zizud_commands() {
  std::vector<int> numbers;
  const std::lock_guard guard(script().lock);
  for (std::size_t i = 0; i < script().requests.size(); ++i) {
    command::to_zizud::command_to_zizud::CommandToZizudRequest envelope;
    if (script().families[i] != envelope.GetDescriptor()->name() || !envelope.ParseFromString(script().requests[i])) continue;
    const auto* member = envelope.GetReflection()->GetOneofFieldDescriptor(envelope, envelope.GetDescriptor()->oneof_decl(0));
    if (member != nullptr) numbers.push_back(member->number());
  }
  return numbers;
}

TEST_F(PageHostSim, TheZizudCameraSequenceMakesAndRemovesItsElement) {
  const auto run = run_sim({"zizud-camera", "1", "id-7"}, report_line());
  EXPECT_EQ(run.status, 0);
  const std::string id = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1";
  EXPECT_THAT(events(run), ElementsAre("alloc " + id, "remove " + id, "result ok"));
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0]["micro_sec"], 66666);
  EXPECT_THAT(zizud_commands(), ElementsAre(13, 20, 27, 17, 24, 25));
}

TEST_F(PageHostSim, TheBFaceSetUpStoresThePluginsPointer) {
  const auto run = run_sim({"b-face-init"}, report_line());
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0]["event"], "face_byte_pointer");
  EXPECT_EQ(run.lines[0]["value"], 4242);
}

TEST_F(PageHostSim, WithoutAReportOrWithAFailingPluginItSaysWhy) {
  auto no_report = run_sim({"b-face-init"}, "nothing here\n");
  EXPECT_NE(no_report.status, 0);
  ASSERT_EQ(no_report.lines.size(), 1u);
  EXPECT_EQ(no_report.lines[0]["result"], "error");
  {
    const std::lock_guard guard(script().lock);
    script().answer = Answer::Failed;
  }
  auto refused = run_sim({"tencent-room", "0"}, report_line());
  EXPECT_NE(refused.status, 0);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_THAT(refused.lines[0]["text"].get<std::string>(), ::testing::HasSubstr("plugin says no"));
}

}  // namespace
