// The stand-in face-effect engine as the plugin uses it: in a real OpenGL context, on the thread
// that initialised it, with the resource folder the build puts beside the test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bef_effect_ai_api.h"
#include "support/gl_context.hpp"

namespace {

using face_fx_test::GlContext;

// The frame, both textures and the size told to the engine all use these numbers. They have to
// agree, since the engine refuses to process textures of another size with -5.
constexpr int width = 1280;
constexpr int height = 720;

std::string resource(const std::string& below) { return face_fx_test::program_directory() + "/b-face-resource/" + below; }

// Bytes that differ from texel to texel, with pure-green texels in the left half of row 0..9.
std::vector<std::uint8_t> test_frame() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // Texels with x below 640 in the first ten rows are pure green, which the engine replaces
      // once the matting node is enabled.
      const bool green = y < 10 && x < width / 2;
      // The sums wrap at 256: at x 100, y 0 the red byte is 700 - 512 = 188. Alpha below stays
      // between 100 and 149, so an engine that wrote 255 there would be noticed.
      p[0] = green ? 0 : static_cast<std::uint8_t>(x * 7 + y);
      p[1] = green ? 255 : static_cast<std::uint8_t>(y * 3);
      p[2] = green ? 0 : static_cast<std::uint8_t>(x ^ y);
      p[3] = static_cast<std::uint8_t>(100 + (x % 50));
    }
  }
  return pixels;
}

// Each test has its own context, engine and pair of textures. The context must be current before
// the engine is initialised, and all later engine calls must come from the same thread; the tests
// read results back from the target texture.
class FakeEffectEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("FAKE_BEF_FAIL");
    ASSERT_TRUE(m_context.ready()) << "no OpenGL context (run under Xvfb)";
    m_context.make_current();
    ASSERT_EQ(bef_effect_ai_create(&m_engine), 0);
    ASSERT_EQ(bef_effect_ai_set_render_api(m_engine, 1), 0);
    ASSERT_EQ(bef_effect_ai_init(m_engine, 1, 1, resource("ModelResource.bundle").c_str(), ""), 0);
    ASSERT_EQ(bef_effect_ai_composer_set_mode(m_engine, 1, 0), 0);
    ASSERT_EQ(bef_effect_ai_set_width_height(m_engine, width, height), 0);
    m_source = test_frame();
    m_src = face_fx_test::texture_with(m_source, width, height);
    // The target starts as all zeros, so a process call that wrote nothing can't be mistaken for a
    // copy of the source.
    m_dst = face_fx_test::texture_with(std::vector<std::uint8_t>(m_source.size(), 0), width, height);
  }
  void TearDown() override {
    ::unsetenv("FAKE_BEF_FAIL");
    // The context is a member and is destroyed only after TearDown, so it still exists when the
    // textures are deleted.
    face_fx_test::delete_texture(m_src);
    face_fx_test::delete_texture(m_dst);
  }

  std::vector<std::uint8_t> processed() {
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_EQ(bef_effect_ai_process_texture(m_engine, m_src, m_dst, 0.0), 0);
    return face_fx_test::pixels_of(m_dst, width, height);
  }

  GlContext m_context;
  bef_effect_handle_t m_engine = nullptr;
  std::vector<std::uint8_t> m_source;
  std::uint32_t m_src = 0;
  std::uint32_t m_dst = 0;
};

TEST_F(FakeEffectEngineTest, NothingEnabledCopiesTheSourceExactly) { EXPECT_EQ(processed(), m_source); }

// Each setting's change on one texel byte (b) of colour channels; alpha is never touched.
struct TransformCase {
  const char* name;
  std::function<void(bef_effect_handle_t)> configure;
  std::function<std::uint8_t(std::uint8_t)> expected;
};

