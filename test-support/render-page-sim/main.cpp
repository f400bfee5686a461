// render-page-sim <sequence> [arguments]: reads standard input until the service's report line
// "service launched: [launch-parameter]…[/launch-parameter]", stores the report in a new page
// state, fills the cells with the recording page host, registers the page's receivers and runs
// the sequence. Every host call and the outcome are written as JSON lines on standard output;
// the exit status is 0 on success. The sequences and their arguments are in `sequences` below.
//
// With --painter[=PATH] before the sequence, every element is a real painter instance (the
// module beside this program unless PATH names one) in the test Vezudu host, shown in a view of
// --view=WxH (64x48); the camera sequence then writes the element's first four different
// painted surfaces as "painted" lines before the stop, and a "destroyed" line once the stop has
// destroyed the instance; a "created" line gives each instance's arguments as the module got them.
// --beauty=JSON is the text the host's beauty cell answers ("{}" unless given). The picture
// sequences (u-face-render, random-picture) need NIMBO_PAGE_PICTURE_BASE (see the README).

#include <unistd.h>

#include <cerrno>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/change_node_path/change_node_path.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_b_native_request/trait_to_face_b_native_request_sender_basic.hpp"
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
namespace extra = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra;
using namespace std::chrono_literals;

// Against hangs only: a painter paints many times a second.
constexpr auto painter_limit = 30s;
constexpr std::size_t painted_frames = 4;

struct Options {
  std::optional<std::string> painter_module;
  PP_Size view{64, 48};
  std::string beauty = "{}";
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
    } else if (option.starts_with("--beauty=")) {
      options.beauty = std::string(option.substr(9));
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

// What a sequence works with.
struct Page {
  const AutonomyRenderLogic& logic;
  const RenderParameterWasm& page;
  PainterElements* painter;
  [[nodiscard]] std::uint8_t shared_memory() const { return page.using_shared_memory() ? 1 : 0; }
};

template <typename Awaitable>
auto run(Awaitable awaitable) {
  return ConstRunTimeNative::block_on_future(std::move(awaitable));
}

// A camera number for the page (which refuses all but 1 and 2 itself); 0, the screen, has a
// sequence of its own.
CrateResult<std::uint8_t> camera_of(const std::string& text) {
  std::uint8_t camera = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), camera);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || camera == 0) {
    return located_error("camera must be a number from 1 to 255: " + text);
  }
  return camera;
}

Ident::ZizudDeviceSharedProtoEnum kind_of(std::uint8_t camera) { return camera == 1 ? Ident::ZizudCameraOne : Ident::ZizudCameraTwo; }

// Stops camera `camera` (24, the element removed, 25); with the painter, waits for its instance's end.
CrateVoid stop_camera(const Page& on, std::uint8_t camera) {
  auto stopped = run(on.page.stop_zizud_camera_capture_by_camera_index(camera, kind_of(camera)));
  if (!stopped || on.painter == nullptr) return stopped;
  const auto id = zizud_element_id(kind_of(camera));
  if (!id) return std::unexpected(id.error());
  return show_destroyed(*on.painter, *id);
}

// Until the line "stop" (or the end) on standard input.
void hold() {
  print_line({{"event", "holding"}});
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stop") break;
  }
}

// zizud-camera <1|2> <device id>: the Zizud engine and the camera (its painted frames with the
// painter), then a stop.
CrateVoid zizud_camera(const Page& on, const std::vector<std::string>& args) {
  const auto camera = camera_of(args[0]);
  if (!camera) return std::unexpected(camera.error());
  auto started = run(on.logic.shared_zizud_render_logic(*camera, on.shared_memory(), 0, args[1]));
  if (!started) return started;
  if (on.painter != nullptr) {
    const auto id = zizud_element_id(kind_of(*camera));
    if (!id) return std::unexpected(id.error());
    if (auto painted = show_painted(*on.painter, *id); !painted) return painted;
  }
  return stop_camera(on, *camera);
}

// zizud-rotation <1|2> <device id>: the camera with its rotation task, held until "stop" on
// standard input, then stopped.
CrateVoid zizud_rotation(const Page& on, const std::vector<std::string>& args) {
  const auto camera = camera_of(args[0]);
  if (!camera) return std::unexpected(camera.error());
  auto started = run(on.logic.shared_zizud_render_logic(*camera, on.shared_memory(), 1, args[1]));
  if (!started) return started;
  hold();
  return stop_camera(on, *camera);
}

// The outcome of a step as the fields of its line.
nlohmann::ordered_json outcome_fields(nlohmann::ordered_json line, const CrateVoid& outcome) {
  line["outcome"] = outcome ? "ok" : "error";
  if (!outcome) line["text"] = outcome.error().to_string();
  return line;
}

