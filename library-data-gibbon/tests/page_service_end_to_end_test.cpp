// The render page against the real service with the fake live plugins: the service runs as a
// child in a folder of its own, render-page-sim reads its console report and runs the Zizud
// camera, the Tencent room and the U-face set-up sequences through it.

#include <signal.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "nimbo_test/temporary_data_root.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "support/render_page_sim_run.hpp"

namespace {

using namespace render_page_sim_run;
using namespace std::chrono_literals;
using business::parameter_launching::service_parameter::ServiceParameterRequest;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The service, the schema library and the fake live plugins copied into `folder`.
bool copy_service_into(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path bin = bin_directory();
  std::error_code error;
  for (const auto* name : {"service", "libnimbo-proto.so"}) fs::copy_file(bin / name, folder / name, error);
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    for (const auto* plugin : {"libplugin-zizud-live-", "libplugin-tencent-live-", "libplugin-export-face-", "libplugin-event-loop-"}) {
      if (name.starts_with(plugin)) fs::copy_file(entry.path(), folder / name, error);
    }
  }
  return fs::exists(folder / "service");
}

class PageServiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = nimbo_test::make_temporary_directory("page-service");
    ASSERT_TRUE(copy_service_into(fs::path(m_folder) / "bin"));
    ServiceParameterRequest parameter;
    parameter.mutable_directory_config()->set_service_rooting_directory_path(m_folder + "/root");
    parameter.mutable_log_level_zizud_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Debug);
    parameter.set_console_log_output(true);
    parameter.mutable_scheduler_config()->set_using_single_scheduler(true);
    parameter.mutable_scheduler_config()->set_time_sec_blocking(5);
    const auto hex = nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress::proto_to_compress_url_safe_string(parameter).value();
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("CRISP_DATA_ROOT=")) continue;
      env_text.emplace_back(text);
    }
    env_text.push_back("CRISP_DATA_ROOT=" + m_folder + "/env-root");
    env_text.push_back("HOME=" + m_folder + "/home");
    env_text.push_back("FAKE_PLUGIN_TRACE=" + m_folder + "/trace.txt");
    env_text.push_back("CRISP_FAKE_CAMERA_STATUS=Authorized");
    env_text.push_back("FAKE_ZIZUD_LIVE_STREAM_FPS=30");
    env_text.push_back("FAKE_TENCENT_LIVE_STREAM_FPS=30");
    std::vector<char*> env;
    for (auto& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    std::ofstream(m_folder + "/empty.txt") << "";
    m_service = spawn_with_files(m_folder + "/bin/service", {hex}, m_folder + "/empty.txt", output_path(), env.data());
    ASSERT_GT(m_service, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (read_text(output_path()).find("[/launch-parameter]") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << read_text(output_path());
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override {
    if (m_service > 0) {
      ::kill(m_service, SIGTERM);
      int status = 0;
      ::waitpid(m_service, &status, 0);
    }
    std::error_code error;
    fs::remove_all(m_folder, error);
  }
  [[nodiscard]] std::string output_path() const { return m_folder + "/service-output.txt"; }
  [[nodiscard]] std::string report() const { return read_text(output_path()); }
  [[nodiscard]] std::string trace() const { return read_text(m_folder + "/trace.txt"); }

  std::string m_folder;
  pid_t m_service = -1;
};

TEST_F(PageServiceEndToEnd, TheZizudCameraSequenceShowsAndReleasesItsStream) {
  const auto run = run_sim({"zizud-camera", "1", "id-7"}, report());
  EXPECT_EQ(run.status, 0) << trace();
  const std::string id = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1";
  EXPECT_THAT(events(run), ElementsAre("alloc " + id, "remove " + id, "result ok"));
  // The plugin got the page's requests in order, allocated the stream, streamed it and stopped.
  const std::string seen = trace();
  std::size_t at = 0;
  for (const auto* command : {" 13\n", " 20\n", " 27\n", "alloc_shared_memory 0", "stream start ", " 17\n", " 24\n", " 25\n",
                              "stream stopped "}) {
    const auto found = seen.find(command, at);
    ASSERT_NE(found, std::string::npos) << command << "\n" << seen;
    at = found + 1;
  }
}

TEST_F(PageServiceEndToEnd, TheTencentRoomSequenceReachesTheFakePlugin) {
  const auto run = run_sim({"tencent-room", "0"}, report());
  EXPECT_EQ(run.status, 0) << trace();
  EXPECT_THAT(events(run), ElementsAre("alloc TencentDataMemoryInfo-instance_index-0-tencent_shared_memory_type-TencentDeviceField-14",
                                       "result ok"));
  const std::string seen = trace();
  std::size_t at = 0;
  for (const auto* command : {"tencent_live_11_process_to_tencent_live_request 11\n", " 18\n", " 14\n", " 14\n", " 14\n", " 14\n", " 15\n", "stream start "}) {
    const auto found = seen.find(command, at);
    ASSERT_NE(found, std::string::npos) << command << "\n" << seen;
    at = found + 1;
  }
}

TEST_F(PageServiceEndToEnd, TheUFaceSetUpReachesTheFaceExportPlugin) {
  const auto run = run_sim({"u-face-init"}, report());
  EXPECT_EQ(run.status, 0) << trace();
  EXPECT_THAT(events(run), ElementsAre("face_manager_pointer ", "result ok"));
  const std::string seen = trace();
  const auto alloc = seen.find("process_to_u_face_request 14\n");
  ASSERT_NE(alloc, std::string::npos) << seen;
  EXPECT_NE(seen.find("process_to_u_face_request 10\n", alloc), std::string::npos) << seen;
}

}  // namespace