TEST_F(FakeEffectEngineTest, FiltersAndBeautyChangeColourBytesAsConfigured) {
  const std::string beauty = resource("ComposeMakeup.bundle/ComposeMakeup/beauty_Android_lite");
  const std::string filter = resource("FilterResource.bundle/Filter/Filter_01_38");
  // The cases run in order on one engine, and settings carry over: the second undoes the filter of
  // the first, and the third needs it gone. A byte of 200 becomes 55 under the filter; with smooth
  // at 0.5, 100 becomes 120 and 250 stops at 255.
  const std::vector<TransformCase> cases = {
      {"filter at full intensity inverts",
       [&](bef_effect_handle_t e) {
         ASSERT_EQ(bef_effect_ai_set_color_filter_v2(e, filter.c_str()), 0);
         ASSERT_EQ(bef_effect_ai_set_intensity(e, 12, 1.0F), 0);
       },
       [](std::uint8_t b) { return static_cast<std::uint8_t>(255 - b); }},
      {"filter cleared is the identity again",
       [&](bef_effect_handle_t e) { ASSERT_EQ(bef_effect_ai_set_color_filter_v2(e, ""), 0); },
       [](std::uint8_t b) { return b; }},
      {"beauty smooth raises, saturating",
       [&](bef_effect_handle_t e) {
         const char* paths[] = {beauty.c_str()};
         ASSERT_EQ(bef_effect_ai_composer_set_nodes(e, paths, 1), 0);
         ASSERT_EQ(bef_effect_ai_composer_update_node(e, beauty.c_str(), "smooth", 0.5F), 0);
       },
       [](std::uint8_t b) { return static_cast<std::uint8_t>(std::min(255, b + 20)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.configure(m_engine);
    const auto result = processed();
    bool all_match = true;
    // Stops at the first wrong byte; a frame has 3,686,400 of them, and each mismatch would print
    // a message.
    for (std::size_t i = 0; i < result.size() && all_match; ++i) {
      const std::uint8_t want = i % 4 == 3 ? m_source[i] : c.expected(m_source[i]);
      all_match = result[i] == want;
      EXPECT_EQ(result[i], want) << "byte " << i;
    }
  }
}

TEST_F(FakeEffectEngineTest, GreenTexelsTakeTheBackgroundWhenTheNodeIsEnabled) {
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 4);
  // The colours vary between 40 and 42 from texel to texel, so a background taken from the wrong
  // place can show up. Its alpha of 255 never occurs in the frame.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : 40 + i % 3);
  const bef_effect_image_t image{picture.data(), width, height, width * 4, 0, 0};
  ASSERT_EQ(bef_effect_ai_set_render_cache_texture_with_buffer(m_engine, "key", &image), 0);
  // A background alone changes nothing; the green texels are replaced only when the matting node
  // is enabled as well.
  EXPECT_EQ(processed(), m_source) << "background without its node";
  const std::string matting = resource("StickerResource.bundle/stickers/matting_bg");
  const char* paths[] = {matting.c_str()};
  ASSERT_EQ(bef_effect_ai_composer_set_nodes(m_engine, paths, 1), 0);
  const auto result = processed();
  // These positions lie on both sides of the green area's edges: row 9 is the last green one and
  // row 10 is not, and column 639 is green while 640 is not.
  for (int y : {0, 9, 10}) {
    for (int x : {0, width / 2 - 1, width / 2}) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
      const bool green = y < 10 && x < width / 2;
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(result[at + c], green ? picture[at + c] : m_source[at + c]) << x << "," << y;
      // Alpha comes from the frame even where the colours come from the picture.
      EXPECT_EQ(result[at + 3], m_source[at + 3]);
    }
  }
}

TEST_F(FakeEffectEngineTest, AKeptBackgroundIsReadAtEachProcessCall) {
  const std::string matting = resource("StickerResource.bundle/stickers/matting_bg");
  const char* paths[] = {matting.c_str()};
  ASSERT_EQ(bef_effect_ai_composer_set_nodes(m_engine, paths, 1), 0);
  struct Case {
    // The value given to FAKE_BEF_KEEP_POINTER. With "0" the engine shows the bytes as they were
    // when handed over; with "1" it reads the caller's memory at each process call.
    const char* keep;
    std::uint8_t seen;
  };
  // The picture is 40s when handed and 90s when processed.
  for (const Case c : {Case{"0", 40}, Case{"1", 90}}) {
    SCOPED_TRACE(c.keep);
    ::setenv("FAKE_BEF_KEEP_POINTER", c.keep, 1);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 4, 40);
    const bef_effect_image_t image{picture.data(), width, height, width * 4, 0, 0};
    ASSERT_EQ(bef_effect_ai_set_render_cache_texture_with_buffer(m_engine, "key", &image), 0);
    std::fill(picture.begin(), picture.end(), 90);
    EXPECT_EQ(processed()[0], c.seen) << "a green texel";
    // Takes the picture back while its vector is still alive. With "1" the engine reads that
    // memory directly, and it is freed at the end of this round.
    ASSERT_EQ(bef_effect_ai_set_render_cache_texture_with_buffer(m_engine, "key", nullptr), 0);
  }
  ::unsetenv("FAKE_BEF_KEEP_POINTER");
}

