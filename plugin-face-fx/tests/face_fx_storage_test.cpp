// The store's picture cache and its cover-and-centre cut, as a plain library.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "face_fx_storage/face_fx_storage.hpp"

namespace {

using face_fx_storage::BufferedImage;
using face_fx_storage::FaceFxImage;
using face_fx_storage::NamedImages;

// A picture whose pixel (x, y) is (x, y, 0, 255) in RGBA.
BufferedImage gradient(std::uint64_t width, std::uint64_t height) {
  std::vector<std::uint8_t> pixels;
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
    }
  }
  return *BufferedImage::from_rgba8_raw_buffer(pixels, width, height);
}

TEST(FaceFxStorageTest, ANameKeepsItsBaseAndItsTwoNewestSizes) {
  NamedImages images;
  images.put(std::nullopt, FaceFxImage::from_buffered_image(gradient(4, 4)));
  for (std::uint64_t side : {1U, 2U, 3U}) images.put(std::pair(side, side), FaceFxImage::from_buffered_image(gradient(side, side)));
  EXPECT_TRUE(images.find(std::nullopt));
  EXPECT_FALSE(images.find(std::pair<std::uint64_t, std::uint64_t>(1, 1)));
  EXPECT_TRUE(images.find(std::pair<std::uint64_t, std::uint64_t>(2, 2)));
  EXPECT_TRUE(images.find(std::pair<std::uint64_t, std::uint64_t>(3, 3)));
  // Storing a size again makes it the newest.
  images.put(std::pair<std::uint64_t, std::uint64_t>(2, 2), FaceFxImage::from_buffered_image(gradient(2, 2)));
  images.put(std::pair<std::uint64_t, std::uint64_t>(4, 4), FaceFxImage::from_buffered_image(gradient(4, 4)));
  EXPECT_TRUE(images.find(std::pair<std::uint64_t, std::uint64_t>(2, 2)));
  EXPECT_FALSE(images.find(std::pair<std::uint64_t, std::uint64_t>(3, 3)));
}

TEST(FaceFxStorageTest, AnOddSurplusLeavesTheExtraPixelRightAndBottom) {
  struct Case {
    std::uint64_t base_width, base_height, width, height;
    // Base columns of the cut's first row and base rows of its first column.
    std::vector<std::uint8_t> columns, rows;
  };
  // 5 x 4 asked at 4 x 4: no scaling, one column left over, cut at x 0.
  // 7 x 2 asked at 4 x 2: three columns left over, cut at x 1.
  // 3 x 1 asked at 4 x 4: scaled by 4 to 12 x 4, cut at x 4 (base columns 1 only).
  // 1 x 3 asked at 2 x 2: scaled by 2 to 2 x 6, cut at y 2 (base rows 1 only).
  const std::vector<Case> cases = {
      {5, 4, 4, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {7, 2, 4, 2, {1, 2, 3, 4}, {0, 1}},
      {3, 1, 4, 4, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {1, 3, 2, 2, {0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base_width << "x" << c.base_height);
    const auto cut = face_fx_storage::cover_and_centre(gradient(c.base_width, c.base_height), {c.width, c.height});
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->width(), c.width);
    ASSERT_EQ(cut->height(), c.height);
    const auto rgba = cut->img_rgba_raw_buffer();
    std::vector<std::uint8_t> columns;
    std::vector<std::uint8_t> rows;
    for (std::uint64_t x = 0; x < c.width; ++x) columns.push_back(rgba[x * 4]);
    for (std::uint64_t y = 0; y < c.height; ++y) rows.push_back(rgba[y * c.width * 4 + 1]);
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(rows, c.rows);
  }
}

// A picture of one colour: every pixel (shade, shade, shade, 255).
BufferedImage solid(std::uint64_t width, std::uint64_t height, std::uint8_t shade) {
  std::vector<std::uint8_t> pixels;
  for (std::uint64_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {shade, shade, shade, 255});
  return *BufferedImage::from_rgba8_raw_buffer(pixels, width, height);
}

TEST(FaceFxStorageTest, ACutOfAPictureReplacedMeanwhileIsNotKept) {
  struct Case {
    const char* name;
    bool new_picture;
  };
  // Saving clears the name, then inserts its new picture (or none, when the save failed).
  for (const Case c : {Case{"saved again", true}, Case{"cleared", false}}) {
    SCOPED_TRACE(c.name);
    const face_fx_storage::FaceFxStorage store;
    store.insert_image_with_name_size("bg", std::nullopt, solid(4, 2, 10));
    bool saved = false;
    store.set_before_cut_stored([&] {
      if (std::exchange(saved, true)) return;
      store.clear_image_with_name("bg");
      if (c.new_picture) store.insert_image_with_name_size("bg", std::nullopt, solid(4, 2, 200));
    });
    const auto first = store.image_data_with_name_size("bg", face_fx_storage::ImageSize{2, 2});
    store.set_before_cut_stored(nullptr);
    ASSERT_TRUE(saved) << "the lookup cut the picture";
    const auto later = store.image_data_with_name_size("bg", face_fx_storage::ImageSize{2, 2});
    if (!c.new_picture) {
      EXPECT_FALSE(first);
      EXPECT_FALSE(later) << "a cut of the removed picture was kept";
      continue;
    }
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_TRUE(later);
    EXPECT_EQ((*first->rgba)[0], 200) << "the lookup answers the current picture";
    EXPECT_EQ((*later->rgba)[0], 200) << "a cut of the replaced picture was kept";
  }
}

}  // namespace
