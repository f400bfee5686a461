// Stand-in of the outside face-effect engine. It does real OpenGL work in the context current on
// the thread that initialised it, and changes frames in ways a test can predict:
//   nothing enabled: the source texture copied into the result texture on the GPU;
//   background node and a background held: pure-green texels take the background's texel;
//   beauty-face node with "smooth" = v: bytes 0-2 raised by round(40 v);
//   a filter with intensity i: bytes 0-2 become round(b (1 - i) + (255 - b) i).
// FAKE_BEF_JOURNAL=<file> appends one JSON line per call; FAKE_BEF_FAIL=<function>:<code>[,...]
// makes a function return that code. With FAKE_BEF_KEEP_POINTER=1 a background is held as the
// caller's pointer only and read at each process call, as an engine that keeps it may do: a
// picture freed while the engine still uses it is then read after its release.
// FAKE_BEF_LOG_AT=<level>[,...] logs one line at each level once a log function is set.
#include "bef_effect_ai_api.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// C linkage keeps the plain symbol names, and default visibility exports them even from a library
// built with hidden symbols.
#define FAKE_BEF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using json = nlohmann::ordered_json;

// Results other than 0, each with its own value so that a test can tell which check refused a
// call.
constexpr int not_initialised = -6;
constexpr int no_current_context = -7;
constexpr int wrong_thread = -8;
constexpr int unknown_handle = -10;
constexpr int bad_argument = -11;
constexpr int model_dir_missing = -1;
constexpr int node_path_missing = -2;
constexpr int node_not_set = -3;
constexpr int filter_path_missing = -4;
constexpr int size_mismatch = -5;
constexpr int gl_failure = -9;

// Four bytes per texel and no padding between rows, so row y starts at byte y * width * 4.
struct Background {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  // The caller's buffer when it is kept: `pixels` is then read from it at each process call.
  const std::uint8_t* kept = nullptr;
};

// Read whenever a background is set, so a change of the variable affects the next background and
// not the one already held.
bool keeps_pointer() {
  const char* setting = std::getenv("FAKE_BEF_KEEP_POINTER");
  return setting != nullptr && std::string_view(setting) == "1";
}

// The state behind one handle. Its fields are used without g_lock; engine_call's thread check is
// what ties their use to the init thread.
struct Engine {
  // Empty until init succeeds, so it also serves as the initialised flag.
  std::optional<long> init_thread;
  int render_api = 0;
  int width = 0;
  int height = 0;
  std::string model_dir;
  std::set<std::string> nodes;
  // Values by node path, then by key. They outlive a change of the node list: beauty_smooth skips
  // those of a node no longer set, and they count again when it returns.
  std::map<std::string, std::map<std::string, float>> node_values;
  std::string filter_path;
  float intensity = 0.5F;
  std::optional<Background> background;
  double last_algorithm_time = -1.0;
  // 0 until the first GPU copy creates it; later copies reuse it.
  GLuint copy_framebuffer = 0;
};

// Guards the engine set, the log function and the journal. It is not recursive, so code holding it
// must not call engine_of, log_line or journal.
std::mutex g_lock;
std::set<Engine*> g_engines;
bef_effect_log_func_t g_log = nullptr;
std::vector<std::string> g_journal;
// Backs the pointer that fake_bef_journal_json returns, so it has to outlive that call.
std::string g_journal_text;

long thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

// Null counts as no directory. stat follows symbolic links, so a link to a directory is accepted.
bool is_directory(const char* path) {
  struct stat info {};
  return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The code FAKE_BEF_FAIL forces on the function, if any.
std::optional<int> forced_failure(std::string_view function) {
  // Looked up anew for each call, so a test can change it midway. With
  // "bef_effect_ai_init:-6,bef_effect_ai_process_texture:-9", a process call passes over the first
  // item and gets -9. The first match wins, and an item without a colon is skipped.
  const char* setting = std::getenv("FAKE_BEF_FAIL");
  if (setting == nullptr) return std::nullopt;
  std::string_view rest(setting);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto colon = item.find(':');
    if (colon == std::string_view::npos || item.substr(0, colon) != function) continue;
    return std::atoi(std::string(item.substr(colon + 1)).c_str());
  }
  return std::nullopt;
}

void log_line(int level, const std::string& text) {
  // The function is copied under the lock and called after its release, so a log function that
  // calls back into this library does not deadlock.
  bef_effect_log_func_t log = nullptr;
  {
    std::lock_guard guard(g_lock);
    log = g_log;
  }
  if (log != nullptr) {
    log(level, text.c_str());
  } else {
    std::fprintf(stderr, "libeffect: %s\n", text.c_str());
  }
}

