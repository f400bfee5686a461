// vezudu-test-host: runs a Vezudu module's instances from a script given on the command line and
// writes every event as one JSON line.
//
//   vezudu-test-host --instance=id=a,micro_sec=999,reader_info=<hex> --view=0:640x360@0
//                    --destroy=0@300 --run-ms=500 --png=0:/tmp/last.png --image-stride-pad=64
//
// --instance=N=V,...   a new instance with these arguments in order (a name without "=" has an
//                      empty value); instances are numbered from 0 in option order
// --view=I:WxH[+X+Y][@MS]  a view change for instance I, MS milliseconds after the start (the
//                      times of the script count from the moment every instance is created)
// --destroy=I@MS       destroys instance I; --destroy-after-ms=MS destroys every instance
// --run-ms=MS          how long the loop runs then (1000); the rest are destroyed at the end
// --image-stride-pad=N, --fill-uninit=BYTE, --capture-log, --module=PATH
// --events=PATH       the events go there instead of standard output
// --png=[I:]PATH       the last flushed surface of instance I (0) as PNG at the end

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image.hpp"
#include "vezudu_test_host/test_host.hpp"

namespace {

using namespace std::chrono_literals;
using vezudu_test_host::Event;
using vezudu_test_host::InstanceArguments;
using vezudu_test_host::TestHost;

// One --view option. The index is only checked against the created instances when main schedules
// the step, so script_of accepts views listed before their instance.
struct ViewStep {
  std::size_t index = 0;
  PP_Rect position{};
  std::int64_t at_ms = 0;
};
struct DestroyStep {
  std::size_t index = 0;
  std::int64_t at_ms = 0;
};

// What script_of gathers from the command line. The initial values stand for options that are not
// given, and destroy_all_ms is optional so that an absent option differs from
// --destroy-after-ms=0.
struct Script {
  std::string module_path;
  std::string events_path;
  std::vector<InstanceArguments> instances;
  std::vector<ViewStep> views;
  std::vector<DestroyStep> destroys;
  std::optional<std::int64_t> destroy_all_ms;
  std::int64_t run_ms = 1000;
  // Keyed by instance index, so a second --png for the same instance replaces the first path.
  std::map<std::size_t, std::string> pngs;
  vezudu_test_host::HostOptions options;
};

// Ends the process with status 2, which keeps a bad command line apart from the 1 that main
// returns when the module does not load or a PNG is not written.
[[noreturn]] void usage(std::string_view problem) {
  std::cerr << "vezudu-test-host: " << problem << "\n";
  std::exit(2);
}

// Reads a decimal number, or a hexadecimal one after "0x": "0x1F" gives 31. The whole text must be
// used up, so "12ms" is refused because parsing stops at the "m". Empty text and values beyond 64
// bits are refused too.
std::int64_t number(std::string_view text, std::string_view option) {
  std::int64_t value = 0;
  int base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) usage(std::string("bad number in ") + std::string(option));
  return value;
}

// Splits at commas and then at the first "=" of each piece: "id=a,flag,k=x=y" gives id with "a",
// flag with an empty value and k with "x=y". A value therefore cannot hold a comma. Order and
// repeated names are kept, and one trailing comma adds nothing.
InstanceArguments arguments_of(std::string_view text) {
  InstanceArguments arguments;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    const auto equals = pair.find('=');
    arguments.emplace_back(std::string(pair.substr(0, equals)),
                           equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1)));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return arguments;
}