// zizud-script <1|2> <device id>: the camera's starts, stops and leaves as standard input names
// them, one a line: "start <name> <orientation 0|1>" calls the entry point (its switch taken at
// the call) and runs it beside the rest ("start" line); "stop" and "leave" run to their end
// ("stop" / "leave" line with the outcome); "wait <name>" waits for that start ("ended" line
// with its outcome). The end of the input ends the sequence.
CrateVoid zizud_script(const Page& on, const std::vector<std::string>& args) {
  const auto camera = camera_of(args[0]);
  if (!camera) return std::unexpected(camera.error());
  std::map<std::string, std::future<CrateVoid>> starts;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string step;
    std::string name;
    int orientation = 0;
    words >> step >> name >> orientation;
    if (step == "start") {
      auto start = on.logic.shared_zizud_render_logic(*camera, on.shared_memory(), orientation != 0 ? 1 : 0, args[1]);
      print_line({{"event", "start"}, {"id", name}});
      starts[name] = std::async(std::launch::async, [start = std::move(start)]() mutable { return run(std::move(start)); });
    } else if (step == "stop" || step == "leave") {
      const auto ended = step == "stop" ? run(on.page.stop_zizud_camera_capture_by_camera_index(*camera, kind_of(*camera)))
                                        : run(on.page.leave_zizud_user_channel(kind_of(*camera)));
      print_line(outcome_fields({{"event", step}}, ended));
    } else if (step == "wait" && starts.contains(name)) {
      print_line(outcome_fields({{"event", "ended"}, {"id", name}}, starts[name].get()));
      starts.erase(name);
    } else if (!step.empty()) {
      return located_error("unknown step: " + line);
    }
  }
  return {};
}

// zizud-screen: the Zizud engine and the first screen, then its stream removed.
CrateVoid zizud_screen(const Page& on, const std::vector<std::string>&) {
  auto started = run(on.logic.shared_zizud_render_logic(0, on.shared_memory(), 0, ""));
  if (!started) return started;
  return run(on.page.remove_zizud_reader_and_writer_request(extra::into_proto_memory_ident(Ident::ZizudScreenOne)));
}

// tencent-room <instance>: the Tencent engine, the room and the camera stream.
CrateVoid tencent_room(const Page& on, const std::vector<std::string>& args) {
  return run(on.logic.shared_tencent_render_logic(static_cast<std::uint8_t>(std::stoi(args[0])), 1, 1, 0, on.shared_memory()));
}

// tencent-stream <camera|screen> <instance>: the Tencent engine alone, then that stream.
CrateVoid tencent_stream(const Page& on, const std::vector<std::string>& args) {
  if (args[0] != "camera" && args[0] != "screen") return located_error("stream must be camera or screen: " + args[0]);
  const int instance = std::stoi(args[1]);
  auto engine = run(on.logic.shared_tencent_render_logic(static_cast<std::uint8_t>(instance), 0, 0, 0, on.shared_memory()));
  if (!engine) return engine;
  return run(args[0] == "camera" ? on.logic.tencent_shared_camera(instance) : on.logic.tencent_shared_screen(instance));
}

// The face set-up, then the pointer it stored.
CrateVoid face_init(const Page& on, bool b_face) {
  auto initialised = run(b_face ? on.logic.shared_b_face_only_init_render_logic(1) : on.logic.shared_u_face_only_init_render_logic());
  if (!initialised) return initialised;
  auto pointer = run(b_face ? on.page.get_face_b_engine_pointer() : on.page.get_face_u_engine_pointer());
  if (!pointer) return std::unexpected(std::move(pointer.error()));
  print_line({{"event", b_face ? "face_byte_pointer" : "face_manager_pointer"}, {"value", *pointer}});
  return {};
}

// B-face 13 switching on the beauty, shape and palette nodes (the page has no entry point of its
// own for it; the beauty values apply to switched-on nodes only).
CrateVoid add_beauty_nodes(const Page& on) {
  namespace nodes = nimbo_shared_frog::nimbo_frog_both::change_node_path;
  namespace face_b = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_b_native_request;
  auto engine = run(on.page.get_face_b_engine_pointer());
  if (!engine) return std::unexpected(std::move(engine.error()));
  command::to_face_byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeRequest request;
  request.set_face_byte_pointer(*engine);
  for (const auto& make : {nodes::default_message_vec_beauty_face, nodes::default_message_vec_beauty_shape,
                           nodes::default_message_vec_beauty_palette_color, nodes::default_message_vec_beauty_palette_light,
                           nodes::default_message_vec_beauty_palette_contrast}) {
    for (auto& node : make()) *request.mutable_add_node_data_config()->add_node_add_vec() = std::move(node);
  }
  auto added = run(nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter::send_filled(
      on.page, std::move(request), [](auto sent, auto client) { return face_b::send_request(std::move(sent), std::move(client)); }));
  if (!added) return std::unexpected(std::move(added.error()));
  print_line({{"event", "beauty_nodes_added"}});
  return {};
}

