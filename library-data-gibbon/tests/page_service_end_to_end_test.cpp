// The render page against the real service with the fake live plugins: the service runs as a
// child in a folder of its own, render-page-sim reads its console report and runs each entry
// point's sequence through it (the Zizud camera with real painter instances as its elements),
// and the B-face sequences through the real face-effect plugin (beside the service with the
// stand-in engine; it needs the display for the service's GL context).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_quantization.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "support/picture_base.hpp"
#include "support/render_page_sim_run.hpp"

namespace {

using namespace render_page_sim_run;
using namespace std::chrono_literals;
using business::parameter_launching::service_parameter::ServiceParameterRequest;
using business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo;
using nimbo_shared_frog::nimbo_frog_native::shared_memory::VideoIdentChannelInfo;
using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The service, the schema library and the fake live plugins copied into `folder`; with
// `face_effects` also the face-effect plugin, the stand-in engine and its resource folder.
bool copy_service_into(const fs::path& folder, bool face_effects) {
  fs::create_directories(folder);
  const fs::path bin = bin_directory();
  std::error_code error;
  for (const auto* name : {"service", "libnimbo-proto.so"}) fs::copy_file(bin / name, folder / name, error);
  std::vector<std::string> plugins{"libplugin-zizud-live-", "libplugin-tencent-live-", "libplugin-export-face-", "libplugin-event-loop-"};
  if (face_effects) {
    plugins.insert(plugins.end(), {"libplugin-face-fx-", "libeffect.so"});
    fs::create_directory_symlink(bin / "b-face-resource", folder / "b-face-resource", error);
  }
  for (const auto& entry : fs::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    for (const auto& plugin : plugins) {
      if (name.starts_with(plugin)) fs::copy_file(entry.path(), folder / name, error);
    }
  }
  return fs::exists(folder / "service") && (!face_effects || fs::exists(folder / "libeffect.so"));
}

class PageServiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (m_face_effects && std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the face-effect plugin needs a display";
    m_folder = nimbo_test::make_temporary_directory("page-service");
    ASSERT_TRUE(copy_service_into(fs::path(m_folder) / "bin", m_face_effects));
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
      const bool display = text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=");
      if ((display && !m_face_effects) || text.starts_with("CRISP_DATA_ROOT=")) continue;
      env_text.emplace_back(text);
    }
    env_text.push_back("CRISP_DATA_ROOT=" + m_folder + "/env-root");
    env_text.push_back("HOME=" + m_folder + "/home");
    env_text.push_back("FAKE_PLUGIN_TRACE=" + m_folder + "/trace.txt");
    env_text.push_back("FAKE_BEF_JOURNAL=" + journal_path());
    env_text.push_back("CRISP_FAKE_CAMERA_STATUS=Authorized");
    env_text.push_back("FAKE_ZIZUD_LIVE_STREAM_FPS=30");
    env_text.push_back("FAKE_TENCENT_LIVE_STREAM_FPS=30");
    for (auto& text : extra_environment()) env_text.push_back(std::move(text));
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
  [[nodiscard]] std::string journal_path() const { return m_folder + "/journal.txt"; }
  // More of the service's environment, made once the folder is.
  virtual std::vector<std::string> extra_environment() { return {}; }

  bool m_face_effects = false;

  std::string m_folder;
  pid_t m_service = -1;
};

// The /dev/shm names of the two control regions the reader information describes.
std::vector<fs::path> region_files(const std::string& reader_hex) {
  const auto bytes = StringByteShip::from_string_url_safe_to_byte(reader_hex);
  RenderReaderNecessaryInfo info;
  if (!bytes || !info.ParseFromArray(bytes->data(), static_cast<int>(bytes->size()))) return {};
  const auto channel = VideoIdentChannelInfo::from_channel_info(info);
  if (!channel) return {};
  std::vector<fs::path> files;
  for (const auto* region : {&channel->publication, &channel->report}) {
    files.push_back(fs::path("/dev/shm") / region->shared_necessary_info.linking_str().substr(1));
  }
  return files;
}

// The counter of a painted surface whose `width` × `height` corner holds the fake plugin's
// gradient frame (x, y, counter, 255 in every pixel), or -1.
int gradient_counter(const nlohmann::json& painted, int width, int height) {
  const auto pixels = painted["pixels"].get<std::vector<std::uint8_t>>();
  const int stride = painted["width"].get<int>() * 4;
  if (painted["width"].get<int>() < width || painted["height"].get<int>() < height) return -1;
  const int counter = pixels[2];
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto* p = &pixels[static_cast<std::size_t>(y * stride + x * 4)];
      if (p[0] != x || p[1] != y || p[2] != counter || p[3] != 255) return -1;
    }
  }
  return counter;
}