// "I:WxH[+X+Y][@MS]"
ViewStep view_of(std::string_view text) {
  // The optional parts are cut off from the end, so each search sees only what is left.
  // "0:640x360+10+20@300" gives index 0, then 300 ms, then the place 10, 20, and leaves "640x360".
  // Cutting at "@" has to come before the offset, or Y would be read as "20@300" and refused.
  ViewStep step;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) usage("--view needs I:WxH");
  step.index = static_cast<std::size_t>(number(text.substr(0, colon), "--view"));
  text.remove_prefix(colon + 1);
  if (const auto at = text.find('@'); at != std::string_view::npos) {
    step.at_ms = number(text.substr(at + 1), "--view");
    text = text.substr(0, at);
  }
  std::int64_t x = 0, y = 0;
  // The plus signs are separators and not part of the numbers, so a negative offset is written
  // with both characters: "+-5+0" gives x = -5 and y = 0.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view place = text.substr(plus + 1);
    const auto second = place.find('+');
    if (second == std::string_view::npos) usage("--view needs +X+Y");
    x = number(place.substr(0, second), "--view");
    y = number(place.substr(second + 1), "--view");
    text = text.substr(0, plus);
  }
  // The first "x" separates the sides, so the width has to be decimal: "0x280x360" splits into "0"
  // and "280x360", and the second part is refused as a number.
  const auto by = text.find('x');
  if (by == std::string_view::npos) usage("--view needs WxH");
  step.position = PP_Rect{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)},
                          {static_cast<std::int32_t>(number(text.substr(0, by), "--view")),
                           static_cast<std::int32_t>(number(text.substr(by + 1), "--view"))}};
  return step;
}

// Looks beside the executable, so the working directory does not matter. If the link cannot be
// read, the path is empty and the bare file name remains, which dlopen looks up along its own
// search path.
std::string default_module_path() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / ("libvezudu-link-" NIMBO_TARGET_TRIPLE ".so")).string();
}

// The default module path is set before the options are read, so --module can replace it. Each
// argument is split at its first "=" only, which lets values contain further ones, as --instance
// needs.
Script script_of(int argc, char** argv) {
  Script script;
  script.module_path = default_module_path();
  for (int at = 1; at < argc; ++at) {
    const std::string_view argument = argv[at];
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    // Without "=" the value is empty. A numeric option then ends in usage, while a bare --instance
    // still makes an instance with no arguments, and that instance takes up an index.
    const std::string_view value = equals == std::string_view::npos ? "" : argument.substr(equals + 1);
    if (name == "--instance") {
      script.instances.push_back(arguments_of(value));
    } else if (name == "--view") {
      script.views.push_back(view_of(value));
    } else if (name == "--destroy") {
      const auto sign = value.find('@');
      if (sign == std::string_view::npos) usage("--destroy needs I@MS");
      script.destroys.push_back({static_cast<std::size_t>(number(value.substr(0, sign), name)),
                                 number(value.substr(sign + 1), name)});
    } else if (name == "--destroy-after-ms") {
      script.destroy_all_ms = number(value, name);
    } else if (name == "--run-ms") {
      script.run_ms = number(value, name);
    } else if (name == "--image-stride-pad") {
      script.options.image_stride_pad = static_cast<std::int32_t>(number(value, name));
    } else if (name == "--fill-uninit") {
      script.options.fill_uninit = static_cast<std::uint8_t>(number(value, name));
    } else if (name == "--capture-log") {
      script.options.capture_log = true;
    } else if (name == "--module") {
      script.module_path = value;
    } else if (name == "--events") {
      script.events_path = value;
    } else if (name == "--png") {
      // Whatever stands before the first colon is read as the instance index, so a path that
      // itself contains a colon needs the index in front, as in "0:a:b.png".
      const auto colon = value.find(':');
      if (colon == std::string_view::npos) {
        script.pngs[0] = value;
      } else {
        script.pngs[static_cast<std::size_t>(number(value.substr(0, colon), name))] = value.substr(colon + 1);
      }
    } else {
      usage("unknown option " + std::string(argument));
    }
  }
  return script;
}

