// The plugin's store-side functions, called through the built library as its engine bridge calls
// them: composer nodes and values, the enabled stream, pictures and the main-thread sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "nimbo_test/temporary_data_root.hpp"
#include "proto_google_nimbo/command/to_face_byte_native/to_face_byte_native_13_change_node.pb.h"
#include "proto_google_nimbo/command/to_face_native/to_face_native_17_enable_face_ability.pb.h"
#include "support/face_fx_library.hpp"

namespace {

using ::testing::EndsWith;
using ChangeNodeRequest = command::to_face_byte_native::to_face_byte_native_13_change_node::ToFaceByteNative13ChangeNodeRequest;
using NodeAddRemoveMessage = ChangeNodeRequest::NodeAddRemoveMessage;
using NodeValueConfigMessage = ChangeNodeRequest::NodeValueConfigMessage;
using BackGroundConfig = ChangeNodeRequest::NodeConfigMessage::BackGroundConfig;
using ProcessEnabledInfo = command::to_face_native::to_face_native_17_enable_face_ability::
    ToFaceNative17EnableFaceAbilityRequest_ProcessEnabledInfo;

// Being at namespace scope, this is constructed before main runs and destroyed after the last
// test, so each store in these tests is allocated and used within its lifetime.
const nimbo_test::TemporaryDataRoot data_root("face-fx-store-test", true);

// Partial serialisation skips the check for missing required fields, so a test can send a message
// it filled only in part. A message with no field set gives an empty vector, so its call passes
// length 0.
std::vector<std::uint8_t> bytes_of(const google::protobuf::Message& message) {
  const std::string text = message.SerializePartialAsString();
  return {text.begin(), text.end()};
}

// What the store's callbacks were called with, and the codes they answer.
struct Engine {
  // One entry per call, each holding the whole list of paths. The paths are copied into strings,
  // so the tests can read them after the callback has returned.
  std::vector<std::vector<std::string>> node_sets;
  std::vector<std::tuple<std::string, std::string, float>> values;
  // Zero means success. A test sets another number to make the callback report a failure, which
  // the store's function then answers with -1.
  std::int32_t set_nodes_code = 0;
  std::int32_t value_code = 0;

  // The context is the Engine address given at registration. The call is recorded before the code
  // is answered, so a call that is made to fail still counts in node_sets.
  static std::int32_t set_nodes(void* context, const char** paths, std::size_t count) {
    auto& engine = *static_cast<Engine*>(context);
    engine.node_sets.emplace_back(paths, paths + count);
    return engine.set_nodes_code;
  }
  static std::int32_t node_value(void* context, const char* path, const char* key, float value) {
    auto& engine = *static_cast<Engine*>(context);
    engine.values.emplace_back(path, key, value);
    return engine.value_code;
  }
};

// Each path field is set to its own default. That looks idle, but an unset field is left out of
// the bytes, while a set one is written even when it equals the default. With path_chosen_0 false
// the message names a node that the store refuses.
NodeAddRemoveMessage beauty_node(bool path_chosen_0 = true) {
  NodeAddRemoveMessage node;
  auto& beauty = *node.mutable_beauty_face_data_add_remove();
  beauty.set_beauty_face_model_path_rand_0(beauty.beauty_face_model_path_rand_0());
  beauty.set_beauty_face_model_path_rand_1(beauty.beauty_face_model_path_rand_1());
  beauty.set_path_chosen_0(path_chosen_0);
  return node;
}

// The default is written back for the same reason as in beauty_node: only a field that was set
// reaches the serialised bytes.
NodeAddRemoveMessage palette_colour_node() {
  NodeAddRemoveMessage node;
  auto& colour = *node.mutable_beauty_palette_color_data_add_remove();
  colour.set_beauty_palette_color_model_path(colour.beauty_palette_color_model_path());
  return node;
}

// The node part is copied from beauty_node, so a value and an enabled node carry the same path
// fields and the store can match them. The flag is passed through, which lets a test build a value
// for a node that is refused.
NodeValueConfigMessage smooth_value(float value, bool path_chosen_0 = true) {
  NodeValueConfigMessage message;
  auto& beauty = *message.mutable_node_field_child_msg()->mutable_beauty_face_data_field_config();
  *beauty.mutable_node_beauty_face_path_data() = beauty_node(path_chosen_0).beauty_face_data_add_remove();
  auto& smooth = *beauty.mutable_face_field_child_data()->mutable_config_beauty_smooth_10_data();
  smooth.set_smooth_key(smooth.smooth_key());
  smooth.set_chinese_face_10_name(smooth.chinese_face_10_name());
  message.set_child_node_target_value(value);
  return message;
}

// Every test gets its own store and its own recording engine, so flags and values set by one test
// can't reach the next. The helpers turn message lists into bytes and return the library's code
// unchanged, leaving each test to decide whether 0 or -1 is right.
class FaceFxStoreTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test calls into a library that
  // didn't load or uses a store that wasn't allocated.
  void SetUp() override {
    ASSERT_TRUE(face_fx_test::face_fx_library().loaded()) << face_fx_test::FaceFxLibrary::error();
    ASSERT_EQ(FACE_FX(plugin_g_face_fx_80_00_b_face_storage_alloc)(&m_store), 0);
  }

