// render-page-sim <sequence> [arguments]: reads standard input until the service's report line
// "service launched: [launch-parameter]…[/launch-parameter]", stores the report in a new page
// state, fills the cells with the recording page host, registers the page's receivers and runs
// the sequence. Every host call and the outcome are written as JSON lines on standard output;
// the exit status is 0 on success.
//
// Sequences: zizud-camera <camera> <device id> (Zizud engine, camera start, a stop at the end),
// tencent-room <instance> (Tencent engine, room, camera stream), b-face-init, u-face-init.
//
// With --painter[=PATH] before the sequence, every element is a real painter instance (the
// module beside this program unless PATH names one) in the test Vezudu host, shown in a view of
// --view=WxH (64x48); the camera sequence then writes the element's first four different
// painted surfaces as "painted" lines before the stop, and a "destroyed" line once the stop has
// destroyed the instance; a "created" line gives each instance's arguments as the module got them.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "painter_elements.hpp"
#include "support/page_host_stand_in.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic::AutonomyRenderLogic;
using page_host::PageHostStandIn;
using page_host::RenderParameterWasm;
using nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info::element_id_of;
using render_page_sim::PainterElements;
using Ident = business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using namespace std::chrono_literals;

// Against hangs only: a painter paints many times a second.
constexpr auto painter_limit = 30s;
constexpr std::size_t painted_frames = 4;

struct Options {
  std::optional<std::string> painter_module;
  PP_Size view{64, 48};
  std::vector<std::string> sequence;
};

std::string module_beside_program() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / ("libvezudu-link-" NIMBO_TARGET_TRIPLE NIMBO_PLUGIN_SUFFIX)).string();
}

std::optional<PP_Size> size_of(std::string_view text) {
  const auto by = text.find('x');
  if (by == std::string_view::npos) return std::nullopt;
  PP_Size size{};
  const auto width = std::from_chars(text.data(), text.data() + by, size.width);
  const auto height = std::from_chars(text.data() + by + 1, text.data() + text.size(), size.height);
  if (width.ec != std::errc() || width.ptr != text.data() + by || height.ec != std::errc() ||
      height.ptr != text.data() + text.size() || size.width <= 0 || size.height <= 0) {
    return std::nullopt;
  }
  return size;
}

std::optional<Options> options_of(const std::vector<std::string>& args) {
  Options options;
  std::size_t at = 0;
  for (; at < args.size() && args[at].starts_with("--"); ++at) {
    const std::string_view option = args[at];
    if (option == "--painter") {
      options.painter_module = module_beside_program();
    } else if (option.starts_with("--painter=")) {
      options.painter_module = std::string(option.substr(10));
    } else if (const auto view = option.starts_with("--view=") ? size_of(option.substr(7)) : std::nullopt) {
      options.view = *view;
    } else {
      return std::nullopt;
    }
  }
  options.sequence.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
  if (options.sequence.empty()) return std::nullopt;
  return options;
}

// From the page's threads and the painter's loop. The log thread writes its console lines to
// the same descriptor, so a line goes out in one write, never split by a log line.
void print_line(const nlohmann::ordered_json& line) {
  static std::mutex lock;
  const std::string text = line.dump() + "\n";
  const std::lock_guard guard(lock);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

std::optional<std::string> report_line() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find("service launched: [launch-parameter]") != std::string::npos) return line;
  }
  return std::nullopt;
}

CrateResult<std::string> zizud_element_id(Ident::ZizudDeviceSharedProtoEnum kind) {
  Ident ident;
  ident.mutable_zizud_data_memory_info()->set_zizud_device_field(kind);
  return element_id_of(ident);
}

CrateVoid show_painted(PainterElements& painter, const std::string& id) {
  const auto frames = painter.distinct_frames(id, painted_frames, painter_limit);
  for (const auto& frame : frames) {
    print_line({{"event", "painted"}, {"id", id}, {"width", frame.width}, {"height", frame.height},
                {"format", static_cast<int>(frame.format)}, {"pixels", frame.pixels}});
  }
  if (frames.size() < painted_frames) {
    return located_error(id + " painted " + std::to_string(frames.size()) + " different frames");
  }
  return {};
}

CrateVoid show_destroyed(PainterElements& painter, const std::string& id) {
  if (!painter.wait_destroyed(id, painter_limit)) return located_error(id + " was not destroyed");
  print_line({{"event", "destroyed"}, {"id", id}});
  return {};
}