// The frame's format, taken from the last image painted, picks the channel order for the
// conversion. A path that cannot be opened leaves the stream in a failed state, so the final check
// returns false for it as well.
bool write_png(const vezudu_test_host::FlushedFrame& frame, const std::string& path) {
  using crossed_shared_elephant::crossed_system_vision::BufferedImage;
  const auto width = static_cast<std::uint64_t>(frame.width);
  const auto height = static_cast<std::uint64_t>(frame.height);
  auto image = frame.format == PP_IMAGEDATAFORMAT_BGRA_PREMUL
                   ? BufferedImage::from_bgra8_raw_buffer(frame.pixels, width, height)
                   : BufferedImage::from_rgba8_raw_buffer(frame.pixels, width, height);
  if (!image) return false;
  auto png = image->save_to_png_buffer();
  if (!png) return false;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  Script script = script_of(argc, argv);
  // The events own standard output; whatever else the process prints goes to standard error.
  std::ofstream events_file;
  if (script.events_path.empty()) {
    // The duplicate is made before standard output is pointed at standard error. It keeps the
    // original output reachable through /dev/fd; in the reverse order the events would land on
    // standard error too.
    events_file.open("/dev/fd/" + std::to_string(::dup(STDOUT_FILENO)));
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  } else {
    events_file.open(script.events_path);
  }
  std::ostream& events = events_file;
  // std::endl flushes after each event, so the lines written so far are kept if the module brings
  // the process down. The stream is captured by reference and is declared before the host, so it
  // outlives the host's last events.
  script.options.on_event = [&events](const Event& event) { events << event.dump() << std::endl; };

  auto host = TestHost::load(script.module_path, script.options);
  if (!host) {
    std::cerr << host.error().to_string() << "\n";
    return 1;
  }
  std::vector<PP_Instance> instances;
  // Ids come back at once, in option order, while the creations themselves wait in the queue. The
  // stop task is posted after them with the same zero delay, so the loop reaches it only once each
  // DidCreate has returned.
  for (auto& arguments : script.instances) instances.push_back((*host)->create_instance(std::move(arguments)));
  // The script's times count from the moment every instance has been created.
  (*host)->post([&host] { (*host)->stop(); });
  (*host)->run_until(std::chrono::steady_clock::now() + 60s);
  // Turns an index from the command line into the host's instance id. An index past the last
  // --instance ends the program.
  const auto instance_at = [&](std::size_t index) {
    if (index >= instances.size()) usage("no instance " + std::to_string(index));
    return instances[index];
  };
  TestHost& running = **host;
  for (const auto& view : script.views) {
    const PP_Instance instance = instance_at(view.index);
    // The step is captured by value because the task runs long after this loop has moved on. When
    // it is due, change_view queues the delivery once more, so the module sees the view at a later
    // turn of the loop.
    running.post([&running, instance, view] { running.change_view(instance, view.position); },
                 std::chrono::milliseconds(view.at_ms));
  }
  for (const auto& destroy : script.destroys) {
    const PP_Instance instance = instance_at(destroy.index);
    running.post([&running, instance] { running.destroy_instance(instance); },
                 std::chrono::milliseconds(destroy.at_ms));
  }
  if (script.destroy_all_ms) {
    // Instances that an earlier --destroy has already removed are skipped by the host, so the two
    // options can be combined.
    running.post([&running, &instances] {
      for (const PP_Instance instance : instances) running.destroy_instance(instance);
    }, std::chrono::milliseconds(*script.destroy_all_ms));
  }
  // Steps due later than this deadline do not run: with --run-ms=500, a view at 600 ms stays in
  // the queue and is dropped with the host.
  running.run_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(script.run_ms));

  int status = 0;
  // The frames live in the host, so they have to be written before it is reset. They remain
  // available after their instance is destroyed. An instance that never flushed its bound graphics
  // has no frame, which counts as not written and makes the exit status 1.
  for (const auto& [index, path] : script.pngs) {
    const auto frame = running.last_flushed(instance_at(index));
    const bool written = frame.has_value() && write_png(*frame, path);
    events << Event{{"event", "png"}, {"instance", instance_at(index)}, {"path", path}, {"written", written}}.dump()
           << std::endl;
    if (!written) status = 1;
  }
  // Destroying the host here and not at the end of the scope puts the remaining destroy events and
  // the shutdown event ahead of "end".
  host->reset();
  events << Event{{"event", "end"}, {"status", status}}.dump() << std::endl;
  return status;
}
