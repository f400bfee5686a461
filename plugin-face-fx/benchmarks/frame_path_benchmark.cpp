// The face-effect frame path (entry 80 of the plugin as the service hosts it, stand-in engine in
// identity mode) beside the same work without the plugin: a main-thread job that uploads the
// frame, has the stand-in copy it on the GPU and reads it back; and beside a memcpy of the frame.
// This program's main thread runs the command loop; the benchmarks run on a second thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "bef_effect_ai_api.h"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "event-msvc-loop/command_main_loop.hpp"
#include "event-msvc-loop/event_manager_loop.hpp"
#include "event-msvc-loop/plugin_loop_event.hpp"
#include "face_fx_bridge/face_fx_manager.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"
#include "nimbo_test/temporary_data_root.hpp"
#include "plugin-register/register_b_face_plugin.hpp"

namespace {

using namespace face_fx_bridge;
using nimbo_shared_frog::nimbo_frog_native::face_system::FaceChannelDataRequestBasicCommonRequest;
using nimbo_shared_frog::nimbo_frog_native::face_system::FaceChannelDataRequestCommonRequest;
using nimbo_shared_frog::nimbo_frog_native::face_system::ThreadCommandSender;

// The same ident goes into the enable command and into the frame call. The plugin compares the two
// by their protobuf text, so a field set on one side and not on the other would turn the frames
// away.
ProtoSharedMemoryIdent camera() {
  ProtoSharedMemoryIdent ident;
  ident.mutable_zizud_data_memory_info()->set_zizud_device_field(ProtoSharedMemoryIdent::ZizudCameraOne);
  return ident;
}

// Runs `work` on the main thread as a Basic job and waits for its code.
std::int32_t on_main_thread(const std::function<std::int32_t()>& work) {
  // The caller must be on another thread: it blocks below until the command loop has run the job,
  // so a call from the main thread would wait for itself.
  auto sender = ThreadCommandSender::from_handle(event_msvc_loop::CommandMainLoop::vorn_main_sender_ptr);
  if (!sender) return -1;
  // The closure holds its own copy of `work`, but what `work` captured by reference stays on the
  // caller's stack. That holds up because the caller does not return before the answer arrives.
  auto receiver = sender->send_command(FaceChannelDataRequestBasicCommonRequest(
      FaceChannelDataRequestCommonRequest::from_struct_closure(nullptr, [work](void*) { return work(); })));
  if (!receiver) return -1;
  auto result = std::move(*receiver).block_receive();
  // A job that ends without a code reads as -1, like a failed send, so callers need just one test
  // against 0.
  return result ? *result : -1;
}

// The entry's return code is dropped; a failed command shows up as a response without its success
// member, which is what the callers test.
Response command(const std::function<void(Request&)>& fill) {
  Request request;
  fill(request);
  Response response;
  (void)plugin_r_face_fx_20_0_process_to_face_fx_request(&request, &response);
  return response;
}

// A manager with its engine initialised and the camera stream enabled.
bool prepare_plugin() {
  // Reading through a response that carries a failure gives protobuf's default of 0, so the test
  // for 0 below covers a failed create.
  const auto created = command([](Request& r) { r.mutable_a_create_pointer_11_request(); });
  const std::uint64_t pointer = created.a_create_pointer_11_response().success_face_byte_native_11_response().face_byte_pointer();
  if (pointer == 0) return false;
  // Initialisation has to follow create, whose handle it needs, and precede the frames, because it
  // makes the engine's textures.
  const auto init = command([&](Request& r) { r.mutable_a_initialization_12_request()->set_face_byte_pointer(pointer); });
  if (!init.a_initialization_12_response().has_success_face_byte_native_12_response()) return false;
  const auto enabled = command([&](Request& r) {
    auto& request = *r.mutable_a_enable_face_fx_14_request();
    request.set_face_byte_pointer(pointer);
    // Setting this member selects the zizud branch of command 14; with neither engine pointer set
    // the command would answer with an error.
    request.mutable_enabled_engine_pointer_info()->set_engine_pointer_zizud(1);
    *request.mutable_enabled_engine_pointer_info()->mutable_enabled_ident() = camera();
  });
  return enabled.a_enable_face_fx_14_response().has_success_face_byte_native_14_response();
}

std::vector<std::uint8_t> frame_of(std::size_t width, std::size_t height) {
  // Four bytes a pixel: 640 x 360 gives 921,600 bytes.
  std::vector<std::uint8_t> frame(width * height * 4);
  // The cast keeps the low eight bits, so byte 20 holds 260 - 256 = 4. The varied content avoids a
  // flat frame.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  return frame;
}

// Timed from the calling thread, so a measurement includes the hand-over to the main thread and
// the wait for the job, not just the GL work.
void BM_FaceFxFramePath(benchmark::State& state) {
  const auto width = static_cast<std::size_t>(state.range(0));
  const auto height = static_cast<std::size_t>(state.range(1));
  auto source = frame_of(width, height);
  std::vector<std::uint8_t> result(source.size());
  const auto ident = camera();
  for (auto _ : state) {
    // The first frame of a new size also pays for the plugin's resize and its extra upload, inside
    // the timed loop.
    if (plugin_r_face_fx_80_process_video_data(&ident, source.data(), result.data(), width, height) != 0) {
      state.SkipWithError("frame not processed");
      break;
    }
    benchmark::DoNotOptimize(result.data());
  }
  // Bytes of one frame times the frames run: 100 iterations at 640 x 360 report 92,160,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// The same GL work on the main thread without the plugin: upload, the stand-in's GPU copy, read-back.
void BM_UploadCopyReadBack(benchmark::State& state) {
  const auto width = static_cast<std::size_t>(state.range(0));
  const auto height = static_cast<std::size_t>(state.range(1));
  auto source = frame_of(width, height);
  std::vector<std::uint8_t> result(source.size());
  bef_effect_handle_t engine = nullptr;
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  // Set-up runs as one main-thread job, like the frames later, so the engine and both textures are
  // made on the thread that uses them.
  const std::int32_t ready = on_main_thread([&] {
    // Resolves to the model file beside the executable, the same relative path that the plugin's
    // manager builds from its own directory.
    const std::string model =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/b-face-resource/ModelResource.bundle";
    if (bef_effect_ai_create(&engine) != 0 || bef_effect_ai_init(engine, 1, 1, model.c_str(), "") != 0) return -1;
    if (plugin_m_event_loop_30_get_texture_id(&src) != 0 || plugin_m_event_loop_30_get_texture_id(&dst) != 0) return -1;
    if (bef_effect_ai_set_width_height(engine, static_cast<int>(width), static_cast<int>(height)) != 0) return -1;
    // Uploading once to the output texture gives it the frame's size before the engine draws into
    // it, as the plugin does after a resize.
    return plugin_m_event_loop_31_image_to_texture(source.data(), width, height, dst);
  });
  if (ready != 0) {
    state.SkipWithError("reference set-up failed");
    return;
  }
  for (auto _ : state) {
    // One job per frame keeps the number of thread hand-overs equal to the plugin's, so the
    // difference between the two benchmarks is the plugin's own share.
    const std::int32_t done = on_main_thread([&] {
      if (plugin_m_event_loop_31_image_to_texture(source.data(), width, height, src) != 0) return -1;
      if (bef_effect_ai_process_texture(engine, src, dst, 0.0) != 0) return -1;
      return plugin_m_event_loop_32_texture_to_image(dst, result.data(), width, height);
    });
    if (done != 0) {
      state.SkipWithError("reference frame failed");
      break;
    }
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_FrameMemcpy(benchmark::State& state) {
  const auto source = frame_of(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::vector<std::uint8_t> result(source.size());
  for (auto _ : state) {
    std::memcpy(result.data(), source.data(), source.size());
    // Makes the compiler treat the copied bytes as observed; otherwise it could drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void frame_sizes(benchmark::internal::Benchmark* benchmark) {
  // Wall time is needed because the work happens on the main thread, while the benchmark thread
  // mostly waits and would show little CPU time.
  benchmark->Args({640, 360})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();
}
BENCHMARK(BM_FaceFxFramePath)->Apply(frame_sizes);
BENCHMARK(BM_UploadCopyReadBack)->Apply(frame_sizes);
BENCHMARK(BM_FrameMemcpy)->Apply(frame_sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const nimbo_test::TemporaryDataRoot data_root("face-fx-benchmark", true);
  // Fills the sender handle as well as the loop pointer, so it has to finish before the second
  // thread starts sending jobs.
  event_msvc_loop::CommandMainLoop::vorn_main_loop_pointer =
      command_main_loop_10_manager_alloc(&event_msvc_loop::CommandMainLoop::vorn_main_sender_ptr);
  // Stays 1 unless registration and preparation both succeed, so a failed set-up gives a failing
  // exit code.
  int result = 1;
  std::thread runs([&result] {
    business::window_option::face_version_config::FaceVersionConfig config;
    config.mutable_face_b_field_data();
    (void)event_msvc_loop::EventManagerLoop::init_basic_window(&config);
    if (just_register_plugin_b_face_native() == 0 && prepare_plugin()) {
      benchmark::RunSpecifiedBenchmarks();
      result = 0;
    }
    // Requested on the failure path too; without it the command loop on the main thread would keep
    // running and the join below would not be reached.
    crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop::request();
  });
  (void)event_msvc_loop::CommandMainLoop::loop_render_with_face();
  // Joining before `result` is read orders the other thread's write ahead of the return.
  runs.join();
  benchmark::Shutdown();
  return result;
}