  // Kept out of SetUp because one test needs a store that is called before it has callbacks. The
  // store is given the address of m_engine, which as a fixture member outlives the test body.
  void register_engine() {
    ASSERT_EQ(FACE_FX(plugin_g_face_fx_82_00_register_set_node_closure)(m_store, &m_engine, Engine::set_nodes), 0);
    ASSERT_EQ(FACE_FX(plugin_g_face_fx_82_03_register_change_node_value_closure)(m_store, &m_engine, Engine::node_value), 0);
  }

  // An empty list is useful too: it changes no flag but still makes the store send the current set
  // of nodes.
  std::int32_t enable(const std::vector<NodeAddRemoveMessage>& nodes) {
    ChangeNodeRequest::NodeVecAdd list;
    for (const auto& node : nodes) *list.add_node_add_vec() = node;
    const auto bytes = bytes_of(list);
    return FACE_FX(plugin_g_face_fx_82_01_enable_node)(m_store, bytes.data(), bytes.size());
  }
  std::int32_t disable(const std::vector<NodeAddRemoveMessage>& nodes) {
    ChangeNodeRequest::NodeVecRemove list;
    for (const auto& node : nodes) *list.add_node_remove_vec() = node;
    const auto bytes = bytes_of(list);
    return FACE_FX(plugin_g_face_fx_82_02_disable_node)(m_store, bytes.data(), bytes.size());
  }
  // The order of the list is kept in the bytes, which matters because a later entry for the same
  // node and key replaces an earlier one.
  std::int32_t change_values(const std::vector<NodeValueConfigMessage>& values) {
    ChangeNodeRequest::NodeVecValueChange list;
    for (const auto& value : values) *list.add_node_value_change_vec() = value;
    const auto bytes = bytes_of(list);
    return FACE_FX(plugin_g_face_fx_82_04_change_node_value)(m_store, bytes.data(), bytes.size());
  }

  void* m_store = nullptr;
  Engine m_engine;
};

// Only the end of the path is fixed. What stands before it depends on where the test program was
// built.
const std::string beauty_path_end = "/b-face-resource/ComposeMakeup.bundle/ComposeMakeup/beauty_Android_lite";

