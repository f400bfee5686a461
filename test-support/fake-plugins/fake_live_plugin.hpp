/*
 * Drives a host's plugin interface from the plugin's side, so that a test can read in the trace
 * what the host did. Register entries store the host's function pointers in one shared table;
 * commands then arrive through process_request, which answers them and calls back into the host
 * through that table. Allocated streams are remembered by ident, which links an allocation to its
 * frame thread, to the burst and to the later removal. The stream threads and the burst run
 * detached beside the host's calls and share the stream lists and the manager under one mutex.
 * They read the table without that mutex, so callbacks have to be registered before the commands
 * that use them.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_plugin_kit.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_entry_types.hpp"
#include "proto_google_nimbo/business/information/proto_build_info.pb.h"
#include "proto_google_nimbo/business/shared_memory_proto/image_png_buffer_array_with_ident.pb.h"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"

// A stand-in for a live plugin: it keeps what the host registers, answers every command with
// its success variant (build information and stream allocations through the host's callbacks),
// and on the command FAKE_<WORD>_EMIT_ON runs one burst on a thread of its own: log lines,
// a blocking and a spawned engine event, a stream of its own and synthetic frames through the
// frame callbacks, then reads them back.
//   FAKE_<WORD>_RC_<entry>, FAKE_<WORD>_FRAMES (3), FAKE_<WORD>_WIDTH (64), FAKE_<WORD>_HEIGHT (48)
// With FAKE_<WORD>_STREAM_FPS above 0, every stream the page allocates gets frames on a thread of
// its own at that rate until the stream's removal command: FAKE_<WORD>_STREAM_WIDTH (64),
// FAKE_<WORD>_STREAM_HEIGHT (48), FAKE_<WORD>_STREAM_CONTENT ("gradient"; "green": the left half
// pure green; "white": every byte 0xFF). Gradient pixels are (x, y, frame counter, 255).
namespace fake_plugin_kit {

using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;

// A null member means the host has not registered that entry. Calls through this table test for
// null first, so a host that registers only some entries still gets its commands answered.
struct LiveCallbacks {
  const void* launch_parameter = nullptr;
  PluginFnSendRequest sync_send = nullptr;
  PluginFnSendRequest async_send = nullptr;
  PluginFnProcessVideo process_video = nullptr;
  PluginFnWriteVideo write_video = nullptr;
  PluginFnLog log = nullptr;
  PluginFnAllocManager alloc_manager = nullptr;
  PluginFnBuildInfo build_info = nullptr;
  PluginFnRemoveMemory remove_memory = nullptr;
  PluginFnAllocMemory alloc_memory = nullptr;
  PluginFnHasCamera has_camera = nullptr;
  PluginFnReadAllCapture read_all = nullptr;
  PluginFnReadIdentCapture read_ident = nullptr;
  PluginFnSendRequest user_signature = nullptr;
  PluginFnInitWindow init_window = nullptr;
};

// Traits: word ("zizud_live"), RenderRequest, RenderResponse, screen_ident().
template <typename Traits>
class FakeLivePlugin {
 public:
  static FakeLivePlugin& instance() {
    // Allocated once and never deleted: the detached threads hold this pointer and may still be
    // running while the process's static objects are destroyed.
    static auto* plugin = new FakeLivePlugin();
    return *plugin;
  }

  LiveCallbacks callbacks;

  // A register entry: traced, its value kept, its configured code returned.
  template <typename Store>
  std::int32_t registered(const char* entry, const char* number, Store&& store) {
    trace(entry);
    // Stored under the lock because manager() reads alloc_manager under it. The store function
    // must not call manager() or another register entry, since the mutex is not recursive.
    std::lock_guard guard(m_lock);
    store(callbacks);
    return configured_code(Traits::word, number);
  }

  // The returned code comes from the settings alone and says nothing of the work done: with a
  // failing code configured, the answer is still filled in and streams are still started or
  // removed. Only null arguments end the call early, with -128 and no trace.
  std::int32_t process_request(const char* entry, const void* request, void* response) {
    if (request == nullptr || response == nullptr) return -128;
    const auto& command = *static_cast<const google::protobuf::Message*>(request);
    auto& answer = *static_cast<google::protobuf::Message*>(response);
    const int number = request_command_number(command);
    trace(std::string(entry) + " " + std::to_string(number));
    // Runs before the answer is written, so a success answer to a removal means that the stream's
    // frames have ended, or that the wait for them ran out.
    if (number == Traits::remove_command) remove_stream(command);
    answer_success(answer, number, [&](google::protobuf::Message& part) { fill_part(part, command); });
    // EMIT_ON defaults to -1, which no command number is expected to equal, and the test for 0
    // keeps a setting of 0 from matching a command without a number. The burst starts after the
    // answer is filled but does not hold up the return.
    if (number != 0 && number == number_setting(Traits::word, "EMIT_ON", -1)) start_burst();
    return configured_code(Traits::word, "11");
  }

  // Only records the request: a null ident is traced as "stop", otherwise the ident's bytes follow
  // in hex, and a null engine adds " null-engine".
  std::int32_t allow_process_video(const char* entry, void* engine, const void* ident) {
    trace(std::string(entry) + (ident == nullptr ? " stop" : " " + hex_of(*static_cast<const google::protobuf::Message*>(ident))) +
          (engine == nullptr ? " null-engine" : ""));
    return configured_code(Traits::word, "22");
  }

 private:
  FakeLivePlugin() = default;

  static std::string hex_of(const google::protobuf::Message& message) { return hex_text(message.SerializePartialAsString()); }

  // Makes the host's manager on first need and reuses it afterwards; a null result is not kept, so
  // the next call asks again. It takes m_lock, so callers must not hold it, and alloc_manager runs
  // under it, so that callback must not lead back into a register entry.
  void* manager() {
    std::lock_guard guard(m_lock);
    if (m_manager == nullptr && callbacks.alloc_manager != nullptr) m_manager = callbacks.alloc_manager();
    return m_manager;
  }

  // Chooses by the message type of the answer's part, not by command number, so any command whose
  // answer carries one of these two types gets it filled by the host. Parts of other types are
  // left as they are.
  void fill_part(google::protobuf::Message& part, const google::protobuf::Message& command) {
    using business::information::proto_build_info::ProtoBuildTargetInfo;
    using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
    const std::string& type = part.GetDescriptor()->full_name();
    if (type == ProtoBuildTargetInfo::descriptor()->full_name() && callbacks.build_info != nullptr) {
      trace("build_info " + std::to_string(callbacks.build_info(&part)));
    } else if (type == SharedMemoryAllocResult::descriptor()->full_name() && callbacks.alloc_memory != nullptr) {
      const auto* ident = find_sub_message(command, ProtoSharedMemoryIdent::descriptor()->full_name());
      // Without an ident in the command there is nothing to allocate, and the part keeps the
      // content it came with.
      if (ident == nullptr) return;
      const std::int32_t code = callbacks.alloc_memory(manager(), ident, &part);
      trace("alloc_shared_memory " + std::to_string(code));
      // The downcast relies on the lookup above having asked for exactly this type's full name.
      const auto& stream = *static_cast<const ProtoSharedMemoryIdent*>(ident);
      {
        std::lock_guard guard(m_lock);
        // Kept whatever the allocation's code was, so the burst also tries streams the host
        // refused. The same ident allocated twice is listed twice.
        m_streams.push_back(stream);
      }
      // Frames start only for a region the host did allocate.
      if (code == 0) start_stream(stream);
    }
  }

  // A stream that sends frames until it is stopped; copies share the stop flag and the end.
  struct Streaming {
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    // Fulfilled once by the stream's thread as its last act. Shared ownership keeps it alive for
    // that thread even when the waiting side has given up and dropped its copy.
    std::shared_ptr<std::promise<void>> ended = std::make_shared<std::promise<void>>();
  };

  // Builds one frame of 4 bytes a pixel without padding between rows. At width 64, pixel (5, 2)
  // starts at byte (2 * 64 + 5) * 4 = 532. Unknown content names give the gradient, as does the
  // right half of "green".
  static std::vector<std::uint8_t> stream_frame(const std::string& content, std::size_t width, std::size_t height,
                                                std::uint64_t counter) {
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* p = &pixels[(y * width + x) * 4];
        if (content == "white") {
          std::fill(p, p + 4, 255);
        } else if (content == "green" && x < width / 2) {
          p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 255;
        } else {
          // The casts keep the low 8 bits, so the values repeat every 256: x = 300 is stored as
          // 44, and frame 256 looks like frame 0.
          p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = static_cast<std::uint8_t>(counter);
          p[3] = 255;
        }
      }
    }
    return pixels;
  }

  void start_stream(const ProtoSharedMemoryIdent& ident) {
    const auto fps = number_setting(Traits::word, "STREAM_FPS", 0);
    if (fps <= 0) return;
    // The serialized ident is the stream's identity; a removal finds the stream only if its ident
    // serializes to the same bytes.
    const std::string key = ident.SerializeAsString();
    Streaming streaming;
    {
      std::lock_guard guard(m_lock);
      // Test and insertion share one lock, so a repeated allocation of the same ident cannot start
      // a second thread. The entry exists before the thread does: a removal arriving in between
      // sets the flag, and the thread then ends without sending a frame.
      if (m_streaming.contains(key)) return;
      m_streaming.emplace(key, streaming);
    }
    const auto width = static_cast<std::size_t>(number_setting(Traits::word, "STREAM_WIDTH", 64));
    const auto height = static_cast<std::size_t>(number_setting(Traits::word, "STREAM_HEIGHT", 48));
    const std::string content = setting("FAKE_" + upper_word() + "_STREAM_CONTENT").value_or("gradient");
    trace("stream start " + hex_of(ident));
    // The period is a whole number of microseconds: 30 frames a second give 1'000'000 / 30 =
    // 33'333. The thread owns copies of all it needs except the plugin itself, which outlives it.
    std::thread([this, ident, streaming, width, height, content, period = std::chrono::microseconds(1'000'000 / fps)] {
      std::vector<std::uint8_t> destination(width * height * 4);
      const std::int32_t format = 1;
      auto next = std::chrono::steady_clock::now();
      for (std::uint64_t counter = 0; !streaming.stopped->load(); ++counter) {
        auto source = stream_frame(content, width, height, counter);
        // A code of -1 in the trace can stand for a callback that was not registered. The
        // destination is not cleared between frames, so if processing writes nothing, the previous
        // content is sent again.
        const std::int32_t processed = callbacks.process_video != nullptr
            ? callbacks.process_video(&ident, source.data(), destination.data(), width, height) : -1;
        const std::int32_t written = callbacks.write_video != nullptr
            ? callbacks.write_video(manager(), &ident, destination.data(), width, height, 0, &format) : -1;
        // Later frames are not traced, so a failure that begins after the first one does not show
        // here.
        if (counter == 0) trace("stream first frame " + std::to_string(processed) + " " + std::to_string(written));
        // The deadline advances from the previous deadline, not from now, so the time spent on a
        // frame does not slow the rate: after 10 ms of work at 30 frames a second the thread
        // sleeps about 23 ms. A late thread skips sleeping until it has caught up.
        next += period;
        std::this_thread::sleep_until(next);
      }
      trace("stream stopped " + hex_of(ident));
      // Comes after the trace, so "stream stopped" precedes the removal's own line unless the wait
      // timed out.
      streaming.ended->set_value();
    }).detach();
  }

  // As a real plugin: the stream's frames end, then the host removes the writer's region.
  void remove_stream(const google::protobuf::Message& command) {
    const auto* ident = find_sub_message(command, ProtoSharedMemoryIdent::descriptor()->full_name());
    if (ident == nullptr) return;
    const std::string key = ident->SerializeAsString();
    stop_stream(key);
    bool allocated = false;
    {
      std::lock_guard guard(m_lock);
      // Erases every entry with this key, duplicates included, so the region is removed once. An
      // ident never allocated, or already removed, erases nothing and the host is not called.
      allocated = std::erase_if(m_streams, [&key](const ProtoSharedMemoryIdent& stream) {
        return stream.SerializeAsString() == key;
      }) > 0;
    }
    if (!allocated || callbacks.remove_memory == nullptr) return;
    // Called after the lock is released, because manager() takes it.
    trace("remove_shared_memory " + std::to_string(callbacks.remove_memory(manager(), ident)) + " " + hex_text(key));
  }

  // Returns at once for a stream without a frame thread. Taking the entry out under the lock means
  // that only one caller gets it, which matters because a promise gives out its future only once.
  // The wait happens outside the lock: the stream's thread needs m_lock in manager() to finish its
  // frame.
  void stop_stream(const std::string& key) {
    Streaming streaming;
    {
      std::lock_guard guard(m_lock);
      const auto found = m_streaming.find(key);
      if (found == m_streaming.end()) return;
      streaming = found->second;
      m_streaming.erase(found);
    }
    // The removal answers once no frame of the stream is under way (bounded against a stuck frame).
    streaming.stopped->store(true);
    (void)streaming.ended->get_future().wait_for(std::chrono::seconds(5));
  }

  static std::string upper_word() {
    std::string word = Traits::word;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    // "zizud_live" becomes "ZIZUD_LIVE", and the setting read is FAKE_ZIZUD_LIVE_STREAM_CONTENT.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
  }

  void start_burst() {
    std::thread([this] { burst(); }).detach();
  }

  void log_levels() {
    if (callbacks.log == nullptr) return;
    for (std::int32_t level : {0, 1, 4, 7}) {
      const std::string text = std::string("fake ") + Traits::word + " log level " + std::to_string(level);
      // Text goes as pointer and length, the level by address; both last only for this iteration.
      callbacks.log(text.data(), text.size(), &level);
    }
  }

  typename Traits::RenderRequest render_event(const std::string& text) {
    typename Traits::RenderRequest event;
    answer_event(event, text);
    return event;
  }

  // Works through reflection so that it fits the request type of any Traits. That type must have a
  // message field numbered 10 with a string field "display_message" in it; neither lookup is
  // tested for null.
  static void answer_event(google::protobuf::Message& event, const std::string& text) {
    const auto* member = event.GetDescriptor()->FindFieldByNumber(10);
    auto& body = *event.GetReflection()->MutableMessage(&event, member);
    const auto* display = body.GetDescriptor()->FindFieldByName("display_message");
    body.GetReflection()->SetString(&body, display, text);
    fill_required(body);
  }

  void send_events() {
    const std::string sync_bytes = render_event(std::string("fake ") + Traits::word + " event sync").SerializeAsString();
    if (callbacks.sync_send != nullptr) {
      typename Traits::RenderResponse response;
      // The host hands its answer back through parse_setter, which receives the response as its
      // opaque target.
      const std::int32_t code = callbacks.sync_send(reinterpret_cast<const std::uint8_t*>(sync_bytes.data()),
                                                    sync_bytes.size(), &response, parse_setter);
      trace("render sync " + std::to_string(code) + " " + hex_of(response));
    }
    const std::string async_bytes = render_event(std::string("fake ") + Traits::word + " event async").SerializeAsString();
    if (callbacks.async_send != nullptr) {
      // No target is passed because the answer may come after this function has returned; the
      // static async_answer needs none and only traces the bytes.
      const std::int32_t code = callbacks.async_send(reinterpret_cast<const std::uint8_t*>(async_bytes.data()),
                                                     async_bytes.size(), nullptr, &async_answer);
      trace("render async sent " + std::to_string(code));
    }
  }

  static std::int32_t async_answer(void*, const std::uint8_t* data, std::size_t length) {
    trace("render async answer " + hex_text(std::string_view(reinterpret_cast<const char*>(data), length)));
    return 0;
  }

  // Returns a snapshot, so streams allocated or removed during the burst do not change the list it
  // works on. The own stream comes last, even if its allocation failed, and is not added to
  // m_streams, so a second burst does not list it twice.
  std::vector<ProtoSharedMemoryIdent> streams_with_own() {
    using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
    ProtoSharedMemoryIdent own = Traits::screen_ident();
    if (callbacks.alloc_memory != nullptr) {
      SharedMemoryAllocResult result;
      const std::int32_t code = callbacks.alloc_memory(manager(), &own, &result);
      trace("alloc_shared_memory own " + std::to_string(code) + " " + std::to_string(result.ByteSizeLong()));
    }
    std::lock_guard guard(m_lock);
    std::vector<ProtoSharedMemoryIdent> streams = m_streams;
    streams.push_back(own);
    return streams;
  }

  // Sends each frame to every stream before the next frame, without pacing: 3 frames and 2 streams
  // give 6 trace lines.
  void send_frames(const std::vector<ProtoSharedMemoryIdent>& streams) {
    const auto frames = number_setting(Traits::word, "FRAMES", 3);
    const auto width = static_cast<std::size_t>(number_setting(Traits::word, "WIDTH", 64));
    const auto height = static_cast<std::size_t>(number_setting(Traits::word, "HEIGHT", 48));
    const std::int32_t format = 1;
    std::vector<std::uint8_t> source(width * height * 4);
    std::vector<std::uint8_t> destination(source.size());
    for (std::int64_t frame = 0; frame < frames; ++frame) {
      for (std::size_t pixel = 0; pixel < width * height; ++pixel) {
        // Column, row and frame number identify a pixel: at width 64, pixel 130 is column 2 of row
        // 2, stored as (2, 2, frame, 255).
        source[pixel * 4 + 0] = static_cast<std::uint8_t>(pixel % width);
        source[pixel * 4 + 1] = static_cast<std::uint8_t>(pixel / width);
        source[pixel * 4 + 2] = static_cast<std::uint8_t>(frame);
        source[pixel * 4 + 3] = 255;
      }
      for (const auto& ident : streams) {
        // Cleared each time so that "copied" can only come from this call. The source's fourth
        // byte is 255, so an untouched destination never equals it and is reported as "changed".
        std::fill(destination.begin(), destination.end(), 0);
        const std::int32_t processed = callbacks.process_video != nullptr
            ? callbacks.process_video(&ident, source.data(), destination.data(), width, height) : -1;
        const std::int32_t written = callbacks.write_video != nullptr
            ? callbacks.write_video(manager(), &ident, destination.data(), width, height, 0, &format) : -1;
        trace("frame " + std::to_string(frame) + " " + std::to_string(processed) + " " + std::to_string(written) +
              " " + (destination == source ? "copied" : "changed"));
      }
    }
  }

  // Traces sizes instead of content, since the elements may carry whole pictures. Needs the frames
  // to have been written before.
  void read_back(const std::vector<ProtoSharedMemoryIdent>& streams) {
    using business::shared_memory_proto::image_png_buffer_array_with_ident::ImagePngBufferArrayWithIdent;
    for (const auto& ident : streams) {
      if (callbacks.read_ident == nullptr) break;
      ImagePngBufferArrayWithIdent::ImagePngBufferWithIdentElement element;
      const std::int32_t code = callbacks.read_ident(manager(), &ident, &element, false);
      trace("read_ident " + std::to_string(code) + " " + std::to_string(element.ByteSizeLong()));
    }
    if (callbacks.read_all != nullptr) {
      ImagePngBufferArrayWithIdent all;
      const std::int32_t code = callbacks.read_all(manager(), &all, false);
      trace("read_all " + std::to_string(code) + " " + std::to_string(all.ByteSizeLong()));
    }
  }

  void sign_user() {
    if (callbacks.user_signature == nullptr) return;
    const std::string input = "user-1";
    std::string signature;
    // Uses the same function type as the event senders, but the input is plain text and
    // string_setter puts the answer into a std::string.
    const std::int32_t code = callbacks.user_signature(reinterpret_cast<const std::uint8_t*>(input.data()),
                                                       input.size(), &signature, string_setter);
    trace("signature " + std::to_string(code) + " " + signature);
  }

  // The order matters: the own stream must be allocated before frames are written to it, and
  // frames written before they are read back. Nothing joins this thread, so "emit finished" is the
  // sign that the burst is over.
  void burst() {
    trace("emit begin");
    log_levels();
    send_events();
    const auto streams = streams_with_own();
    send_frames(streams);
    read_back(streams);
    sign_user();
    if (callbacks.has_camera != nullptr) trace(std::string("camera ") + (callbacks.has_camera() ? "true" : "false"));
    trace("emit finished");
  }

  // Guards the three members below and the writes to callbacks. It is released before calls into
  // the host, except for alloc_manager.
  std::mutex m_lock;
  void* m_manager = nullptr;
  std::vector<ProtoSharedMemoryIdent> m_streams;
  // Holds only streams whose frame thread has not been told to stop, keyed by serialized ident;
  // m_streams also lists those without a thread.
  std::map<std::string, Streaming> m_streaming;
};

}  // namespace fake_plugin_kit

// A register entry of a live fake that keeps its one value in LiveCallbacks::member.
#define FAKE_LIVE_REGISTER_ENTRY(entry, number, type, member)                                              \
  FAKE_ENTRY std::int32_t entry(type value) {                                                              \
    return fake().registered(__func__, number, [&](fake_plugin_kit::LiveCallbacks& c) { c.member = value; }); \
  }