// b-face-beauty <node>...: the B-face set-up, Zizud camera one, the beauty nodes switched on,
// the beauty entry point (the --beauty values, then the camera stream), the close entry point on
// the named nodes, then the camera's stop.
CrateVoid b_face_beauty(const Page& on, const std::vector<std::string>& args) {
  auto step = face_init(on, true);
  if (step) step = run(on.logic.shared_zizud_render_logic(1, on.shared_memory(), 0, "id-7"));
  if (step) step = add_beauty_nodes(on);
  if (step) step = run(on.logic.shared_b_face_change_shape_beauty_render_logic());
  if (step) print_line({{"event", "beauty_changed"}});
  if (step) step = run(on.logic.shared_b_face_close_beauty_face_shape_render_logic(args));
  if (step) print_line({{"event", "nodes_closed"}});
  if (!step) return step;
  return stop_camera(on, 1);
}

// u-face-render <white pixel bound> <picture source>: Zizud camera one, the U-face set-up, the
// face processing of camera one, a random picture at the default binding point, then the stop.
CrateVoid u_face_render(const Page& on, const std::vector<std::string>& args) {
  const auto white = static_cast<std::uint8_t>(std::stoi(args[0]));
  const auto source = static_cast<std::uint8_t>(std::stoi(args[1]));
  auto step = run(on.logic.shared_zizud_render_logic(1, on.shared_memory(), 0, "id-7"));
  if (step) step = face_init(on, false);
  if (step) step = run(on.logic.shared_u_face_render_logic(extra::into_proto_memory_ident(Ident::ZizudCameraOne), white));
  if (step) step = run(on.logic.change_random_url_u({}, {}, source));
  if (!step) return step;
  return stop_camera(on, 1);
}

// random-picture <source>: a random placeholder picture as U-face image data (nothing is sent).
CrateVoid random_picture(const Page&, const std::vector<std::string>& args) {
  auto picture = run(AutonomyRenderLogic::change_random_url_request_data(static_cast<std::uint8_t>(std::stoi(args[0]))));
  if (!picture) return std::unexpected(std::move(picture.error()));
  print_line({{"event", "picture"}, {"value", picture->ShortDebugString()}});
  return {};
}

struct Sequence {
  std::string_view name;
  std::size_t argument_count;
  bool more_allowed;
  std::string_view usage;
  CrateVoid (*run)(const Page&, const std::vector<std::string>&);
};

const std::array sequences{
    Sequence{"zizud-camera", 2, false, "zizud-camera <1|2> <device id>", zizud_camera},
    Sequence{"zizud-rotation", 2, false, "zizud-rotation <1|2> <device id>", zizud_rotation},
    Sequence{"zizud-script", 2, false, "zizud-script <1|2> <device id>", zizud_script},
    Sequence{"zizud-screen", 0, false, "zizud-screen", zizud_screen},
    Sequence{"tencent-room", 1, false, "tencent-room <instance>", tencent_room},
    Sequence{"tencent-stream", 2, false, "tencent-stream <camera|screen> <instance>", tencent_stream},
    Sequence{"b-face-init", 0, false, "b-face-init", [](const Page& on, const auto&) { return face_init(on, true); }},
    Sequence{"b-face-beauty", 0, true, "b-face-beauty <node>...", b_face_beauty},
    Sequence{"u-face-init", 0, false, "u-face-init", [](const Page& on, const auto&) { return face_init(on, false); }},
    Sequence{"u-face-render", 2, false, "u-face-render <white pixel bound> <picture source>", u_face_render},
    Sequence{"random-picture", 1, false, "random-picture <source>", random_picture},
};

const Sequence* sequence_of(const std::vector<std::string>& args) {
  for (const auto& sequence : sequences) {
    const std::size_t given = args.size() - 1;
    if (args[0] == sequence.name && (given == sequence.argument_count || (sequence.more_allowed && given > sequence.argument_count))) {
      return &sequence;
    }
  }
  return nullptr;
}

CrateVoid run_sequence(const Page& on, const std::vector<std::string>& args) {
  const Sequence* sequence = sequence_of(args);
  if (sequence == nullptr) return located_error("unknown sequence or arguments: " + args[0]);
  const std::vector<std::string> arguments(args.begin() + 1, args.end());
  try {
    return sequence->run(on, arguments);
  } catch (const std::exception& error) {
    // std::stoi on a bad number.
    return located_error("bad argument of " + args[0] + ": " + error.what());
  }
}

std::string usage() {
  std::string text = "usage: render-page-sim [--painter[=PATH]] [--view=WxH] [--beauty=JSON] <sequence>, one of:\n";
  for (const auto& sequence : sequences) text += "  " + std::string(sequence.usage) + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = options_of(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << usage();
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
  host.set_beauty(options->beauty);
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
  if (outcome) outcome = run_sequence(Page{logic, *page, painter.get()}, options->sequence);
  print_line(outcome ? nlohmann::ordered_json{{"result", "ok"}}
                     : nlohmann::ordered_json{{"result", "error"}, {"text", outcome.error().to_string()}});
  // The runtime's threads and the hub client end with the process.
  std::_Exit(outcome ? 0 : 1);
}