TEST_F(FaceFxStoreTest, EnabledNodesReachTheEngineWithTheirFullPaths) {
  register_engine();
  // Enabling nothing still calls the engine once, with a set of zero paths. No value goes out,
  // since none was recorded.
  ASSERT_EQ(enable({}), 0);
  ASSERT_EQ(m_engine.node_sets.size(), 1U);
  EXPECT_TRUE(m_engine.node_sets[0].empty());
  EXPECT_TRUE(m_engine.values.empty());

  ASSERT_EQ(enable({beauty_node()}), 0);
  ASSERT_EQ(m_engine.node_sets.back().size(), 1U);
  EXPECT_THAT(m_engine.node_sets.back()[0], EndsWith(beauty_path_end));
  // With the known end cut off, the rest must be the folder of the running program, which Linux
  // gives through the /proc/self/exe link. The resources are thus found from the executable and
  // not from the working directory.
  EXPECT_EQ(m_engine.node_sets.back()[0].substr(0, m_engine.node_sets.back()[0].size() - beauty_path_end.size()),
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string());

  // A node outside the catalogue fails the call; earlier entries of the list stay enabled.
  const std::size_t calls = m_engine.node_sets.size();
  // The palette node comes first and is accepted; the second entry is refused. The engine isn't
  // called for this list, so the effect of the first entry shows only at the next successful call.
  EXPECT_EQ(enable({palette_colour_node(), beauty_node(false)}), -1);
  EXPECT_EQ(m_engine.node_sets.size(), calls);
  // Disabling the beauty node sends the set again. The single path left is the palette node, which
  // proves that the failed call had kept its flag.
  ASSERT_EQ(disable({beauty_node()}), 0);
  ASSERT_EQ(m_engine.node_sets.back().size(), 1U);
  EXPECT_THAT(m_engine.node_sets.back()[0], EndsWith("ComposeMakeup/palette/color"));
}

TEST_F(FaceFxStoreTest, FlagsSetBeforeRegistrationAreSentByTheNextFlush) {
  // With no callback registered the call can't deliver the set and answers -1, but the node's flag
  // is already recorded.
  EXPECT_EQ(enable({palette_colour_node()}), -1);
  register_engine();
  // The empty list names no node, so the path that arrives can only come from the call made before
  // registration.
  ASSERT_EQ(enable({}), 0);
  ASSERT_EQ(m_engine.node_sets.size(), 1U);
  ASSERT_EQ(m_engine.node_sets[0].size(), 1U);
  EXPECT_THAT(m_engine.node_sets[0][0], EndsWith("palette/color"));
}

TEST_F(FaceFxStoreTest, ValuesOfDisabledNodesWaitForTheirNodeAndLaterEntriesWin) {
  register_engine();
  // Both entries address the same node and key. The call succeeds although the node is off: the
  // value is held back, and only the later 0.3 survives.
  ASSERT_EQ(change_values({smooth_value(0.9F), smooth_value(0.3F)}), 0);
  EXPECT_TRUE(m_engine.values.empty());
  // Enabling the node delivers its waiting value in the same call. One value arrives, not two,
  // because 0.9 was overwritten before anything was sent.
  ASSERT_EQ(enable({beauty_node()}), 0);
  ASSERT_EQ(m_engine.values.size(), 1U);
  EXPECT_THAT(std::get<0>(m_engine.values[0]), EndsWith(beauty_path_end));
  EXPECT_EQ(std::get<1>(m_engine.values[0]), "smooth");
  EXPECT_FLOAT_EQ(std::get<2>(m_engine.values[0]), 0.3F);

  // A value of a node outside the catalogue is refused and not recorded: later flushes work.
  EXPECT_EQ(change_values({smooth_value(0.5F, false)}), -1);
  ASSERT_EQ(change_values({smooth_value(0.6F)}), 0);
  // Checking the newest entry keeps this independent of how many values a flush repeats.
  EXPECT_FLOAT_EQ(std::get<2>(m_engine.values.back()), 0.6F);
}