// FAKE_BEF_LOG_AT=<level>[,...]: one line "fake engine line at level <level>" for each.
void log_at_asked_levels() {
  const char* setting = std::getenv("FAKE_BEF_LOG_AT");
  // An unset variable becomes an empty view, which skips the loop.
  std::string_view rest(setting == nullptr ? "" : setting);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const int level = std::atoi(std::string(rest.substr(0, comma)).c_str());
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    log_line(level, "fake engine line at level " + std::to_string(level));
  }
}

// Memory and file are appended under one lock, so both keep the same order. The file is opened and
// closed for each line, which leaves the line written out even if the process crashes later.
void journal(std::string_view function, const json& args, int result) {
  json record;
  record["fn"] = function;
  record["tid"] = thread_id();
  record["args"] = args;
  record["result"] = result;
  const std::string line = record.dump();
  std::lock_guard guard(g_lock);
  g_journal.push_back(line);
  if (const char* file = std::getenv("FAKE_BEF_JOURNAL"); file != nullptr) {
    std::ofstream(file, std::ios::app) << line << '\n';
  }
}

// One call: the forced failure or the body's result, journaled.
template <typename Body>
int call(std::string_view function, const json& args, Body&& body) {
  // Checked before the body runs: a forced code, even 0, means the body is skipped and the
  // engine's state stays as it was. The journal entry is made once the body has returned, so a
  // body may take g_lock itself.
  const auto forced = forced_failure(function);
  const int result = forced ? *forced : body();
  journal(function, args, result);
  return result;
}

// The handle is only compared with the registered pointers and not dereferenced, so a null or
// stray pointer is refused without reading what it points to.
Engine* engine_of(bef_effect_handle_t handle) {
  std::lock_guard guard(g_lock);
  auto* engine = static_cast<Engine*>(handle);
  return g_engines.contains(engine) ? engine : nullptr;
}

// Every call after init must come from the init thread.
int checked_engine(bef_effect_handle_t handle, std::string_view function, Engine*& engine) {
  engine = engine_of(handle);
  if (engine == nullptr) return unknown_handle;
  if (!engine->init_thread) return not_initialised;
  // An OpenGL context is current per thread, so work from another thread would reach a different
  // context or none.
  if (*engine->init_thread != thread_id()) {
    log_line(0, std::string(function) + " called on thread " + std::to_string(thread_id()) + ", engine thread " +
                    std::to_string(*engine->init_thread));
    return wrong_thread;
  }
  return 0;
}

// Puts the handle, init and thread checks inside call(), so a refused call is journaled like any
// other. The body receives an engine that passed all three.
template <typename Body>
int engine_call(std::string_view function, bef_effect_handle_t handle, const json& args, Body&& body) {
  return call(function, args, [&] {
    Engine* engine = nullptr;
    if (const int refused = checked_engine(handle, function, engine); refused != 0) return refused;
    return body(*engine);
  });
}

// OpenGL keeps errors until they are read. Draining those left by earlier code lets later checks
// report only what this call caused.
void clear_gl_errors() {
  while (glGetError() != GL_NO_ERROR) {
  }
}

// Leaves no 2D texture bound instead of restoring the earlier binding. A texture made for another
// target raises an error on the bind and gives nullopt; one without a level 0 reads as 0 by 0,
// which process then compares with the engine's size.
std::optional<std::pair<int, int>> texture_size(GLuint texture) {
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint width = 0;
  GLint height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glGetError() != GL_NO_ERROR) return std::nullopt;
  return std::pair{width, height};
}

// The source level copied into the result texture through a framebuffer, without leaving the GPU.
int copy_on_gpu(Engine& engine, GLuint src, GLuint dst) {
  if (engine.copy_framebuffer == 0) glGenFramebuffers(1, &engine.copy_framebuffer);
  // Only the read binding is changed, so the caller's draw framebuffer stays bound; the read
  // binding is put back at the end.
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, engine.copy_framebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src, 0);
  int result = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? 0 : gl_failure;
  if (result == 0) {
    glBindTexture(GL_TEXTURE_2D, dst);
    // Copies from the read framebuffer into the bound texture, which is why the source is attached
    // and the result is bound.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, engine.width, engine.height);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // The framebuffer is kept between calls. Left attached, the source texture's storage could live
  // on after the caller deletes it.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return glGetError() == GL_NO_ERROR ? result : gl_failure;
}