CrateVoid run_sequence(const AutonomyRenderLogic& logic, const RenderParameterWasm& page, const std::vector<std::string>& args,
                       PainterElements* painter) {
  const std::string& name = args.at(0);
  if (name == "zizud-camera" && args.size() == 3) {
    const int camera = std::stoi(args[1]);
    auto started = ConstRunTimeNative::block_on_future(
        logic.shared_zizud_render_logic(static_cast<std::uint8_t>(camera), page.using_shared_memory() ? 1 : 0, 0, args[2]));
    if (!started) return started;
    const auto kind = camera == 1 ? Ident::ZizudCameraOne : Ident::ZizudCameraTwo;
    const auto id = zizud_element_id(kind);
    if (!id) return std::unexpected(id.error());
    if (painter != nullptr) {
      if (auto painted = show_painted(*painter, *id); !painted) return painted;
    }
    auto stopped = ConstRunTimeNative::block_on_future(page.stop_zizud_camera_capture_by_camera_index(camera, kind));
    if (!stopped || painter == nullptr) return stopped;
    return show_destroyed(*painter, *id);
  }
  if (name == "tencent-room" && args.size() == 2) {
    const int instance = std::stoi(args[1]);
    return ConstRunTimeNative::block_on_future(
        logic.shared_tencent_render_logic(static_cast<std::uint8_t>(instance), 1, 1, 0, page.using_shared_memory() ? 1 : 0));
  }
  // b-face-init and u-face-init: the face set-up, then the pointer it stored.
  if ((name == "b-face-init" || name == "u-face-init") && args.size() == 1) {
    const bool b_face = name == "b-face-init";
    auto initialised = ConstRunTimeNative::block_on_future(b_face ? logic.shared_b_face_only_init_render_logic(1)
                                                                  : logic.shared_u_face_only_init_render_logic());
    if (!initialised) return initialised;
    auto pointer = ConstRunTimeNative::block_on_future(b_face ? page.get_face_b_engine_pointer() : page.get_face_u_engine_pointer());
    if (!pointer) return std::unexpected(std::move(pointer.error()));
    print_line({{"event", b_face ? "face_byte_pointer" : "face_manager_pointer"}, {"value", *pointer}});
    return {};
  }
  return located_error("unknown sequence or arguments: " + name);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = options_of(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "usage: render-page-sim [--painter[=PATH]] [--view=WxH] "
                 "zizud-camera <1|2> <device id> | tencent-room <instance> | b-face-init | u-face-init\n";
    return 2;
  }
  const auto line = report_line();
  if (!line) {
    print_line({{"result", "error"}, {"text", "no service report on standard input"}});
    return 1;
  }
  auto report = ServiceParameterResponseExtra::parse_from_console_output(*line);
  if (!report) {
    print_line({{"result", "error"}, {"text", report.error().to_string()}});
    return 1;
  }
  std::unique_ptr<PainterElements> painter;
  if (options->painter_module) {
    auto started = PainterElements::start(*options->painter_module, options->view,
                                          [](const std::string& id, const auto& args, bool accepted) {
                                            print_line({{"event", "created"}, {"id", id}, {"args", args}, {"accepted", accepted}});
                                          });
    if (!started) {
      print_line({{"result", "error"}, {"text", started.error().to_string()}});
      return 1;
    }
    painter = std::move(*started);
  }
  PageHostStandIn host;
  host.on_created = [&painter](const auto& info) {
    print_line({{"event", "alloc"}, {"id", info.m_div_id}, {"micro_sec", info.m_micro_sec}, {"reader_info", info.m_reader_necessary_info}});
    if (painter) painter->create(info);
  };
  host.on_removed = [&painter](const std::string& id) {
    print_line({{"event", "remove"}, {"id", id}});
    if (painter) painter->remove(id);
  };
  auto page = std::make_shared<RenderParameterWasm>();
  host.attach(*page);
  const AutonomyRenderLogic logic(page);
  CrateVoid outcome = ConstRunTimeNative::block_on_future(page->set_service_response(*report));
  if (outcome) outcome = ConstRunTimeNative::block_on_future(logic.register_native_render_received_closure());
  if (outcome) outcome = run_sequence(logic, *page, options->sequence, painter.get());
  print_line(outcome ? nlohmann::ordered_json{{"result", "ok"}}
                     : nlohmann::ordered_json{{"result", "error"}, {"text", outcome.error().to_string()}});
  // The runtime's threads and the hub client end with the process.
  std::_Exit(outcome ? 0 : 1);
}
