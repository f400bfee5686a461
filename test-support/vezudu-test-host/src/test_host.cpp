/*
 * Plays the browser's side for a plug-in module: it loads the shared library, hands it tables of
 * functions and keeps the images and graphics those functions act on. Creation, view changes and
 * destruction asked for through the class become tasks, which run_until runs on one thread by due
 * time and then by posting order. The module calls back through plain C functions without a
 * context argument, so these reach the state through a global pointer that load sets and the
 * destructor clears. Painting copies image rows into a surface, and flushing the bound surface
 * saves a copy for other threads.
 */
#include "vezudu_test_host/test_host.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <variant>

namespace vezudu_test_host {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using Clock = std::chrono::steady_clock;

namespace {

// The largest image or surface side the host makes.
constexpr std::int32_t max_side = 16384;
// With the largest side this bounds a row at 16384 * 4 + 65536 = 131072 bytes, far inside the
// range of the 32-bit stride.
constexpr std::int32_t max_stride_pad = 65536;

// The module's log sink, when it exports one: (text, length, level).
using LogSink = void (*)(const char* text, std::size_t length, std::int32_t level);

// The bytes cover stride * height, padding included. image_map hands their address to the module,
// so the vector must not be resized while the image exists.
struct ImageResource {
  PP_ImageDataDesc description{};
  std::vector<std::uint8_t> bytes;
};

// The pixels are packed in rows of width * 4 bytes, unlike an image's rows, which may be padded.
// The format follows the last image painted, because creation does not ask for one.
struct GraphicsResource {
  PP_Size size{};
  bool flush_pending = false;
  PP_ImageDataFormat format = PP_IMAGEDATAFORMAT_BGRA_PREMUL;
  std::vector<std::uint8_t> pixels;
};

// The creator holds the first reference, and release erases the entry when the count reaches zero.
// The instance is kept so that destroy can find what was left behind.
struct Resource {
  PP_Instance instance = 0;
  std::int32_t references = 1;
  std::variant<ImageResource, GraphicsResource> value;
};

struct Task {
  Clock::time_point due;
  std::uint64_t order;
  std::function<void()> run;
  // The queue uses std::greater, which puts the smallest task on top, so the earliest due time
  // comes first. The order number breaks ties, so tasks due at the same instant run as they were
  // posted.
  bool operator>(const Task& other) const { return std::tie(due, order) > std::tie(other.due, other.order); }
};

// The upper bound keeps width * 4 at 65536 or less, so the 32-bit row arithmetic elsewhere cannot
// overflow. Zero and negative sides are refused, so each image has a first pixel for paint to
// report.
bool valid_size(const PP_Size* size) {
  return size != nullptr && size->width > 0 && size->height > 0 && size->width <= max_side &&
         size->height <= max_side;
}

// Shows the four bytes as one integer in the machine's byte order: on a little-endian machine the
// bytes 10 20 30 ff print as "ff302010". Copying them avoids an unaligned read.
std::string first_pixel_text(const std::uint8_t* pixel) {
  std::uint32_t value = 0;
  std::memcpy(&value, pixel, sizeof value);
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

struct TestHost::State {
  HostOptions options;
  void* library = nullptr;
  const PPP_Instance* entries = nullptr;
  PPP_ShutdownModule_Func shutdown = nullptr;
  // The address of the module's own sink variable, kept so that the destructor can put the
  // previous function back. It stays null when logs are not captured.
  LogSink* module_log_sink = nullptr;
  LogSink previous_log_sink = nullptr;
  Clock::time_point start = Clock::now();

  // Shared with other threads.
  mutable std::mutex lock;
  std::condition_variable wake;
  std::priority_queue<Task, std::vector<Task>, std::greater<>> tasks;
  std::uint64_t next_order = 0;
  bool stopping = false;
  // Filled at flush time and not cleared on destroy, so the last surface outlives both its
  // graphics and its instance.
  std::map<PP_Instance, FlushedFrame> flushed;
  std::atomic<PP_Instance> next_instance{1};
  std::mutex event_lock;
  // Atomic because the module may ask is_main_thread from its own threads while run_until changes
  // the value.
  std::atomic<std::thread::id> main_thread{};

  // Loop thread only.
  std::map<PP_Resource, Resource> resources;
  // Starts at 1 because 0 means no resource: failed creations return it, and bind_graphics takes
  // it as a request to unbind.
  PP_Resource next_resource = 1;
  std::map<PP_Instance, PP_Resource> bound;
  std::map<PP_Instance, bool> alive;

  // Builds the event anew so that the name and the time since start come first, with the other
  // fields in their given order. The sink runs under event_lock, which keeps events from different
  // threads apart. The sink must not cause another event on its own thread, since that would wait
  // for the same lock.
  void emit(Event event) {
    if (!options.on_event) return;
    Event stamped{{"event", event["event"]},
                  {"t_us", std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()}};
    for (auto& [key, value] : event.items()) {
      if (key != "event") stamped[key] = value;
    }
    std::lock_guard guard(event_lock);
    options.on_event(stamped);
  }

  // The due time and the order number are taken under the lock, so they rise together for tasks
  // with equal delay. The wake-up lets a sleeping loop recompute how long to wait when the new
  // task is due sooner.
  void post(std::function<void()> run, std::chrono::milliseconds delay) {
    {
      std::lock_guard guard(lock);
      tasks.push(Task{Clock::now() + delay, next_order++, std::move(run)});
    }
    wake.notify_one();
  }

  // Null means either an unknown id or a resource of the other kind, so callers need one check for
  // both. The pointer stays valid until that resource is erased, because map entries do not move
  // when others are added.
  template <typename T>
  T* find(PP_Resource id) {
    const auto found = resources.find(id);
    if (found == resources.end()) return nullptr;
    return std::get_if<T>(&found->second.value);
  }

  // Ids only count up and are not reused, so an id kept after its resource is gone cannot come to
  // mean a newer one.
  PP_Resource add(PP_Instance instance, std::variant<ImageResource, GraphicsResource> value) {
    const PP_Resource id = next_resource++;
    resources.emplace(id, Resource{instance, 1, std::move(value)});
    return id;
  }

  // Removes the instance and the resources it left behind.
  void destroy(PP_Instance instance) {
    // An unknown id reads as false here, so a second destroy, or one for an instance whose
    // creation was refused, does nothing.
    if (!alive[instance]) return;
    alive[instance] = false;
    // The module is told while its resources still exist, so it can release them itself. Only what
    // remains after this call is counted in resources_left.
    entries->DidDestroy(instance);
    bound.erase(instance);
    std::size_t left = 0;
    // Leftovers are erased whatever their reference count, and erase returns the next entry so
    // that the walk can go on.
    for (auto at = resources.begin(); at != resources.end();) {
      if (at->second.instance == instance) {
        ++left;
        at = resources.erase(at);
      } else {
        ++at;
      }
    }
    emit({{"event", "destroy"}, {"instance", instance}, {"resources_left", left}});
  }

  // Gives 0 for an unknown id, which no instance has, since instance ids start at 1.
  PP_Instance owner(PP_Resource id) const {
    const auto found = resources.find(id);
    return found != resources.end() ? found->second.instance : 0;
  }

  // Copies the image into the surface at once, so the module may change or release the image
  // afterwards. Pixels replace what was there, with no blending. The event reports the image's
  // full place and size, even when part of it is clipped away.
  void paint(PP_Resource graphics_id, PP_Resource image_id, const PP_Point* top_left) {
    auto* graphics = find<GraphicsResource>(graphics_id);
    const auto* image = find<ImageResource>(image_id);
    if (graphics == nullptr || image == nullptr || top_left == nullptr) {
      emit({{"event", "paint_refused"}, {"graphics", graphics_id}, {"image", image_id}});
      return;
    }
    const PP_ImageDataDesc& description = image->description;
    graphics->format = description.format;
    // Clips the columns to the surface. For a surface 100 wide and an image 50 wide at x = -10,
    // left is 0 and right is 40, so 40 pixels are copied, beginning at the image's column 10. An
    // image entirely to one side gives left >= right and no row is copied.
    const std::int32_t left = std::max(0, top_left->x);
    const std::int32_t right = std::min(graphics->size.width, top_left->x + description.size.width);
    for (std::int32_t row = 0; row < description.size.height && left < right; ++row) {
      const std::int32_t y = top_left->y + row;
      if (y < 0 || y >= graphics->size.height) continue;
      // The row offset uses the image's stride, which includes any padding, and the last term
      // skips the columns clipped on the left.
      const std::uint8_t* source =
          image->bytes.data() + static_cast<std::size_t>(row) * description.stride + (left - top_left->x) * 4;
      std::uint8_t* target = graphics->pixels.data() + (static_cast<std::size_t>(y) * graphics->size.width + left) * 4;
      std::memcpy(target, source, static_cast<std::size_t>(right - left) * 4);
    }
    emit({{"event", "paint"},
          {"instance", owner(graphics_id)},
          {"x", top_left->x},
          {"y", top_left->y},
          {"width", description.size.width},
          {"height", description.size.height},
          {"stride", description.stride},
          {"format", static_cast<int>(description.format)},
          {"first_pixel", first_pixel_text(image->bytes.data())}});
  }

  // Only a flush that returns PP_OK_COMPLETIONPENDING gets its callback run. Refused ones are
  // still recorded, with their error, and leave the surface and the saved frame as they were.
  std::int32_t flush(PP_Resource graphics_id, PP_CompletionCallback callback) {
    auto* graphics = find<GraphicsResource>(graphics_id);
    const PP_Instance instance = owner(graphics_id);
    std::int32_t result = PP_OK_COMPLETIONPENDING;
    if (graphics == nullptr || callback.func == nullptr) {
      result = graphics == nullptr ? PP_ERROR_BADRESOURCE : PP_ERROR_BADARGUMENT;
    } else if (graphics->flush_pending) {
      result = PP_ERROR_INPROGRESS;
    }
    emit({{"event", "flush"}, {"instance", instance}, {"graphics", graphics_id}, {"result", result}});
    if (result != PP_OK_COMPLETIONPENDING) return result;
    graphics->flush_pending = true;
    const auto bound_to = bound.find(instance);
    // Only the graphics bound to the instance counts as visible. The pixels are copied now, so
    // painting after the flush does not show in last_flushed until the next one.
    if (bound_to != bound.end() && bound_to->second == graphics_id) {
      std::lock_guard guard(lock);
      flushed[instance] = FlushedFrame{graphics->size.width, graphics->size.height, graphics->format, graphics->pixels};
    }
    // Completes at the next turn of the loop, as a display without vsync would.
    post(
        [this, graphics_id, instance, callback] {
          // Looked up again by id because the module may have released the graphics since the
          // flush; the callback runs either way. The pending mark is cleared before the callback
          // so that the callback can flush again without getting PP_ERROR_INPROGRESS.
          if (auto* done = find<GraphicsResource>(graphics_id)) done->flush_pending = false;
          emit({{"event", "flush_done"}, {"instance", instance}, {"graphics", graphics_id}, {"result", PP_OK}});
          callback.func(callback.user_data, PP_OK);
        },
        std::chrono::milliseconds(0));
    return PP_OK_COMPLETIONPENDING;
  }

};

namespace {

// Set before the module's first call and cleared after its shutdown. A non-null value is also how
// load knows that a host is running.
TestHost::State* g_state = nullptr;

// The host interfaces, each a thin call into the one host of the process.
void add_ref(PP_Resource id) {
  const auto found = g_state->resources.find(id);
  if (found != g_state->resources.end()) ++found->second.references;
}

// Dropping the last reference frees the resource even if it is still bound. The binding then holds
// an id that no longer finds anything.
void release(PP_Resource id) {
  const auto found = g_state->resources.find(id);
  if (found != g_state->resources.end() && --found->second.references == 0) g_state->resources.erase(found);
}

// The module's threads may call this, since it only touches the locked queue. A negative delay
// counts as zero, and even then the callback waits for the loop and does not run inside this call.
void call_on_main_thread(std::int32_t delay_ms, PP_CompletionCallback callback, std::int32_t result) {
  g_state->post([callback, result] { callback.func(callback.user_data, result); },
                std::chrono::milliseconds(std::max(0, delay_ms)));
}

// The main thread is the one that last entered run_until, or that loaded or is destroying the
// host.
PP_Bool is_main_thread() { return std::this_thread::get_id() == g_state->main_thread.load() ? PP_TRUE : PP_FALSE; }

// The tables are filled by position, so the functions must stand in the order of the interface's
// members. They are static because the module keeps using the pointers it was given.
const PPB_Core core_interface{add_ref, release, call_on_main_thread, is_main_thread};

// Device 0 unbinds. Any other id must be graphics owned by the same instance; an image or another
// instance's graphics is refused and the earlier binding stays. The event is sent in both cases.
PP_Bool bind_graphics(PP_Instance instance, PP_Resource device) {
  const auto* graphics = g_state->find<GraphicsResource>(device);
  const bool accepted = device == 0 || (graphics != nullptr && g_state->owner(device) == instance);
  Event event{{"event", "bind"}, {"instance", instance}, {"graphics", device}, {"accepted", accepted}};
  if (graphics != nullptr) {
    event["width"] = graphics->size.width;
    event["height"] = graphics->size.height;
  }
  g_state->emit(std::move(event));
  if (!accepted) return PP_FALSE;
  g_state->bound[instance] = device;
  return PP_TRUE;
}

const PPB_Instance instance_interface{bind_graphics};

// The surface starts as zero bytes, so areas never painted come out transparent black. A bad size
// returns 0 without an event.
PP_Resource graphics_create(PP_Instance instance, const PP_Size* size, PP_Bool is_always_opaque) {
  if (!valid_size(size)) return 0;
  GraphicsResource graphics{*size, false, PP_IMAGEDATAFORMAT_BGRA_PREMUL,
                            std::vector<std::uint8_t>(static_cast<std::size_t>(size->width) * size->height * 4, 0)};
  const PP_Resource id = g_state->add(instance, std::move(graphics));
  g_state->emit({{"event", "graphics"},
                 {"instance", instance},
                 {"graphics", id},
                 {"width", size->width},
                 {"height", size->height},
                 {"opaque", is_always_opaque == PP_TRUE}});
  return id;
}

// Either output pointer may be null when the module does not need that value.
PP_Bool graphics_describe(PP_Resource id, PP_Size* size, PP_Bool* is_always_opaque) {
  const auto* graphics = g_state->find<GraphicsResource>(id);
  if (graphics == nullptr) return PP_FALSE;
  if (size != nullptr) *size = graphics->size;
  if (is_always_opaque != nullptr) *is_always_opaque = PP_FALSE;
  return PP_TRUE;
}

void graphics_paint(PP_Resource graphics, PP_Resource image, const PP_Point* top_left) {
  g_state->paint(graphics, image, top_left);
}

std::int32_t graphics_flush(PP_Resource graphics, PP_CompletionCallback callback) {
  return g_state->flush(graphics, callback);
}

// The scale is checked and recorded but has no effect on painting or on the saved frame. Zero,
// negative values and NaN are refused, since none of them compares greater than zero.
PP_Bool graphics_set_scale(PP_Resource id, float scale) {
  const bool accepted = g_state->find<GraphicsResource>(id) != nullptr && scale > 0.0F;
  g_state->emit({{"event", "scale"}, {"instance", g_state->owner(id)}, {"graphics", id}, {"scale", scale},
                 {"accepted", accepted}});
  return accepted ? PP_TRUE : PP_FALSE;
}

const PPB_Graphics2D graphics_interface{graphics_create, graphics_describe, graphics_paint, graphics_flush,
                                        graphics_set_scale};

PP_Resource image_create(PP_Instance instance, PP_ImageDataFormat format, const PP_Size* size, PP_Bool init_to_zero) {
  const bool known_format = format == PP_IMAGEDATAFORMAT_BGRA_PREMUL || format == PP_IMAGEDATAFORMAT_RGBA_PREMUL;
  if (!valid_size(size) || !known_format) {
    g_state->emit({{"event", "image_refused"}, {"instance", instance}, {"format", static_cast<int>(format)},
                   {"width", size != nullptr ? size->width : 0}, {"height", size != nullptr ? size->height : 0}});
    return 0;
  }
  // A width of 640 with a pad of 64 gives 640 * 4 + 64 = 2624 bytes a row. Padding shows up
  // modules that assume rows of width * 4. A negative pad counts as zero.
  const std::int32_t stride = size->width * 4 + std::clamp(g_state->options.image_stride_pad, 0, max_stride_pad);
  // The fill byte also covers the padding, and it makes pixels the module forgot to write stand
  // out when it did not ask for zeroed ones.
  ImageResource image{PP_ImageDataDesc{format, *size, stride},
                      std::vector<std::uint8_t>(static_cast<std::size_t>(stride) * size->height,
                                                init_to_zero == PP_TRUE ? 0 : g_state->options.fill_uninit)};
  const PP_Resource id = g_state->add(instance, std::move(image));
  g_state->emit({{"event", "image"},
                 {"instance", instance},
                 {"image", id},
                 {"format", static_cast<int>(format)},
                 {"width", size->width},
                 {"height", size->height},
                 {"stride", stride}});
  return id;
}

PP_Bool image_describe(PP_Resource id, PP_ImageDataDesc* description) {
  const auto* image = g_state->find<ImageResource>(id);
  if (image == nullptr || description == nullptr) return PP_FALSE;
  *description = image->description;
  return PP_TRUE;
}

// Gives direct access to the image's bytes, valid until the image is freed. Mapping again returns
// the same address, as no map count is kept.
void* image_map(PP_Resource id) {
  auto* image = g_state->find<ImageResource>(id);
  return image != nullptr ? image->bytes.data() : nullptr;
}

// Nothing to undo: the bytes stay where they are and paint reads them directly.
void image_unmap(PP_Resource) {}

const PPB_ImageData image_interface{image_create, image_describe, image_map, image_unmap};

// Only 32-bit integers are carried over; a message of another type is still reported, with a null
// value.
void post_message(PP_Instance instance, PP_Var message) {
  Event event{{"event", "message"}, {"instance", instance}};
  if (message.type == PP_VARTYPE_INT32) {
    event["value"] = message.value;
  } else {
    event["value"] = nullptr;
  }
  g_state->emit(std::move(event));
}

const PPB_Messaging messaging_interface{post_message};

// A null name is replaced because a string_view cannot be built from a null pointer. Null is the
// answer for an interface the host does not offer.
const void* get_browser_interface(const char* name) {
  const std::string_view wanted = name != nullptr ? name : "";
  if (wanted == PPB_CORE_INTERFACE) return &core_interface;
  if (wanted == PPB_INSTANCE_INTERFACE) return &instance_interface;
  if (wanted == PPB_GRAPHICS_2D_INTERFACE) return &graphics_interface;
  if (wanted == PPB_IMAGEDATA_INTERFACE) return &image_interface;
  if (wanted == PPB_MESSAGING_INTERFACE) return &messaging_interface;
  return nullptr;
}

// Stands in for the module's sink while logs are captured. It passes each line on to the earlier
// sink, if there was one, so the module's usual output continues.
void captured_log(const char* text, std::size_t length, std::int32_t level) {
  g_state->emit({{"event", "log"}, {"level", level}, {"text", std::string(text, length)}});
  if (g_state->previous_log_sink != nullptr) g_state->previous_log_sink(text, length, level);
}

// T is the pointer type to read the symbol as: a function pointer for an entry point, or a pointer
// to the variable for exported data such as the log sink.
template <typename T>
CrateResult<T> symbol(void* library, const char* name) {
  void* found = ::dlsym(library, name);
  if (found == nullptr) return std::unexpected(CrateError::located(std::string("dlsym error: ") + name));
  return reinterpret_cast<T>(found);
}

}  // namespace

CrateResult<std::unique_ptr<TestHost>> TestHost::load(const std::string& module_path, HostOptions options) {
  // The C functions can serve a single state, so a second host is refused until the first one is
  // destroyed.
  if (g_state != nullptr) return std::unexpected(CrateError::located("load error: a host is running"));
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a run, and RTLD_LOCAL
  // keeps the module's symbols from being used by libraries loaded later.
  void* library = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(CrateError::located("dlopen error: " + std::string(reason != nullptr ? reason : "")));
  }
  auto initialize = symbol<PPP_InitializeModule_Func>(library, "PPP_InitializeModule");
  auto get_interface = symbol<PPP_GetInterface_Func>(library, "PPP_GetInterface");
  auto shutdown = symbol<PPP_ShutdownModule_Func>(library, "PPP_ShutdownModule");
  if (!initialize) return std::unexpected(std::move(initialize.error()));
  if (!get_interface) return std::unexpected(std::move(get_interface.error()));
  if (!shutdown) return std::unexpected(std::move(shutdown.error()));

  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->library = library;
  state->shutdown = *shutdown;
  state->main_thread = std::this_thread::get_id();
  // Has to precede PPP_InitializeModule, because the module may already call the host's functions
  // from there, and these read the global.
  g_state = state.get();
  if (state->options.capture_log) {
    // The symbol is a variable holding a function pointer: *sink is its address and **sink the
    // function now in it. A module without the symbol runs on with no log events. The swap comes
    // before initialization so that lines logged there are recorded.
    if (auto sink = symbol<LogSink*>(library, "g_log_function")) {
      state->module_log_sink = *sink;
      state->previous_log_sink = **sink;
      **sink = captured_log;
    }
  }
  const std::int32_t initialized = (*initialize)(1, get_browser_interface);
  state->emit({{"event", "initialize"}, {"result", initialized}});
  state->entries = static_cast<const PPP_Instance*>((*get_interface)(PPP_INSTANCE_INTERFACE));
  if (initialized != PP_OK || state->entries == nullptr) {
    g_state = nullptr;
    return std::unexpected(CrateError::located("PPP_InitializeModule error: " + std::to_string(initialized)));
  }
  return std::unique_ptr<TestHost>(new TestHost(std::move(state)));
}

TestHost::TestHost(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Takes over the main-thread role, so DidDestroy and the shutdown call see the calling thread as
// the main one. Tasks still queued are not run.
TestHost::~TestHost() {
  m_state->main_thread = std::this_thread::get_id();
  // Walks over a copy, so changes to the live map during the destruction cannot disturb the loop.
  // Entries already marked false are skipped inside destroy.
  for (const auto& [instance, alive] : std::map(m_state->alive)) m_state->destroy(instance);
  m_state->shutdown();
  m_state->emit({{"event", "shutdown"}});
  // Done after the shutdown call, so its log lines are still captured, and before the global is
  // cleared, because captured_log reads it.
  if (m_state->module_log_sink != nullptr) *m_state->module_log_sink = m_state->previous_log_sink;
  // The module stays loaded: threads it started may still be leaving.
  g_state = nullptr;
}

// The id is handed out before the module knows the instance, so a caller can queue view changes or
// the destruction right away; they run after the creation.
PP_Instance TestHost::create_instance(InstanceArguments arguments) {
  const PP_Instance instance = m_state->next_instance++;
  m_state->post(
      [state = m_state.get(), instance, arguments = std::move(arguments)] {
        // The pointers refer to strings owned by this task, so they hold only while DidCreate
        // runs. Names and values match by position, in the caller's order.
        std::vector<const char*> names;
        std::vector<const char*> values;
        Event listed = Event::array();
        for (const auto& [name, value] : arguments) {
          names.push_back(name.c_str());
          values.push_back(value.c_str());
          listed.push_back({name, value});
        }
        state->emit({{"event", "create"}, {"instance", instance}, {"args", listed}});
        state->alive[instance] = true;
        const bool created = state->entries->DidCreate(instance, static_cast<std::uint32_t>(names.size()),
                                                       names.data(), values.data()) == PP_TRUE;
        // A refused instance is marked as not alive, so later view changes are dropped and
        // DidDestroy is not called for it.
        state->alive[instance] = created;
        state->emit({{"event", "created"}, {"instance", instance}, {"result", created}});
      },
      std::chrono::milliseconds(0));
  return instance;
}

void TestHost::change_view(PP_Instance instance, PP_Rect position) {
  m_state->post(
      [state = m_state.get(), instance, position] {
        // Checked when the task runs and not when it is queued, because the instance may have been
        // destroyed or refused in between.
        if (!state->alive[instance]) return;
        state->emit({{"event", "view"},
                     {"instance", instance},
                     {"x", position.point.x},
                     {"y", position.point.y},
                     {"width", position.size.width},
                     {"height", position.size.height}});
        // The same rectangle serves as position and as clip, so the module sees its whole area as
        // visible.
        state->entries->DidChangeView(instance, &position, &position);
      },
      std::chrono::milliseconds(0));
}

// Queued like the view changes, so those asked for earlier still reach the module first.
void TestHost::destroy_instance(PP_Instance instance) {
  m_state->post([state = m_state.get(), instance] { state->destroy(instance); }, std::chrono::milliseconds(0));
}

void TestHost::post(std::function<void()> task, std::chrono::milliseconds delay) {
  m_state->post(std::move(task), delay);
}

// The flag is set under the lock so that the loop cannot miss it between its check and its wait.
// It acts on a running loop only, since run_until clears it on entry; posting stop as a task makes
// sure the loop has started.
void TestHost::stop() {
  {
    std::lock_guard guard(m_state->lock);
    m_state->stopping = true;
  }
  m_state->wake.notify_one();
}

void TestHost::run_until(Clock::time_point deadline) {
  m_state->main_thread = std::this_thread::get_id();
  std::unique_lock guard(m_state->lock);
  m_state->stopping = false;
  while (!m_state->stopping) {
    const auto now = Clock::now();
    // Checked before each task, so once the deadline passes even overdue tasks stay queued for a
    // later run. A task already running is not interrupted.
    if (now >= deadline) break;
    if (m_state->tasks.empty() || m_state->tasks.top().due > now) {
      // Sleeps until the next task is due or the deadline, whichever is sooner. Waking early,
      // through post, stop or for no reason, is harmless because the loop checks everything again.
      const auto until = m_state->tasks.empty() ? deadline : std::min(deadline, m_state->tasks.top().due);
      m_state->wake.wait_until(guard, until);
      continue;
    }
    // The queue gives only const access to its top, so the task is copied before it is removed.
    Task task = m_state->tasks.top();
    m_state->tasks.pop();
    // The lock is released while the task runs, because tasks take it themselves when they post or
    // flush, and other threads must be able to queue work meanwhile.
    guard.unlock();
    task.run();
    guard.lock();
  }
}

// Returns a copy made under the lock, so a flush on the loop thread cannot change it afterwards.
// Empty until the instance first flushes its bound graphics.
std::optional<FlushedFrame> TestHost::last_flushed(PP_Instance instance) const {
  std::lock_guard guard(m_state->lock);
  const auto found = m_state->flushed.find(instance);
  if (found == m_state->flushed.end()) return std::nullopt;
  return found->second;
}

}  // namespace vezudu_test_host