// Blends a byte towards its inverse: 200 at intensity 0.25 gives 150 + 13.75 = 163.75, stored as
// 164. Intensity 0 changes nothing, 1 inverts, and the default 0.5 turns every byte into 128. The
// clamp covers intensities outside 0 to 1.
std::uint8_t filtered(std::uint8_t byte, float intensity) {
  const double value = byte * (1.0 - intensity) + (255.0 - byte) * intensity;
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Nodes are stored as whole paths, so they are recognised by their tail. A path set with a
// trailing slash does not match.
bool has_node(const Engine& engine, std::string_view tail) {
  return std::any_of(engine.nodes.begin(), engine.nodes.end(), [&](const std::string& path) { return ends_with(path, tail); });
}

std::optional<float> beauty_smooth(const Engine& engine) {
  // The map is sorted by path, so among several beauty nodes with a "smooth" value the first in
  // path order decides, not the one set last.
  for (const auto& [path, values] : engine.node_values) {
    if (path.find("/beauty_") == std::string::npos || !engine.nodes.contains(path)) continue;
    if (const auto found = values.find("smooth"); found != values.end()) return found->second;
  }
  return std::nullopt;
}

// Needs engine.background to be set, which transform checks first.
void apply_background(const Engine& engine, std::vector<std::uint8_t>& pixels) {
  const Background& picture = *engine.background;
  if (picture.width <= 0 || picture.height <= 0) return;
  for (int y = 0; y < engine.height; ++y) {
    for (int x = 0; x < engine.width; ++x) {
      std::uint8_t* texel = &pixels[(static_cast<std::size_t>(y) * engine.width + x) * 4];
      // Only exact green is replaced; (0, 254, 0) stays. Alpha plays no part in the test.
      if (texel[0] != 0 || texel[1] != 255 || texel[2] != 0) continue;
      // Nearest-texel scaling: for a picture 100 wide and a frame 400 wide, x = 399 gives 39900 /
      // 400 = 99, the last column. As x is below the frame width, the result stays below the
      // picture width. The wider type keeps the product from overflowing.
      const int bx = static_cast<int>(static_cast<long long>(x) * picture.width / engine.width);
      const int by = static_cast<int>(static_cast<long long>(y) * picture.height / engine.height);
      const std::uint8_t* from = &picture.pixels[(static_cast<std::size_t>(by) * picture.width + bx) * 4];
      // Three bytes only, so the frame keeps its own alpha.
      std::copy(from, from + 3, texel);
    }
  }
}

// The order matters, as each step works on the result of the one before: a background texel is
// also raised and filtered. With smooth 0.5 the raise is 20, so 250 clamps to 255; a filter at
// 0.25 then makes it 191.
void transform(const Engine& engine, std::vector<std::uint8_t>& pixels) {
  if (engine.background && has_node(engine, "/matting_bg")) apply_background(engine, pixels);
  if (const auto smooth = beauty_smooth(engine)) {
    const long raise = std::lround(40.0 * *smooth);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(std::clamp(pixels[i + c] + raise, 0L, 255L));
    }
  }
  if (!engine.filter_path.empty()) {
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = filtered(pixels[i + c], engine.intensity);
    }
  }
}

// Must mirror the conditions in transform: an effect added only there would be skipped, as process
// would take the plain GPU copy. A "smooth" of 0 still counts as an effect here.
bool is_identity(const Engine& engine) {
  return !(engine.background && has_node(engine, "/matting_bg")) && !beauty_smooth(engine) && engine.filter_path.empty();
}

int process(Engine& engine, GLuint src, GLuint dst) {
  if (engine.background && engine.background->kept != nullptr) {
    Background& picture = *engine.background;
    // Runs for a kept background even when no matting node is set, so the caller's buffer must
    // stay readable until the background is replaced or cleared.
    picture.pixels.assign(picture.kept, picture.kept + static_cast<std::size_t>(picture.width) * picture.height * 4);
  }
  clear_gl_errors();
  const auto source_size = texture_size(src);
  const auto result_size = texture_size(dst);
  if (!source_size || !result_size) return gl_failure;
  // The pixel buffer below is sized from the engine, while glGetTexImage writes the texture's
  // whole level: a larger source would run past its end.
  if (*source_size != std::pair{engine.width, engine.height} || *result_size != *source_size) return size_mismatch;
  if (is_identity(engine)) return copy_on_gpu(engine, src, dst);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(engine.width) * engine.height * 4);
  // Keeps rows packed as the buffer expects. With an alignment of 8 left by the caller, a frame 3
  // wide would have its 12-byte rows padded to 16.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, src);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  transform(engine, pixels);
  glBindTexture(GL_TEXTURE_2D, dst);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, engine.width, engine.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return glGetError() == GL_NO_ERROR ? 0 : gl_failure;
}

