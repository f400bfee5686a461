// The render-page-sim program as a separate process against the service's real collector on this
// process's hub with scripted plugin handlers: it reads the report line, reaches the hub as the
// render page and runs its sequences; its host calls come back as JSON lines.

#include "support/page_collector_script.hpp"
#include "support/render_page_sim_run.hpp"


#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "support/temp_directory.hpp"

namespace {

using namespace page_script;
using namespace render_page_sim_run;
using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using ::testing::ElementsAre;

// The program learns the hub's port from this text: the port goes into the service's response
// message, which is packed into a URL-safe string and wrapped by include_content. The unrelated
// first line makes the program pick the report out of other output.
std::string report_line() {
  business::parameter_launching::service_parameter::ServiceParameterResponse report = service_response_for(hub_port());
  const auto hex = nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress::proto_to_compress_url_safe_string(report).value();
  return "some earlier output\nservice launched: " + ServiceParameterResponseExtra::include_content(hex) + "\n";
}

// The script is shared by all tests in the process, so each one starts by resetting it; requests
// recorded earlier would otherwise turn up in commands_of. The two answer calls follow the reset
// so that it cannot undo them.
class PageHostSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NE(hub_port(), 0); }
  void SetUp() override {
    reset_script();
    answer_allocations_with(SharedMemoryAllocResult::kNewReaderNecessaryInfo);
    answer_engines_too();
  }
};

// The command numbers of the recorded requests of one family, in order.
template <typename Envelope>
std::vector<int> commands_of() {
  std::vector<int> numbers;
  // Held for the whole loop because families and requests are read as parallel lists: entry i of
  // one names the message type of entry i of the other.
  const std::lock_guard guard(script().lock);
  for (std::size_t i = 0; i < script().requests.size(); ++i) {
    Envelope envelope;
    // Serialized protobuf bytes do not carry their type, so a request of another family might
    // still parse as Envelope; the recorded name is compared first.
    if (script().families[i] != envelope.GetDescriptor()->name() || !envelope.ParseFromString(script().requests[i])) continue;
    // The number collected is the field number of whichever member of the message's first oneof is
    // set. A request with none set gives null and is left out.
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
  EXPECT_THAT(commands_of<command::to_zizud::command_to_zizud::CommandToZizudRequest>(), ElementsAre(13, 20, 27, 17, 24, 25));
}

TEST_F(PageHostSim, TheFaceSetUpsStoreThePluginsPointers) {
  struct Case {
    std::string sequence;
    std::string event;
    std::uint64_t pointer;
    std::vector<int> b_face;
    std::vector<int> u_face;
  };
  const std::vector<Case> cases{
      {"b-face-init", "face_byte_pointer", 4242, {11, 12}, {}},
      {"u-face-init", "face_manager_pointer", 3131, {}, {14, 10}},
  };
  for (const auto& one : cases) {
    // gtest calls SetUp once per test, not per loop pass. Without this call the 11 and 12 recorded
    // for b-face-init would still be listed when u-face-init expects no commands of that family.
    SetUp();
    const auto run = run_sim({one.sequence}, report_line());
    EXPECT_EQ(run.status, 0) << one.sequence;
    ASSERT_EQ(run.lines.size(), 2u) << one.sequence;
    EXPECT_EQ(run.lines[0]["event"], one.event);
    EXPECT_EQ(run.lines[0]["value"], one.pointer);
    EXPECT_EQ(commands_of<command::to_face_byte_native::command_to_face_byte_native::CommandToFaceByteNativeRequest>(), one.b_face);
    EXPECT_EQ(commands_of<command::to_face_native::command_to_face_native::CommandToFaceNativeRequest>(), one.u_face);
  }
}

TEST_F(PageHostSim, WithoutAReportOrWithAFailingPluginItSaysWhy) {
  auto no_report = run_sim({"b-face-init"}, "nothing here\n");
  EXPECT_NE(no_report.status, 0);
  ASSERT_EQ(no_report.lines.size(), 1u);
  EXPECT_EQ(no_report.lines[0]["result"], "error");
  {
    // The inner block releases the lock before run_sim starts, since requests are answered in this
    // process and a handler needing the script would wait on it.
    const std::lock_guard guard(script().lock);
    script().answer = Answer::Failed;
  }
  auto refused = run_sim({"tencent-room", "0"}, report_line());
  EXPECT_NE(refused.status, 0);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_THAT(refused.lines[0]["text"].get<std::string>(), ::testing::HasSubstr("plugin says no"));
}

TEST_F(PageHostSim, APainterModuleThatDoesNotLoadStopsTheRunBeforeAnyRequest) {
  // The same sequence records six commands when it runs, so the empty list below shows that the
  // failed load ended the run before the first of them.
  const auto run = run_sim({"--painter=/nonexistent/libvezudu-link.so", "zizud-camera", "1", "id-7"}, report_line());
  EXPECT_NE(run.status, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0]["result"], "error");
  EXPECT_THAT(run.lines[0]["text"].get<std::string>(), ::testing::HasSubstr("dlopen error"));
  EXPECT_THAT(commands_of<command::to_zizud::command_to_zizud::CommandToZizudRequest>(), ::testing::IsEmpty());
}

}  // namespace
