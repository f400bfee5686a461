/*
 * Pins down the hash, the seeded generator, random text and element picks, double-to-unsigned
 * conversion and the colour conversion. Some tests fix exact outputs for a given seed, so a change
 * in algorithm shows at once; others check only properties, such as range and absence of repeats.
 * Picking functions accept any object with random_f64, which lets FixedDraws replace the generator
 * and make each pick predictable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/method_hash.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/saturating_cast.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/trait_color_convert.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/trait_random_cloned.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/thread_number.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_math;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using crossed_shared_zoviviroz::crossed_system_smooth::current_thread_number;

// The 62 characters that text is drawn from. Order matters: a draw selects by position, so
// reordering changes the text a seed produces.
constexpr std::string_view pool_text = "aA0bB1cC2dD3eE4fF5gG6hH7iI8jJ9kKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ";

// Draws the given values in turn.
struct FixedDraws {
  std::vector<double> values;
  std::size_t next = 0;
  // Wraps round, so one value can serve any number of draws; the list must not be empty.
  double random_f64() { return values[next++ % values.size()]; }
};

std::string fill_with(auto& generator, std::size_t size) {
  std::string text(size, '\0');
  CrossedTimeString::random_u8_mut_slice_with(generator, std::span<char>(text));
  return text;
}

TEST(MurHash, KnownValues) {
  EXPECT_EQ(mur_hash_64(std::string_view(""), 0), 0U);
  EXPECT_EQ(mur_hash_64(std::string_view("abc"), 0), 0x9cc9c33498a95efbULL);
  EXPECT_EQ(mur_hash_64(std::string_view("abcdefghij"), 7), 0xa7d70dc4ba282664ULL);
}

TEST(RandomGenerator, SeedZeroGivesTheKnownStateAndDraws) {
  auto generator = Xoshiro256PlusPlus::seed_from_u64(0);
  // The state is compared before the first draw because drawing advances it.
  const std::array<std::uint64_t, 4> expected{0x45cdb581f973f2ecULL, 0xad6cad067346f087ULL, 0x67e71733e3a3d0d0ULL,
                                              0xfe7d8ad772ea9bf2ULL};
  EXPECT_EQ(generator.state(), expected);
  EXPECT_EQ(generator.random_f64(), 0.44732503812027635);
  EXPECT_EQ(generator.random_f64(), 0.4391402709008564);
  EXPECT_EQ(generator.random_f64(), 0.9798802512450956);
}

TEST(RandomGenerator, SeedZeroPicksTheKnownCharacters) {
  auto generator = Xoshiro256PlusPlus::seed_from_u64(0);
  // A draw scales to a position among the characters left, and the pick is removed with the order
  // kept. 0.447 * 62 = 27.7 gives position 27, j; 0.439 * 61 = 26.8 gives 26, the digit 8; 0.980 *
  // 60 = 58.8 gives 58, which is z now that two earlier characters are gone.
  EXPECT_EQ(fill_with(generator, 4), "j8z9");
}

TEST(RandomGenerator, DrawsStayBelowOne) {
  // Extreme bits test the upper bound: a draw of exactly 1.0 would scale to position 62 in a pool
  // whose last is 61.
  Xoshiro256PlusPlus all_ones({~0ULL, ~0ULL, ~0ULL, ~0ULL});
  for (int i = 0; i < 1000; ++i) {
    const double draw = all_ones.random_f64();
    EXPECT_GE(draw, 0.0);
    EXPECT_LT(draw, 1.0);
  }
  for (int i = 0; i < 1000; ++i) {
    const double draw = CrateRandom::random_f64();
    EXPECT_GE(draw, 0.0);
    EXPECT_LT(draw, 1.0);
  }
}

TEST(RandomGenerator, EachThreadHasItsOwnSequence) {
  std::vector<double> first(8), second(8);
  std::thread a([&] { std::ranges::generate(first, CrateRandom::random_f64); });
  std::thread b([&] { std::ranges::generate(second, CrateRandom::random_f64); });
  a.join();
  b.join();
  // Threads sharing one seed would produce equal lists here.
  EXPECT_NE(first, second);
}

TEST(RandomSeeding, TextAndCounter) {
  EXPECT_EQ(random_seed_text(1693926165, 3, 5), "1693926165: ThreadId(3): 5");
  const std::uint64_t a = next_seed_counter();
  const std::uint64_t b = next_seed_counter();
  EXPECT_EQ(a % 2, 1U);
  // The counter stays odd and moves by 2. The exact step holds only while no other thread takes a
  // value between the two calls.
  EXPECT_EQ(b, a + 2);
}

TEST(RandomSeeding, ThreadNumbersArePositiveAndDistinct) {
  // Sized up front because the threads keep references to the elements; the push_back that may
  // move them comes after the joins.
  std::vector<std::uint64_t> numbers(16);
  std::vector<std::thread> threads;
  for (auto& number : numbers) threads.emplace_back([&number] { number = current_thread_number(); });
  for (auto& thread : threads) thread.join();
  numbers.push_back(current_thread_number());
  EXPECT_EQ(current_thread_number(), numbers.back());
  // Numbers must differ even when one thread has ended before another starts.
  EXPECT_EQ(std::set(numbers.begin(), numbers.end()).size(), numbers.size());
  EXPECT_EQ(std::ranges::count(numbers, 0U), 0);
}

TEST(RandomPool, OrderIsFixed) {
  const auto& pool = CrossedTimeString::ref_cell_letter_vec();
  EXPECT_EQ(std::string_view(pool.data(), pool.size()), pool_text);
}

TEST(RandomString, SizesAndRepeats) {
  EXPECT_EQ(CrossedTimeString::random_string_with_size(0), "");
  for (int round = 0; round < 200; ++round) {
    const std::string four = CrossedTimeString::random_string();
    ASSERT_EQ(four.size(), 4U);
    EXPECT_EQ(std::set(four.begin(), four.end()).size(), 4U) << four;
  }
  const std::string sorted_pool = [] {
    std::string pool(pool_text);
    std::ranges::sort(pool);
    return pool;
  }();
  // Asking for 62 uses up the pool, so the sorted result must equal the sorted pool.
  std::string all = CrossedTimeString::random_string_with_size(62);
  std::ranges::sort(all);
  EXPECT_EQ(all, sorted_pool);

  // With the pool exhausted it starts afresh: the first 62 hold every character once, and the 63rd
  // may be any of them.
  const std::string more = CrossedTimeString::random_string_with_size(63);
  std::string head = more.substr(0, 62);
  std::ranges::sort(head);
  EXPECT_EQ(head, sorted_pool);
  EXPECT_NE(pool_text.find(more.back()), std::string_view::npos);

  std::array<std::uint8_t, 16> buffer{};
  CrossedTimeString::random_u8_mut_slice(std::span(buffer));
  for (const auto byte : buffer) EXPECT_NE(pool_text.find(static_cast<char>(byte)), std::string_view::npos);
}

TEST(RandomString, DrawBoundsPickFirstAndLast) {
  FixedDraws zeros{{0.0}};
  EXPECT_EQ(fill_with(zeros, 3), "aA0");
  // The largest double below 1 selects the last remaining character each time: Z, then z, then Y.
  FixedDraws highest{{std::nextafter(1.0, 0.0)}};
  EXPECT_EQ(fill_with(highest, 3), "ZzY");
  // Out-of-range draws are held to the list's ends.
  FixedDraws wild{{-1.0, std::nan(""), 7.5}};
  // -1 and NaN fall to the first remaining character, giving a and then A; 7.5 falls to the last,
  // Z.
  EXPECT_EQ(fill_with(wild, 3), "aAZ");
}

TEST(RandomCloned, PicksAnElement) {
  const std::vector<int> one{42};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(TraitRandomCloned::random_cloned(one).value(), 42);
  const std::vector<int> three{1, 2, 3};
  EXPECT_EQ(TraitRandomCloned::random_cloned(three, FixedDraws{{0.0}}).value(), 1);
  // 0.999 * 3 = 2.997, cut to index 2, the last element.
  EXPECT_EQ(TraitRandomCloned::random_cloned(three, FixedDraws{{0.999}}).value(), 3);
}

TEST(RandomCloned, EmptySequenceIsTheEmptyValueError) {
  const auto picked = TraitRandomCloned::random_cloned(std::vector<int>{});
  ASSERT_FALSE(picked.has_value());
  const std::string text = picked.error().to_string();
  // The closing [^]+ accepts any characters, line breaks included, and needs at least one after
  // the newline; a dot would stop at a line end.
  const std::regex form(
      R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_trait/trait_option_result\.cpp:\d+: )"
      R"(std::optional<int> is empty at position: )"
      R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_math/trait_random_cloned\.cpp:\d+: )"
      R"(index out of range: 0/0, type: int\n[^]+)");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(SaturatingCast, Bounds) {
  // Converting an out-of-range double directly is undefined in C++, so negatives and NaN must give
  // 0 and large values the type's maximum.
  EXPECT_EQ(saturating_unsigned<std::uint32_t>(-3.5), 0U);
  EXPECT_EQ(saturating_unsigned<std::uint32_t>(std::nan("")), 0U);
  EXPECT_EQ(saturating_unsigned<std::uint32_t>(3.9), 3U);
  EXPECT_EQ(saturating_unsigned<std::uint32_t>(4294967295.0), 4294967295U);
  EXPECT_EQ(saturating_unsigned<std::uint32_t>(1e300), 4294967295U);
  EXPECT_EQ(saturating_unsigned<std::uint64_t>(std::numeric_limits<double>::infinity()), ~0ULL);
  // This is 2^64 - 2048, the largest double below 2^64, and must pass through unclamped.
  EXPECT_EQ(saturating_unsigned<std::uint64_t>(18446744073709549568.0), 18446744073709549568ULL);
}

TEST(Hsv, Table) {
  struct Case {
    double h, s, v;
    std::uint32_t word;
  };
  // The word is red, green, blue, then a constant FF. Hue is a fraction of a turn and wraps, so
  // -0.25 equals 0.75. Half of 255 is 127.5 and rounds up to 80 hex; a value of 1.5 gives 382.5,
  // rounded to 383, whose low byte is 7F. 1 - 1e-20 rounds to 1.0, which must still read as red.
  const Case cases[] = {
      {0, 0, 0, 0x000000FF},
      {0, 1, 1, 0xFF0000FF},
      {1.0 / 3, 1, 1, 0x00FF00FF},
      {2.0 / 3, 1, 1, 0x0000FFFF},
      {0.75, 1, 1, 0x8000FFFF},
      {0, 0, 0.5, 0x808080FF},
      {1.0, 1, 1, 0xFF0000FF},
      {-0.25, 1, 1, 0x8000FFFF},
      {0, 0, 1.5, 0x7F7F7FFF},
      {0, 0, -1, 0x000000FF},
      {-1e-20, 1, 1, 0xFF0000FF},
      {std::nan(""), 1, 1, 0xFF0000FF},
      {0, std::nan(""), 1, 0xFF0000FF},
      {std::numeric_limits<double>::infinity(), 0.5, 1, 0xFF0080FF},
      {0, 0, 1e30, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TraitColorConvert::from_hsv(c.h, c.s, c.v), c.word) << c.h << " " << c.s << " " << c.v;
  }
}

}  // namespace