TEST_F(FaceFxStoreTest, CallbackFailuresFailTheCallAndStopTheValues) {
  register_engine();
  // The nodes are sent before the values, so a refusal here must end the call with no value sent.
  m_engine.set_nodes_code = 5;
  EXPECT_EQ(enable({beauty_node()}), -1);
  EXPECT_TRUE(m_engine.values.empty());
  m_engine.set_nodes_code = 0;
  m_engine.value_code = 2;
  // The node stayed enabled although the call that enabled it failed, so its value is now sent at
  // once. The callback records it and then answers 2, hence one entry in values and -1 from the
  // call.
  EXPECT_EQ(change_values({smooth_value(0.4F)}), -1);
  EXPECT_EQ(m_engine.values.size(), 1U);

  // An address the library never handed out must be refused with -1, just like the null store
  // below.
  int not_a_store = 0;
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_82_01_enable_node)(&not_a_store, nullptr, 0), -1);
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_82_00_register_set_node_closure)(nullptr, &m_engine, Engine::set_nodes), -1);
}

// Has the shape of the library's setter callback: target, bytes, length. ParseFromArray clears the
// message before reading, so even a call with zero bytes would wipe fields set earlier.
std::int32_t parse_into(void* target, const std::uint8_t* data, std::size_t length) {
  return static_cast<google::protobuf::Message*>(target)->ParseFromArray(data, static_cast<int>(length)) ? 0 : -1006;
}
// Refuses whatever it is given, to show what the getter does with a setter's failure.
std::int32_t refusing_setter(void*, const std::uint8_t*, std::size_t) { return -1006; }

// The engine number serves as a label: the test stores 1 and then 2 and tells from the number read
// back which value the slot holds.
ProcessEnabledInfo enabled_info(std::uint64_t engine) {
  ProcessEnabledInfo info;
  info.set_engine_pointer_zizud(engine);
  info.mutable_enabled_ident()->mutable_zizud_data_memory_info()->set_zizud_device_field(
      business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent::ZizudCameraOne);
  return info;
}

TEST_F(FaceFxStoreTest, TheEnabledStreamSlotKeepsTheLastGoodValue) {
  ProcessEnabledInfo read;
  // A marker. Running parse_into would clear it, so if it is still true after the call, the setter
  // wasn't run.
  read.set_white_pixel_bound(true);
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_81_00_get_using_b_face)(m_store, &read, parse_into), 0);
  EXPECT_TRUE(read.white_pixel_bound()) << "the setter ran on an empty slot";
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_81_01_set_using_b_face)(m_store, nullptr, 0), 0);

  // The second value replaces the first, so the slot should hold engine 2 after the loop.
  for (const std::uint64_t engine : {1U, 2U}) {
    const auto bytes = bytes_of(enabled_info(engine));
    ASSERT_EQ(FACE_FX(plugin_g_face_fx_81_01_set_using_b_face)(m_store, bytes.data(), bytes.size()), 0);
  }
  // Each of these bytes has the high bit set, which in protobuf means that the number goes on. The
  // field tag never ends, so parsing fails, and engine 2 must remain in the slot.
  const std::vector<std::uint8_t> garbage = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_81_01_set_using_b_face)(m_store, garbage.data(), garbage.size()), -1);
  read.Clear();
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_81_00_get_using_b_face)(m_store, &read, parse_into), 0);
  EXPECT_EQ(read.engine_pointer_zizud(), 2U);
  // The getter answers 0 even though the setter refused: the setter's code isn't passed on here.
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_81_00_get_using_b_face)(m_store, &read, refusing_setter), 0);

  // A valid address with length 0 is not an error like the garbage above. It is accepted, and
  // engine 2 can't be read back afterwards.
  const std::uint8_t any = 0;
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_81_01_set_using_b_face)(m_store, &any, 0), 0);
  read.Clear();
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_81_00_get_using_b_face)(m_store, &read, parse_into), 0);
  EXPECT_FALSE(read.has_engine_pointer_zizud());
}