// The first of `expected` that `seen` lacks after the one before it ("" when all are there in order).
std::string first_missing_in_order(const std::string& seen, const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const auto& text : expected) {
    const auto found = seen.find(text, at);
    if (found == std::string::npos) return text;
    at = found + text.size();
  }
  return "";
}

std::size_t count_of(const std::string& seen, const std::string& text, std::size_t from = 0) {
  std::size_t count = 0;
  for (auto at = seen.find(text, from); at != std::string::npos; at = seen.find(text, at + text.size())) ++count;
  return count;
}

TEST_F(PageServiceEndToEnd, TheZizudCameraPainterShowsTheStreamAndTheStopReleasesIt) {
  const auto run = run_sim({"--painter", "zizud-camera", "1", "id-7"}, report());
  EXPECT_EQ(run.status, 0) << trace();
  const std::string id = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1";
  const std::string painted = "painted " + id;
  EXPECT_THAT(events(run), ElementsAre("alloc " + id, "created " + id, painted, painted, painted, painted, "remove " + id,
                                       "destroyed " + id, "result ok"));
  ASSERT_EQ(run.lines.size(), 9u);
  EXPECT_EQ(run.lines[0]["micro_sec"], 66666);
  // The painter instance got the element's arguments and accepted them.
  const auto& created = run.lines[1];
  EXPECT_TRUE(created["accepted"].get<bool>());
  const auto arguments = created["args"].get<std::vector<std::pair<std::string, std::string>>>();
  EXPECT_THAT(arguments, ElementsAre(std::pair<std::string, std::string>{"id", id},
                                     ::testing::Pair("vezudu_arg", ::testing::Not(::testing::IsEmpty())),
                                     std::pair<std::string, std::string>{"reader_info", run.lines[0]["reader_info"]},
                                     std::pair<std::string, std::string>{"micro_sec", "66666"}));
  // The painter paints the fake plugin's frames as they were written, newer ones later; only
  // before the first frame reaches the stream may it paint its blank.
  std::vector<int> counters;
  for (std::size_t at = 2; at <= 5; ++at) counters.push_back(gradient_counter(run.lines[at], 64, 48));
  if (counters.front() < 0) counters.erase(counters.begin());
  EXPECT_GE(counters.size(), 3u);
  EXPECT_THAT(counters, ::testing::Each(::testing::Ge(0)));
  for (std::size_t at = 1; at < counters.size(); ++at) {
    const auto step = static_cast<std::uint8_t>(counters[at] - counters[at - 1]);
    EXPECT_TRUE(step > 0 && step < 128) << "frames go forward: " << counters[at - 1] << " then " << counters[at];
  }
  // The plugin got the page's requests in order, allocated the stream, streamed it, stopped and
  // had the host remove the stream's region.
  std::string seen = trace();
  std::size_t at = 0;
  for (const auto* command : {" 13\n", " 20\n", " 27\n", "alloc_shared_memory 0", "stream start ", " 17\n", " 24\n", " 25\n",
                              "stream stopped ", "remove_shared_memory 0 "}) {
    const auto found = seen.find(command, at);
    ASSERT_NE(found, std::string::npos) << command << "\n" << seen;
    at = found + 1;
  }
  // The service unlinks the stream's regions (while it runs on).
  const auto files = region_files(run.lines[0]["reader_info"].get<std::string>());
  ASSERT_EQ(files.size(), 2u);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const auto linked = [&files] { return std::ranges::any_of(files, [](const fs::path& file) { return fs::exists(file); }); };
  while (linked() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(linked()) << files[0] << " " << files[1];
  EXPECT_EQ(::kill(m_service, 0), 0) << "the service still runs";
}

TEST_F(PageServiceEndToEnd, TheTencentRoomSequenceReachesTheFakePlugin) {
  const auto run = run_sim({"tencent-room", "0"}, report());
  EXPECT_EQ(run.status, 0) << trace();
  EXPECT_THAT(events(run), ElementsAre("alloc TencentDataMemoryInfo-instance_index-0-tencent_shared_memory_type-TencentDeviceField-14",
                                       "result ok"));
  // A stream the page keeps keeps its regions (and its reader information names them).
  ASSERT_FALSE(run.lines.empty());
  const auto files = region_files(run.lines[0]["reader_info"].get<std::string>());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(fs::exists(files[0]) && fs::exists(files[1])) << files[0] << " " << files[1];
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

// The entry points whose whole sequence runs through the fake plugins: the page's host calls and
// outcome, then the plugins' trace in order.
TEST_F(PageServiceEndToEnd, EachEntryPointSequenceReachesTheFakePluginsInOrder) {
  const std::string camera_one = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1";
  const std::string screen_one = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-3";
  const std::string zizud = "process_to_zizud_request";
  const std::string tencent = "process_to_tencent_live_request";
  const std::string u_face = "process_to_u_face_request";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> events;
    std::vector<std::string> trace;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases{
      // The screen workflow takes the first screen source (display 2 of id 0x100000002).
      {{"zizud-screen"},
       {"alloc " + screen_one, "remove " + screen_one, "result ok"},
       {zizud + " 13\n", zizud + " 18\n", zizud + " 19\n", "screen capture display 2\n", zizud + " 27\n",
        "alloc_shared_memory 0", "stream start ", zizud + " 17\n", zizud + " 25\n", "stream stopped ", "remove_shared_memory 0 "},
       {zizud + " 20\n"}},
      {{"tencent-stream", "camera", "0"},
       {"alloc TencentDataMemoryInfo-instance_index-0-tencent_shared_memory_type-TencentDeviceField-14", "result ok"},
       {tencent + " 11\n", tencent + " 15\n", "alloc_shared_memory 0", "stream start "},
       {tencent + " 18\n"}},
      {{"tencent-stream", "screen", "1"},
       {"alloc TencentDataMemoryInfo-instance_index-1-tencent_shared_memory_type-TencentDeviceField-15", "result ok"},
       {tencent + " 11\n", tencent + " 15\n", "alloc_shared_memory 0", "stream start "},
       {tencent + " 18\n"}},
      // 17 processes camera one on the Zizud engine with the white bound; 16 binds a placeholder
      // picture at the default point of the background segmentation.
      {{"u-face-render", "1", "0"},
       {"alloc " + camera_one, "face_manager_pointer ", "remove " + camera_one, "result ok"},
       {zizud + " 13\n", zizud + " 20\n", zizud + " 27\n", zizud + " 17\n", u_face + " 14\n", u_face + " 10\n", u_face + " 17\n",
        "u_face 17 ", "zizud_device_field: ZizudCameraOne", "white_pixel_bound: true", "allow zizud 0", u_face + " 16\n",
        "u_face 16 ", "bundle_name: \"bg_segment.bundle\"", "binding_point_name: \"tex_bg_seg\"",
        "img_url: \"" + picture_base::kBase + "/picture-", "max_image_width_or_height: 6144 resize_width_or_height: 4096",
        "binding_align_type: \"bg_align_type\" binding_align_type_value: 1", zizud + " 24\n", zizud + " 25\n"},
       {}},
      // Nothing is sent: the picture comes back as a download with its retries.
      {{"random-picture", "1"}, {"picture ", "result ok"}, {}, {u_face + " 16\n"}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.args.front() + (one.args.size() > 1 ? " " + one.args[1] : ""));
    const std::size_t before = trace().size();
    const auto run = run_sim(one.args, report());
    EXPECT_EQ(run.status, 0) << trace();
    EXPECT_EQ(events(run), one.events) << (run.lines.empty() ? "" : run.lines.back().dump());
    const std::string seen = trace().substr(before);
    EXPECT_EQ(first_missing_in_order(seen, one.trace), "") << seen;
    for (const auto& text : one.absent) EXPECT_EQ(seen.find(text), std::string::npos) << text << "\n" << seen;
    // A stream the page keeps keeps its regions.
    const bool kept = std::ranges::none_of(one.events, [](const std::string& event) { return event.starts_with("remove "); });
    if (kept && !run.lines.empty() && run.lines[0].contains("reader_info")) {
      const auto files = region_files(run.lines[0]["reader_info"].get<std::string>());
      ASSERT_EQ(files.size(), 2u);
      EXPECT_TRUE(fs::exists(files[0]) && fs::exists(files[1])) << files[0] << " " << files[1];
    }
    if (one.args.front() == "random-picture" && !run.lines.empty()) {
      const auto picture = run.lines[0].value("value", "");
      EXPECT_THAT(picture, ::testing::HasSubstr(picture_base::kBase + "/picture-")) << picture;
      EXPECT_THAT(picture, ::testing::HasSubstr("image_remote_field_data")) << picture;
      EXPECT_THAT(picture, ::testing::HasSubstr("retry_count: 4")) << picture;
    }
  }
}

// The camera with its rotation task: the simulator holds the camera (its standard input a FIFO)
// until the fake plugin has seen two orientations, then stops it.
TEST_F(PageServiceEndToEnd, TheRotationTaskSendsOrientationsUntilTheCameraStops) {
  const std::string input = m_folder + "/sim-input";
  const std::string output = m_folder + "/sim-output.txt";
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  // Held open for reading and writing, so that the simulator's open does not wait for a writer.
  const int writer = ::open(input.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const auto send = [writer](const std::string& text) {
    return ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  const pid_t sim = spawn_with_files(bin_directory() + "/render-page-sim", {"zizud-rotation", "1", "id-7"}, input, output);
  ASSERT_GT(sim, 0);
  EXPECT_TRUE(send(report()));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (count_of(trace(), "orientation ") < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(send("\nstop\n"));
  ::close(writer);
  int status = -1;
  ::waitpid(sim, &status, 0);
  EXPECT_EQ(status, 0) << read_text(output);
  const std::string id = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1";
  EXPECT_THAT(events(SimRun{status, sim_lines(output)}), ElementsAre("alloc " + id, "holding ", "remove " + id, "result ok"));
  // The orientations follow the join and reach the plugin for camera one until the stop: at most
  // the one already under way when the stop came follows its 24.
  const std::string zizud = "process_to_zizud_request";
  const std::string seen = trace();
  EXPECT_EQ(first_missing_in_order(seen, {zizud + " 13\n", zizud + " 20\n", zizud + " 27\n", zizud + " 17\n", zizud + " 37\n",
                                          "orientation ", zizud + " 37\n", "orientation ", zizud + " 24\n", zizud + " 25\n"}),
            "")
      << seen;
  const auto stop = seen.find(zizud + " 24\n");
  ASSERT_NE(stop, std::string::npos) << seen;
  EXPECT_GE(count_of(seen.substr(0, stop), "orientation "), 2u) << seen;
  EXPECT_LE(count_of(seen, "orientation ", stop), 1u) << seen;
  for (auto at = seen.find("orientation "); at != std::string::npos; at = seen.find("orientation ", at + 1)) {
    const std::string line = seen.substr(at, seen.find('\n', at) - at);
    EXPECT_THAT(line, ::testing::HasSubstr("video_source_type_field: VIDEO_SOURCE_CAMERA_PRIMARY")) << line;
    EXPECT_THAT(line, ::testing::ContainsRegex("VIDEO_ORIENTATION_(0|90|180|270)( |$)")) << line;
  }
}

}  // namespace

namespace {

class PageServiceWithFaceEffects : public PageServiceEndToEnd {
 protected:
  PageServiceWithFaceEffects() { m_face_effects = true; }
};

// The engine calls the stand-in engine journaled, one JSON object a line.
std::vector<nlohmann::json> journal_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

TEST_F(PageServiceWithFaceEffects, TheBFaceSetUpReachesThePluginAndStoresItsPointer) {
  const auto run = run_sim({"b-face-init"}, report());
  ASSERT_EQ(run.status, 0) << report();
  EXPECT_THAT(events(run), ElementsAre("face_byte_pointer ", "result ok"));
  EXPECT_GT(run.lines[0]["value"].get<std::uint64_t>(), 0u);
  // 11 made the engine (with its log, as the page's byte asks), 12 initialised it on the
  // service's GL thread.
  std::vector<std::string> calls;
  for (const auto& line : journal_lines(journal_path())) {
    ASSERT_FALSE(line.is_discarded());
    if (line["result"] == 0) calls.push_back(line["fn"].get<std::string>());
  }
  EXPECT_THAT(calls, ::testing::IsSupersetOf({"bef_effect_ai_create", "bef_effect_ai_set_log_to_local_func",
                                              "bef_effect_ai_set_render_api", "bef_effect_ai_init"}));
  const auto position = [&calls](const char* name) { return std::ranges::find(calls, name) - calls.begin(); };
  EXPECT_LT(position("bef_effect_ai_create"), position("bef_effect_ai_init"));
}

}  // namespace

namespace {

// The engine calls of `name` that succeeded, in order.
std::vector<nlohmann::json> successful_calls(const std::vector<nlohmann::json>& journal, const std::string& name) {
  std::vector<nlohmann::json> calls;
  for (const auto& line : journal) {
    if (!line.is_discarded() && line["fn"] == name && line["result"] == 0) calls.push_back(line);
  }
  return calls;
}

TEST_F(PageServiceWithFaceEffects, TheBeautyEntryPointsSetTheEngineNodesOnTheCameraStream) {
  const auto run = run_sim({R"(--beauty={"smooth":0.5,"Internal_Deform_Eye":0.25})", "b-face-beauty", "beauty_face"}, report());
  ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines.back().dump());
  const std::string id = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1";
  EXPECT_THAT(events(run), ElementsAre("face_byte_pointer ", "alloc " + id, "beauty_nodes_added ", "beauty_changed ", "nodes_closed ",
                                       "remove " + id, "result ok"));
  // The engine got the switched-on nodes, then the beauty cell's values on their nodes, then the
  // nodes without the closed one (the values of the others applied again).
  const auto journal = journal_lines(journal_path());
  const auto node_sets = successful_calls(journal, "bef_effect_ai_composer_set_nodes");
  ASSERT_EQ(node_sets.size(), 2u);
  const auto paths_of = [](const nlohmann::json& call) {
    std::vector<std::string> names;
    for (const auto& path : call["args"]["paths"]) names.push_back(fs::path(path.get<std::string>()).filename().string());
    return names;
  };
  EXPECT_THAT(paths_of(node_sets[0]), ElementsAre("beauty_Android_lite", "reshape_lite", "color", "light", "contrast"));
  EXPECT_THAT(paths_of(node_sets[1]), ElementsAre("reshape_lite", "color", "light", "contrast"));
  std::vector<std::string> updates;
  for (const auto& call : successful_calls(journal, "bef_effect_ai_composer_update_node")) {
    updates.push_back(fs::path(call["args"]["path"].get<std::string>()).filename().string() + " " +
                      call["args"]["key"].get<std::string>() + " " + std::to_string(call["args"]["value"].get<double>()));
  }
  EXPECT_THAT(updates, ElementsAre("beauty_Android_lite smooth 0.500000", "reshape_lite Internal_Deform_Eye 0.250000",
                                   "reshape_lite Internal_Deform_Eye 0.250000"));
  const auto position = [&journal](const nlohmann::json& call) { return std::ranges::find(journal, call) - journal.begin(); };
  const auto first_update = std::ranges::find_if(journal, [](const auto& line) { return line["fn"] == "bef_effect_ai_composer_update_node"; });
  EXPECT_LT(position(node_sets[0]), first_update - journal.begin());
  EXPECT_LT(first_update - journal.begin(), position(node_sets[1]));
  // 14 let the face effect process camera one's stream on the Zizud engine, before the stop.
  const std::string zizud = "plugin_c_zizud_live_11_process_to_zizud_request";
  EXPECT_EQ(first_missing_in_order(trace(), {zizud + " 13\n", zizud + " 20\n", zizud + " 27\n", zizud + " 17\n",
                                             "plugin_c_zizud_live_22_allow_process_video_buffer 5A025001", zizud + " 24\n",
                                             zizud + " 25\n"}),
            "")
      << trace();
}

}  // namespace

namespace {

const std::string zizud_request = "plugin_c_zizud_live_11_process_to_zizud_request";
constexpr auto script_limit = 60s;

std::string request_line(int command) { return zizud_request + " " + std::to_string(command) + "\n"; }

// Where the `nth` (from 1) `text` begins in `seen`; npos when there are fewer.
std::size_t nth_position(const std::string& seen, const std::string& text, int nth) {
  std::size_t at = std::string::npos;
  for (int found = 0; found < nth; ++found) {
    at = seen.find(text, at == std::string::npos ? 0 : at + text.size());
    if (at == std::string::npos) return at;
  }
  return at;
}

template <typename Condition>
bool wait_until(Condition condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A FIFO this side keeps open for reading and writing, so that no open waits for the other side.
class HeldFifo {
 public:
  explicit HeldFifo(std::string path) : m_path(std::move(path)) {
    if (::mkfifo(m_path.c_str(), 0600) == 0) m_descriptor = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
  }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;
  ~HeldFifo() { close(); }
  [[nodiscard]] bool open() const { return m_descriptor >= 0; }
  [[nodiscard]] const std::string& path() const { return m_path; }
  [[nodiscard]] bool send(const std::string& text) const {
    return m_descriptor >= 0 && ::write(m_descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close() {
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = -1;
  }

 private:
  std::string m_path;
  int m_descriptor = -1;
};

// render-page-sim's zizud-script run with its standard input on a FIFO: steps are sent as they
// come, and the lines it writes are waited for.
class ScriptedSim {
 public:
  ScriptedSim(const std::string& folder, int camera)
      : m_input(folder + "/script-input"), m_output(folder + "/script-output.txt") {
    if (m_input.open()) {
      m_pid = spawn_with_files(bin_directory() + "/render-page-sim", {"zizud-script", std::to_string(camera), "id-7"},
                               m_input.path(), m_output);
    }
  }
  ScriptedSim(const ScriptedSim&) = delete;
  ScriptedSim& operator=(const ScriptedSim&) = delete;
  ~ScriptedSim() { (void)finish(); }

  [[nodiscard]] bool started() const { return m_pid > 0; }
  [[nodiscard]] bool send(const std::string& text) const { return m_input.send(text); }
  [[nodiscard]] std::vector<nlohmann::json> lines() const { return sim_lines(m_output); }
  [[nodiscard]] std::string last() const {
    const auto all = lines();
    return all.empty() ? "no line" : all.back().dump();
  }
  // The `nth` (from 1) line of the event (and id, when given), waited for.
  std::optional<nlohmann::json> wait_for(const std::string& event, const std::string& id = "", int nth = 1) const {
    std::optional<nlohmann::json> found;
    (void)wait_until([&] {
      int seen = 0;
      for (const auto& line : lines()) {
        if (line.value("event", "") == event && (id.empty() || line.value("id", "") == id) && ++seen == nth) found = line;
      }
      return found.has_value();
    }, script_limit);
    return found;
  }
  // The end of the input ends the script: its exit status.
  int finish() {
    m_input.close();
    if (m_pid > 0) ::waitpid(m_pid, &m_status, 0);
    m_pid = -1;
    return m_status;
  }
  // How many elements the host made and removed, and the reader info of the last made.
  struct Elements {
    int made = 0;
    int removed = 0;
    std::string last_reader;
  };
  [[nodiscard]] Elements elements() const {
    Elements elements;
    for (const auto& line : lines()) {
      if (line.value("event", "") == "alloc") ++elements.made, elements.last_reader = line.value("reader_info", "");
      if (line.value("event", "") == "remove") ++elements.removed;
    }
    return elements;
  }

 private:
  HeldFifo m_input;
  std::string m_output;
  pid_t m_pid = -1;
  int m_status = -1;
};

std::string error_text(const std::optional<nlohmann::json>& line) {
  return line && line->value("outcome", "") == "error" ? line->value("text", "") : "";
}

bool ok(const std::optional<nlohmann::json>& line) { return line && line->value("outcome", "") == "ok"; }

bool regions_exist(const std::string& reader_hex) {
  const auto files = region_files(reader_hex);
  return files.size() == 2 && std::ranges::all_of(files, [](const fs::path& file) { return fs::exists(file); });
}

bool regions_gone(const std::string& reader_hex) {
  const auto files = region_files(reader_hex);
  return files.size() == 2 && wait_until([&files] {
    return std::ranges::none_of(files, [](const fs::path& file) { return fs::exists(file); });
  }, script_limit);
}

std::string stopped_meanwhile(int camera) { return "camera " + std::to_string(camera) + " start ended: stopped or left meanwhile"; }

// A camera's start whose request (its `occurrence`-th in the service) the fake Zizud plugin
// holds until this side lets it go.
struct HoldPoint {
  int command = 0;
  int occurrence = 1;
};

class PageServiceHeldStart : public PageServiceEndToEnd {
 protected:
  std::vector<std::string> extra_environment() override {
    if (m_hold_point.command == 0) return {};
    m_hold = std::make_unique<HeldFifo>(m_folder + "/hold");
    EXPECT_TRUE(m_hold->open());
    return {"FAKE_PLUGIN_HOLD_AT=" + request_line(m_hold_point.command).substr(0, request_line(m_hold_point.command).size() - 1),
            "FAKE_PLUGIN_HOLD_OCCURRENCE=" + std::to_string(m_hold_point.occurrence), "FAKE_PLUGIN_HOLD_FIFO=" + m_hold->path()};
  }
  [[nodiscard]] bool held_request_arrived() const {
    return wait_until([this] { return nth_position(trace(), request_line(m_hold_point.command), m_hold_point.occurrence) != std::string::npos; },
                      script_limit);
  }
  [[nodiscard]] bool release() const { return m_hold && m_hold->send("go\n"); }
  // The service's report line alone, for a script whose later lines are its steps.
  [[nodiscard]] std::string report_line() const {
    const std::string all = report();
    const auto at = all.find("service launched: [launch-parameter]");
    if (at == std::string::npos) return "";
    const auto begin = all.rfind('\n', at);
    const auto from = begin == std::string::npos ? 0 : begin + 1;
    return all.substr(from, all.find('\n', at) - from);
  }

  HoldPoint m_hold_point;
  std::unique_ptr<HeldFifo> m_hold;
};

}  // namespace

namespace {

// Start A of a camera held at one of its requests, the camera stopped or left, and start B of it
// at once: A's take-back comes before B's first request, so B keeps all it makes.
struct TogglingCase {
  int camera;
  int held;
  std::string ending;
};

void PrintTo(const TogglingCase& c, std::ostream* out) {
  *out << "camera " << c.camera << " held at " << c.held << ", " << c.ending;
}

std::string toggling_name(const ::testing::TestParamInfo<TogglingCase>& info) {
  return "Camera" + std::to_string(info.param.camera) + "HeldAt" + std::to_string(info.param.held) +
         (info.param.ending == "stop" ? "Stop" : "Leave");
}

class PageServiceToggledCamera : public PageServiceHeldStart, public ::testing::WithParamInterface<TogglingCase> {
 protected:
  PageServiceToggledCamera() { m_hold_point = {GetParam().held, 1}; }
};

TEST_P(PageServiceToggledCamera, AStartEndedHalfwayTakesBackNothingOfTheNextStart) {
  const auto& c = GetParam();
  ScriptedSim sim(m_folder, c.camera);
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.send(report_line() + "\nstart a 1\n"));
  ASSERT_TRUE(held_request_arrived()) << trace() << sim.last();
  ASSERT_TRUE(sim.send(c.ending + "\nstart b 1\n"));
  EXPECT_TRUE(ok(sim.wait_for(c.ending))) << sim.last();
  ASSERT_TRUE(sim.wait_for("start", "b"));
  ASSERT_TRUE(release());
  ASSERT_TRUE(sim.send("wait a\nwait b\n"));
  EXPECT_THAT(error_text(sim.wait_for("ended", "a")), ::testing::HasSubstr(stopped_meanwhile(c.camera)));
  EXPECT_TRUE(ok(sim.wait_for("ended", "b"))) << sim.last();

  // From B's engine allocation on, only B's requests: A took back what it made before.
  const auto b_begins = nth_position(trace(), request_line(13), 2);
  ASSERT_NE(b_begins, std::string::npos) << trace();
  ASSERT_TRUE(wait_until([&] { return count_of(trace(), "orientation ", b_begins) >= 2; }, script_limit)) << trace();
  const std::string of_b = trace().substr(b_begins);
  EXPECT_EQ(first_missing_in_order(of_b, {request_line(13), request_line(20), request_line(27), "alloc_shared_memory 0",
                                          "stream start ", request_line(17), request_line(37), "orientation "}),
            "")
      << of_b;
  for (const auto& undone : {request_line(22), request_line(24), request_line(25), std::string("stream stopped "),
                             std::string("remove_shared_memory ")}) {
    EXPECT_EQ(of_b.find(undone), std::string::npos) << undone << "\n" << trace();
  }
  // B's element is the page's one live element, and its stream's regions are there.
  const auto shown = sim.elements();
  EXPECT_EQ(shown.made - shown.removed, 1) << trace();
  EXPECT_TRUE(regions_exist(shown.last_reader));

  // B stopped and left in turn leaves nothing.
  ASSERT_TRUE(sim.send("stop\nleave\n"));
  EXPECT_TRUE(ok(sim.wait_for("leave", "", c.ending == "leave" ? 2 : 1)));
  const std::string after_b = trace().substr(b_begins);
  const auto b_stop = after_b.find(request_line(24));
  EXPECT_EQ(first_missing_in_order(after_b, {request_line(24), request_line(25), "stream stopped ", "remove_shared_memory 0 ",
                                             request_line(22)}),
            "")
      << after_b;
  ASSERT_NE(b_stop, std::string::npos);
  EXPECT_LE(count_of(after_b, "orientation ", b_stop), 1u) << after_b;
  EXPECT_EQ(sim.elements().made, sim.elements().removed);
  EXPECT_TRUE(regions_gone(shown.last_reader));
  EXPECT_EQ(sim.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryHeldRequest, PageServiceToggledCamera,
                         ::testing::Values(TogglingCase{1, 20, "stop"}, TogglingCase{1, 27, "leave"}, TogglingCase{1, 17, "stop"},
                                           TogglingCase{1, 17, "leave"}, TogglingCase{2, 20, "leave"}, TogglingCase{2, 27, "stop"},
                                           TogglingCase{2, 17, "stop"}, TogglingCase{2, 20, "stop"}),
                         toggling_name);

// A stop or leave while the engine's allocation (13) waits: on the page's first start (no engine
// stored yet) it succeeds without a request; on a later one it sends its requests with the
// stored engine. Either way the start then ends with its error, having made nothing, and the
// engine it was answered stays stored: a stop after it sends 24 and 25.
struct AllocationCase {
  int camera;
  bool first_start;
  std::string ending;
};

void PrintTo(const AllocationCase& c, std::ostream* out) {
  *out << "camera " << c.camera << (c.first_start ? ", first start, " : ", later start, ") << c.ending;
}

std::string allocation_name(const ::testing::TestParamInfo<AllocationCase>& info) {
  return "Camera" + std::to_string(info.param.camera) + (info.param.first_start ? "FirstStart" : "LaterStart") +
         (info.param.ending == "stop" ? "Stop" : "Leave");
}

class PageServiceHeldAllocation : public PageServiceHeldStart, public ::testing::WithParamInterface<AllocationCase> {
 protected:
  PageServiceHeldAllocation() { m_hold_point = {13, GetParam().first_start ? 1 : 2}; }
};

TEST_P(PageServiceHeldAllocation, AStopDuringTheEnginesAllocationEndsTheStart) {
  const auto& c = GetParam();
  ScriptedSim sim(m_folder, c.camera);
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.send(report_line() + "\n"));
  int stops = 0;
  if (!c.first_start) {
    ASSERT_TRUE(sim.send("start earlier 0\nwait earlier\nstop\n"));
    ++stops;
    ASSERT_TRUE(ok(sim.wait_for("ended", "earlier"))) << sim.last();
    ASSERT_TRUE(ok(sim.wait_for("stop", "", stops)));
  }
  const std::size_t before = trace().size();
  ASSERT_TRUE(sim.send("start a 0\n"));
  ASSERT_TRUE(held_request_arrived()) << trace() << sim.last();
  ASSERT_TRUE(sim.send(c.ending + "\n"));
  if (c.ending == "stop") ++stops;
  const auto ended = sim.wait_for(c.ending, "", c.ending == "stop" ? stops : 1);
  EXPECT_TRUE(ok(ended)) << (ended ? ended->dump() : "no line");
  ASSERT_TRUE(release());
  ASSERT_TRUE(sim.send("wait a\n"));
  EXPECT_THAT(error_text(sim.wait_for("ended", "a")), ::testing::HasSubstr(stopped_meanwhile(c.camera)));
  // The start made nothing; on the first start the ending sent nothing either.
  const std::string of_a = trace().substr(before);
  for (const auto& made : {request_line(20), request_line(27), request_line(17), std::string("stream start ")}) {
    EXPECT_EQ(of_a.find(made), std::string::npos) << made << "\n" << of_a;
  }
  if (c.first_start) {
    for (const auto& ending : {request_line(22), request_line(24), request_line(25)}) {
      EXPECT_EQ(of_a.find(ending), std::string::npos) << ending << "\n" << of_a;
    }
  }
  EXPECT_EQ(sim.elements().made, sim.elements().removed);
  // The engine's answer is the page's: a stop now sends its requests with it.
  const std::size_t before_last_stop = trace().size();
  ASSERT_TRUE(sim.send("stop\n"));
  EXPECT_TRUE(ok(sim.wait_for("stop", "", stops + 1)));
  EXPECT_EQ(first_missing_in_order(trace().substr(before_last_stop), {request_line(24), request_line(25)}), "") << trace();
  EXPECT_EQ(sim.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(FirstAndLaterStarts, PageServiceHeldAllocation,
                         ::testing::Values(AllocationCase{1, true, "stop"}, AllocationCase{1, true, "leave"},
                                           AllocationCase{2, true, "stop"}, AllocationCase{2, true, "leave"},
                                           AllocationCase{1, false, "stop"}, AllocationCase{1, false, "leave"},
                                           AllocationCase{2, false, "stop"}, AllocationCase{2, false, "leave"}),
                         allocation_name);

// A stop or leave sent right after the start, nothing held: the simulator's lines show the start
// called before the ending; the ending succeeds and the start ends with its error.
class PageServiceQuickEnding : public PageServiceHeldStart, public ::testing::WithParamInterface<std::string> {};

TEST_P(PageServiceQuickEnding, AnEndingRightAfterTheStartEndsIt) {
  ScriptedSim sim(m_folder, 1);
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.send(report_line() + "\nstart a 1\n" + GetParam() + "\nwait a\n"));
  EXPECT_THAT(error_text(sim.wait_for("ended", "a")), ::testing::HasSubstr(stopped_meanwhile(1)));
  EXPECT_EQ(sim.finish(), 0);
  std::vector<std::string> steps;
  for (const auto& line : sim.lines()) {
    if (line.contains("event")) steps.push_back(line["event"].get<std::string>() + " " + line.value("outcome", line.value("id", "")));
  }
  EXPECT_THAT(steps, ElementsAre("start a", GetParam() + " ok", "ended error"));
  const std::string seen = trace();
  for (const auto& made : {request_line(20), request_line(27), request_line(17), std::string("stream start ")}) {
    EXPECT_EQ(seen.find(made), std::string::npos) << made << "\n" << seen;
  }
}

INSTANTIATE_TEST_SUITE_P(StopAndLeave, PageServiceQuickEnding, ::testing::Values("stop", "leave"));

}  // namespace