// Building a std::string from a null pointer is undefined, and callers may pass null for the texts
// that are journaled.
std::string text_or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace

FAKE_BEF_EXPORT int bef_effect_ai_create(bef_effect_handle_t* out) {
  const int result = call(__func__, json::object(), [&] {
    if (out == nullptr) return bad_argument;
    auto* engine = new Engine();
    {
      std::lock_guard guard(g_lock);
      // From here on engine_of accepts the pointer as a handle.
      g_engines.insert(engine);
    }
    *out = engine;
    return 0;
  });
  if (result == 0) log_line(2, "fake engine ready");
  return result;
}

// Null removes the function, after which log_line writes to standard error again.
FAKE_BEF_EXPORT int bef_effect_ai_set_log_to_local_func(bef_effect_log_func_t log) {
  const int result = call(__func__, json::object({{"log", log != nullptr}}), [&] {
    std::lock_guard guard(g_lock);
    g_log = log;
    return 0;
  });
  // Sent after the body has released g_lock, which log_line takes again to fetch the function just
  // set.
  if (result == 0 && log != nullptr) {
    log_line(2, "fake engine ready");
    log_at_asked_levels();
  }
  return result;
}

FAKE_BEF_EXPORT int bef_effect_ai_set_render_api(bef_effect_handle_t handle, int api) {
  // Before init: only the handle is checked, the thread is not known yet.
  return call(__func__, json::object({{"api", api}}), [&] {
    Engine* engine = engine_of(handle);
    if (engine == nullptr) return unknown_handle;
    // After init, this call is bound to the init thread like the others.
    if (engine->init_thread && *engine->init_thread != thread_id()) return wrong_thread;
    engine->render_api = api;
    return 0;
  });
}

FAKE_BEF_EXPORT int bef_effect_ai_init(bef_effect_handle_t handle, int width, int height, const char* model_dir,
                                       const char* device_name) {
  const json args = {{"width", width}, {"height", height}, {"model_dir", text_or_empty(model_dir)},
                     {"device_name", text_or_empty(device_name)}};
  const int result = call(__func__, args, [&] {
    Engine* engine = engine_of(handle);
    if (engine == nullptr) return unknown_handle;
    // glGetString gives null when no context is current on this thread, which makes it a cheap
    // probe.
    if (glGetString(GL_VERSION) == nullptr) return no_current_context;
    if (!is_directory(model_dir)) return model_dir_missing;
    // State is written only after every check has passed, so a refused init leaves the engine as
    // it was. A repeated init binds the engine to the thread that calls it.
    engine->init_thread = thread_id();
    engine->width = width;
    engine->height = height;
    engine->model_dir = model_dir;
    return 0;
  });
  if (result == 0) log_line(2, "fake engine ready");
  return result;
}

// Mode and order go to the journal and have no effect on frames.
FAKE_BEF_EXPORT int bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode, int order) {
  return engine_call(__func__, handle, {{"mode", mode}, {"order", order}}, [](Engine&) { return 0; });
}

FAKE_BEF_EXPORT int bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle, const char** paths, int count) {
  json list = json::array();
  // The journal's list is built before the arguments are checked, so null paths and a negative
  // count must be harmless here; both give an empty list.
  for (int i = 0; paths != nullptr && i < count; ++i) list.push_back(text_or_empty(paths[i]));
  return engine_call(__func__, handle, {{"paths", list}, {"count", count}}, [&](Engine& engine) {
    if (count < 0 || (count > 0 && paths == nullptr)) return bad_argument;
    // Collected aside and moved in at the end, so one missing directory leaves the previous nodes
    // in force. Duplicate paths collapse into one.
    std::set<std::string> nodes;
    for (int i = 0; i < count; ++i) {
      if (!is_directory(paths[i])) return node_path_missing;
      nodes.insert(paths[i]);
    }
    engine.nodes = std::move(nodes);
    return 0;
  });
}

