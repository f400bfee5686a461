// render-page-sim <sequence> [arguments]: reads standard input until the service's report line
// "service launched: [launch-parameter]…[/launch-parameter]", stores the report in a new page
// state, fills the cells with the recording page host, registers the page's receivers and runs
// the sequence. Every host call and the outcome are written as JSON lines on standard output;
// the exit status is 0 on success.
//
// Sequences: zizud-camera <camera> <device id> (Zizud engine, camera start, a stop at the end),
// tencent-room <instance> (Tencent engine, room, camera stream), b-face-init.

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "support/page_host_stand_in.hpp"

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::autonomy_render_logic::AutonomyRenderLogic;
using page_host::PageHostStandIn;
using page_host::RenderParameterWasm;
using Kind = business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;

void print_line(const nlohmann::ordered_json& line) {
  std::cout << line.dump() << std::endl;
}

std::optional<std::string> report_line() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find("service launched: [launch-parameter]") != std::string::npos) return line;
  }
  return std::nullopt;
}

CrateVoid run_sequence(const AutonomyRenderLogic& logic, const RenderParameterWasm& page, const std::vector<std::string>& args) {
  const std::string& name = args.at(0);
  if (name == "zizud-camera" && args.size() == 3) {
    const int camera = std::stoi(args[1]);
    auto started = ConstRunTimeNative::block_on_future(
        logic.shared_zizud_render_logic(static_cast<std::uint8_t>(camera), page.using_shared_memory() ? 1 : 0, 0, args[2]));
    if (!started) return started;
    const auto kind = camera == 1 ? Kind::ZizudCameraOne : Kind::ZizudCameraTwo;
    return ConstRunTimeNative::block_on_future(page.stop_zizud_camera_capture_by_camera_index(camera, kind));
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
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "usage: render-page-sim zizud-camera <1|2> <device id> | tencent-room <instance> | b-face-init\n";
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
  PageHostStandIn host;
  host.on_created = [](const auto& info) {
    print_line({{"event", "alloc"}, {"id", info.m_div_id}, {"micro_sec", info.m_micro_sec}, {"reader_info", info.m_reader_necessary_info}});
  };
  host.on_removed = [](const std::string& id) { print_line({{"event", "remove"}, {"id", id}}); };
  auto page = std::make_shared<RenderParameterWasm>();
  host.attach(*page);
  const AutonomyRenderLogic logic(page);
  CrateVoid outcome = ConstRunTimeNative::block_on_future(page->set_service_response(*report));
  if (outcome) outcome = ConstRunTimeNative::block_on_future(logic.register_native_render_received_closure());
  if (outcome) outcome = run_sequence(logic, *page, args);
  print_line(outcome ? nlohmann::ordered_json{{"result", "ok"}}
                     : nlohmann::ordered_json{{"result", "error"}, {"text", outcome.error().to_string()}});
  std::cout.flush();
  // The runtime's threads and the hub client end with the process.
  std::_Exit(outcome ? 0 : 1);
}