// A raw picture whose pixel (x, y) is (x, y, 7, 255) in RGBA.
BackGroundConfig raw_picture(const std::string& key, std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  // The byte count is a parameter of its own, not computed from the sides, so that a test can send
  // a picture whose buffer doesn't fit its width and height.
  BackGroundConfig config;
  config.set_image_buffer_key(key);
  auto& raw = *config.mutable_image_request_data_b()->mutable_img_raw_field_data();
  raw.set_width(width);
  raw.set_height(height);
  std::string pixels(bytes, '\0');
  // Writes whole pixels only. For 799 bytes the last one starts at 792, since 796 + 3 is not below
  // 799, and the final three bytes stay zero. Coordinates are cut to a byte, so they are unique
  // only for sides up to 256.
  for (std::size_t i = 0; i + 3 < bytes; i += 4) {
    const std::size_t pixel = i / 4;
    pixels[i] = static_cast<char>(pixel % width);
    pixels[i + 1] = static_cast<char>(pixel / width);
    pixels[i + 2] = 7;
    pixels[i + 3] = static_cast<char>(255);
  }
  raw.set_img_buffer_rgba(pixels);
  return config;
}

std::int32_t save(void* store, const BackGroundConfig& config) {
  const auto bytes = bytes_of(config);
  return FACE_FX(plugin_g_face_fx_80_01_b_face_save_image)(store, bytes.data(), bytes.size());
}

// The code starts at -1 and the pointer at null, so an answer that was never filled in can't pass
// for a success. The pixels belong to the library; nothing here frees them.
struct Sized {
  std::int32_t code = -1;
  std::size_t width = 0;
  std::size_t height = 0;
  const std::uint8_t* pixels = nullptr;
};

// The asked size goes in by value, and the size of the answer comes back through separate
// pointers, so a test can compare the two.
Sized pixels_at(void* store, const std::string& key, std::size_t width, std::size_t height, bool bgra) {
  Sized sized;
  sized.code = FACE_FX(plugin_g_face_fx_80_02_b_face_image_buffer_with_size)(store, key.data(), key.size(), &sized.pixels, width,
                                                                            height, bgra, &sized.width, &sized.height);
  return sized;
}

bool has_picture(void* store, const std::string& key) {
  bool has = false;
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_80_03_b_face_has_image_buffer)(store, key.data(), key.size(), &has), 0);
  return has;
}

TEST_F(FaceFxStoreTest, PicturesCoverTheAskedSizeCutAroundTheirMiddle) {
  ASSERT_EQ(save(m_store, raw_picture("bg", 200, 100, 200 * 100 * 4)), 0);
  // The height already fits, so nothing is scaled. Of the 200 columns 100 are too many, and the
  // cut starts at column 50: the first pixel has x 50 and the last one x 149, y 99.
  const auto square = pixels_at(m_store, "bg", 100, 100, false);
  ASSERT_EQ(square.code, 0);
  ASSERT_EQ(square.width, 100U);
  ASSERT_EQ(square.height, 100U);
  EXPECT_EQ(square.pixels[0], 50);
  EXPECT_EQ(square.pixels[(99 * 100 + 99) * 4], 149);
  EXPECT_EQ(square.pixels[(99 * 100 + 99) * 4 + 1], 99);

  // Scaled by 3 to 600 x 300 and cut at (150, 0): output x maps to base column (x + 150) / 3.
  const auto large = pixels_at(m_store, "bg", 300, 300, true);
  ASSERT_EQ(large.code, 0);
  EXPECT_EQ(large.pixels[0 + 2], 50) << "BGRA puts red third";
  EXPECT_EQ(large.pixels[0], 7);
  // For the last pixel, (299 + 150) / 3 gives column 149 and 299 / 3 gives row 99, the same base
  // pixel as in the bottom right corner of the square cut.
  EXPECT_EQ(large.pixels[(299 * 300 + 299) * 4 + 2], (299 + 150) / 3);
  EXPECT_EQ(large.pixels[(299 * 300 + 299) * 4 + 1], 299 / 3);

  // At the picture's own size there is neither scaling nor cutting, so output pixel (20, 10) is
  // base pixel (20, 10).
  const auto own = pixels_at(m_store, "bg", 200, 100, false);
  ASSERT_EQ(own.code, 0);
  EXPECT_EQ(own.pixels[(10 * 200 + 20) * 4], 20);
}