FAKE_BEF_EXPORT int bef_effect_ai_composer_update_node(bef_effect_handle_t handle, const char* path, const char* key,
                                                       float value) {
  const json args = {{"path", text_or_empty(path)}, {"key", text_or_empty(key)}, {"value", value}};
  return engine_call(__func__, handle, args, [&](Engine& engine) {
    if (path == nullptr || key == nullptr) return bad_argument;
    // The path must equal one given to set_nodes character for character, so the nodes have to be
    // set before their values.
    if (!engine.nodes.contains(path)) return node_not_set;
    engine.node_values[path][key] = value;
    return 0;
  });
}

FAKE_BEF_EXPORT int bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle, const char* path) {
  return engine_call(__func__, handle, {{"path", text_or_empty(path)}}, [&](Engine& engine) {
    const std::string filter = text_or_empty(path);
    // A null or empty path is not an error: it removes the filter and leaves the intensity for the
    // next one.
    if (!filter.empty() && !is_directory(path)) return filter_path_missing;
    engine.filter_path = filter;
    return 0;
  });
}

// The type is only journaled. The value is kept even while no filter is set and applies once one
// is.
FAKE_BEF_EXPORT int bef_effect_ai_set_intensity(bef_effect_handle_t handle, int type, float value) {
  return engine_call(__func__, handle, {{"type", type}, {"value", value}}, [&](Engine& engine) {
    engine.intensity = value;
    return 0;
  });
}

FAKE_BEF_EXPORT int bef_effect_ai_set_render_cache_texture_with_buffer(bef_effect_handle_t handle, const char* key,
                                                                       const bef_effect_image_t* image) {
  json args = {{"key", text_or_empty(key)}, {"image", nullptr}};
  if (image != nullptr) {
    args["image"] = {{"width", image->width}, {"height", image->height}, {"stride", image->stride},
                     {"reserved_0", image->reserved_0}, {"reserved_1", image->reserved_1}};
  }
  return engine_call(__func__, handle, args, [&](Engine& engine) {
    // A null image clears the background.
    if (image == nullptr) {
      engine.background.reset();
      return 0;
    }
    // apply_background and process compute offsets from the width alone, so rows with padding are
    // refused.
    if (image->data == nullptr || image->width <= 0 || image->height <= 0 || image->stride != image->width * 4) return bad_argument;
    Background picture{image->width, image->height, {}, nullptr};
    if (keeps_pointer()) {
      picture.kept = image->data;
    } else {
      // With its own copy, the engine no longer needs the caller's buffer after this call.
      picture.pixels.assign(image->data, image->data + static_cast<std::size_t>(image->stride) * image->height);
    }
    engine.background = std::move(picture);
    return 0;
  });
}

// Takes effect at the next process call, whose textures must both have the new size. The copy
// framebuffer has no storage of its own, so nothing needs to be rebuilt.
FAKE_BEF_EXPORT int bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width, int height) {
  return engine_call(__func__, handle, {{"width", width}, {"height", height}}, [&](Engine& engine) {
    if (width <= 0 || height <= 0) return bad_argument;
    engine.width = width;
    engine.height = height;
    return 0;
  });
}

// Records the time stamp without reading the texture, so this call does not influence the frame.
FAKE_BEF_EXPORT int bef_effect_ai_algorithm_texture(bef_effect_handle_t handle, unsigned int src_texture, double time_stamp) {
  return engine_call(__func__, handle, {{"src", src_texture}, {"ts", time_stamp}}, [&](Engine& engine) {
    engine.last_algorithm_time = time_stamp;
    return 0;
  });
}

FAKE_BEF_EXPORT int bef_effect_ai_process_texture(bef_effect_handle_t handle, unsigned int src_texture,
                                                  unsigned int dst_texture, double time_stamp) {
  const json args = {{"src", src_texture}, {"dst", dst_texture}, {"ts", time_stamp}};
  return engine_call(__func__, handle, args, [&](Engine& engine) {
    // Copying a texture onto itself would read and write the same level at once, for which OpenGL
    // defines no result.
    if (src_texture == dst_texture) return bad_argument;
    return process(engine, src_texture, dst_texture);
  });
}

// Each entry is already serialised JSON, so joining with commas is enough; an empty journal gives
// "[]". The text belongs to the library and holds until the next call of this function rebuilds
// it, so a caller that needs it longer must copy it.
FAKE_BEF_EXPORT const char* fake_bef_journal_json(void) {
  std::lock_guard guard(g_lock);
  g_journal_text = "[";
  for (std::size_t i = 0; i < g_journal.size(); ++i) g_journal_text += (i == 0 ? "" : ",") + g_journal[i];
  g_journal_text += "]";
  return g_journal_text.c_str();
}