TEST_F(FakeEffectEngineTest, RefusesWrongThreadsContextsResourcesAndSizes) {
  int from_other_thread = 0;
  // The join comes before the result is read, so the two threads never touch it at the same time.
  std::thread([&] { from_other_thread = bef_effect_ai_set_intensity(m_engine, 12, 1.0F); }).join();
  EXPECT_EQ(from_other_thread, -8);

  bef_effect_handle_t second = nullptr;
  ASSERT_EQ(bef_effect_ai_create(&second), 0);
  // The context is still current, so the -1 is about the missing folder. The next call turns this
  // round: a good folder but no current context gives -7.
  EXPECT_EQ(bef_effect_ai_init(second, 1, 1, resource("missing").c_str(), ""), -1);
  GlContext::release_current();
  EXPECT_EQ(bef_effect_ai_init(second, 1, 1, resource("ModelResource.bundle").c_str(), ""), -7);
  // The remaining calls need the context again, and so does TearDown, which deletes the textures.
  m_context.make_current();

  const std::string missing = resource("ComposeMakeup.bundle/nothing");
  const char* paths[] = {missing.c_str()};
  EXPECT_EQ(bef_effect_ai_composer_set_nodes(m_engine, paths, 1), -2);
  EXPECT_EQ(bef_effect_ai_composer_update_node(m_engine, missing.c_str(), "smooth", 1.0F), -3);
  EXPECT_EQ(bef_effect_ai_set_color_filter_v2(m_engine, missing.c_str()), -4);
  // The new size is accepted by itself. The mismatch with the 1280 x 720 textures is found only
  // when they are processed.
  ASSERT_EQ(bef_effect_ai_set_width_height(m_engine, 640, 360), 0);
  EXPECT_EQ(bef_effect_ai_process_texture(m_engine, m_src, m_dst, 0.0), -5);
}

TEST_F(FakeEffectEngineTest, InjectedFailuresAreReturnedAndEveryCallIsJournaled) {
  ::setenv("FAKE_BEF_FAIL", "bef_effect_ai_set_intensity:-3,bef_effect_ai_process_texture:-9", 1);
  // The variable is set after the engine was initialised and still takes effect. It lists pairs of
  // function and code, separated by commas.
  EXPECT_EQ(bef_effect_ai_process_texture(m_engine, m_src, m_dst, 4.0), -9);
  // Not in the list, so it runs as usual, which shows that only the named functions fail.
  EXPECT_EQ(bef_effect_ai_algorithm_texture(m_engine, m_src, 4.0), 0);
  const auto journal = nlohmann::json::parse(fake_bef_journal_json());
  ASSERT_TRUE(journal.is_array());
  ASSERT_GE(journal.size(), 2U);
  // The journal also holds earlier calls, such as those from SetUp, so the two made here are
  // counted from its end. The failed call is recorded too, with its injected code.
  const auto& process = journal[journal.size() - 2];
  EXPECT_EQ(process["fn"], "bef_effect_ai_process_texture");
  EXPECT_EQ(process["result"], -9);
  EXPECT_EQ(process["args"]["ts"], 4.0);
  EXPECT_EQ(journal.back()["fn"], "bef_effect_ai_algorithm_texture");
  EXPECT_EQ(journal.back()["tid"], process["tid"]);
}

}  // namespace