TEST_F(FaceFxStoreTest, SavesRefuseBadPicturesWithTheirImageCodes) {
  struct Case {
    const char* name;
    BackGroundConfig config;
    std::int32_t code;
  };
  BackGroundConfig missing_file;
  missing_file.mutable_image_request_data_b()->set_file_system_path("/nonexistent/picture.png");
  BackGroundConfig unreachable;
  unreachable.mutable_image_request_data_b()->mutable_image_remote_field_data()->set_image_url("http://127.0.0.1:1/p.png");
  // The retries must come to an end and still report the failed download.
  unreachable.mutable_image_request_data_b()->mutable_image_remote_field_data()->set_retry_count(2);
  // Shares the code of a failed download: the scheme is refused and the file isn't read as a
  // picture.
  BackGroundConfig foreign_scheme;
  foreign_scheme.mutable_image_request_data_b()->set_img_url("file:///etc/passwd");
  // The mutable call alone makes the request present, though it is empty. That differs from a
  // message with only a key, which removes the picture and answers 0.
  BackGroundConfig no_source;
  no_source.mutable_image_request_data_b();
  // The first picture is one byte short of 800. The second has the right count, 20000 * 4 bytes,
  // so its width alone must cause the refusal.
  const std::vector<Case> cases = {
      {"byte count differs", raw_picture("bg", 20, 10, 20 * 10 * 4 - 1), -15},
      {"wider than any accepted side", raw_picture("bg", 20000, 1, 20000 * 4), -11},
      {"missing file", missing_file, -1},
      {"unreachable server", unreachable, -14},
      {"scheme other than http or https", foreign_scheme, -14},
      {"no source", no_source, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save(m_store, c.config), c.code);
  }
  int not_a_store = 0;
  // The picture is valid, 2 * 2 * 4 = 16 bytes, so the -1 can only be about the store.
  EXPECT_EQ(save(&not_a_store, raw_picture("bg", 2, 2, 16)), -1);
}

// A server that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, so the system picks a free one and getsockname reads it back. After
    // listen the kernel completes connections by itself, so clients connect although accept is
    // never called.
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_socket, 8) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
  }
  // A copy would close the same socket a second time.
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer() { ::close(m_socket); }
  [[nodiscard]] std::uint16_t port() const { return m_port; }

 private:
  int m_socket = -1;
  // Stays 0 when the constructor gave up early; the test checks this before using the server.
  std::uint16_t m_port = 0;
};

TEST_F(FaceFxStoreTest, ADownloadFromASilentServerEndsAsANetworkError) {
  const SilentServer server;
  ASSERT_NE(server.port(), 0);
  BackGroundConfig config;
  config.mutable_image_request_data_b()->set_img_url("http://127.0.0.1:" + std::to_string(server.port()) + "/picture.png");
  // The connection succeeds, so the save can only fail by giving up the wait for an answer. The
  // test therefore lasts as long as the library waits.
  EXPECT_EQ(save(m_store, config), -14);
}

// A raw picture whose pixel (x, y) is (x mod 256, x / 256, y, 255) in RGBA: every column differs.
BackGroundConfig columns_picture(const std::string& key, std::uint32_t width, std::uint32_t height,
                                 std::optional<std::uint32_t> resize) {
  BackGroundConfig config;
  config.set_image_buffer_key(key);
  auto& request = *config.mutable_image_request_data_b();
  // Set only when given, so that a case without it meets the store's default bound.
  if (resize) request.mutable_image_data_size_option()->set_resize_width_or_height(*resize);
  auto& raw = *request.mutable_img_raw_field_data();
  raw.set_width(width);
  raw.set_height(height);
  std::string pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    // One byte can't number more than 256 columns, so the number is split over two: column 4095
    // becomes (255, 15).
    for (std::uint32_t x = 0; x < width; ++x) pixels.append({static_cast<char>(x % 256), static_cast<char>(x / 256), static_cast<char>(y), '\xFF'});
  }
  raw.set_img_buffer_rgba(pixels);
  return config;
}

// The distinct columns of the first row of the pixels asked at the picture's own size: as many
// as the stored picture has columns, whatever the scaling back to that size.
std::size_t stored_columns(void* store, const std::string& key, std::size_t width, std::size_t height) {
  const auto sized = pixels_at(store, key, width, height, false);
  EXPECT_EQ(sized.code, 0);
  // Without pixels there is nothing to read, and 0 matches no case's expected count.
  if (sized.code != 0) return 0;
  std::set<std::pair<std::uint8_t, std::uint8_t>> columns;
  // Repeated columns fall together in the set. A 3000 wide picture stored at 1500 is doubled on
  // the way back, giving 3000 columns but 1500 different pairs. This works because scaling copies
  // pixels and doesn't blend them.
  for (std::size_t x = 0; x < sized.width; ++x) columns.emplace(sized.pixels[x * 4], sized.pixels[x * 4 + 1]);
  return columns.size();
}

TEST_F(FaceFxStoreTest, SavingBoundsTheBaseAndAKeyAloneRemovesThePicture) {
  struct Case {
    std::uint32_t width;
    std::optional<std::uint32_t> resize;
    std::size_t columns;
  };
  // The default bound and any larger one asked for store at most 4096 columns; smaller pictures
  // and smaller bounds are kept as they are.
  const std::vector<Case> cases = {
      {4200, std::nullopt, 4096}, {4200, 16384, 4096}, {4200, 4200, 4096}, {3000, std::nullopt, 3000}, {3000, 16384, 3000},
      {3000, 1500, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide, bound " << c.resize.value_or(0));
    // The key is the same for all cases, so a save must also drop what was cut from the picture
    // before. Otherwise the last case would still find 3000 columns instead of 1500.
    ASSERT_EQ(save(m_store, columns_picture("big", c.width, 2, c.resize)), 0);
    EXPECT_EQ(stored_columns(m_store, "big", c.width, 2), c.columns);
  }

  EXPECT_TRUE(has_picture(m_store, "big"));
  BackGroundConfig key_only;
  key_only.set_image_buffer_key("big");
  ASSERT_EQ(save(m_store, key_only), 0);
  EXPECT_FALSE(has_picture(m_store, "big"));

  EXPECT_EQ(pixels_at(m_store, "never", 10, 10, false).code, -1);
  // The key counts as present right after a lookup that failed, so a true answer here doesn't
  // promise that pixels can be had.
  EXPECT_TRUE(has_picture(m_store, "never"));
}

TEST_F(FaceFxStoreTest, ServiceFunctionsAnswerWithoutAHost) {
  for (auto* function : {&FACE_FX(plugin_g_face_fx_50_00_register_egl_closure), &FACE_FX(plugin_g_face_fx_50_10_create_e_context),
                         &FACE_FX(plugin_g_face_fx_50_11_make_e_context_current), &FACE_FX(plugin_g_face_fx_50_12_swap_buffer)}) {
    EXPECT_EQ((*function)(), 0);
  }
  // Here the callback's code is the function's answer, unlike the enabled stream getter, which
  // answers 0 when its setter refuses.
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_70_0_exec_directory)(nullptr, [](void*, const std::uint8_t*, std::size_t) { return -1005; }),
            -1005);
  std::string target;
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_70_1_compiled_target_string)(&target, [](void* t, const std::uint8_t* d, std::size_t n) {
              static_cast<std::string*>(t)->assign(reinterpret_cast<const char*>(d), n);
              return 0;
            }),
            0);
  EXPECT_EQ(target, NIMBO_TARGET_TRIPLE);
  // Starts as a known address, so the test can see that a refused send leaves the caller's reply
  // pointer untouched.
  void* reply = &target;
  int not_a_sender = 0;
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_90_02_send_b_face_common_command)(&not_a_sender, nullptr, nullptr, &reply), -1);
  EXPECT_EQ(reply, &target);
  EXPECT_EQ(FACE_FX(plugin_g_face_fx_91_command_receive_response)(&not_a_sender), -1);
}

}  // namespace
