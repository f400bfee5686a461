/*
 * Exercises readers that borrow text from raw pointers, and type-checked boxes reached through
 * opaque void* handles. A value enters through into_handle, is reached through from_handle or
 * shared_handle_value, and leaves through release_handle or take_handle, after which the handle is
 * refused. Failures are compared as whole messages, source position included. The lifetime tests
 * share the counter in Counted and reset it before use; the last test races readers against a
 * release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_str.hpp"

namespace {

using namespace crossed_shared_zoviviroz::crossed_system_pointer;

// A regex, not plain text: the line number is left open as \d+, so editing the named source does
// not break the expectations.
const std::string str_location =
    R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_pointer/pointer_str\.cpp:\d+: )";
const std::string box_location =
    R"(zoviviroz/src/common/crossed_shared_zoviviroz/crossed_system_pointer/pointer_box\.cpp:\d+: )";

// regex_match must consume the whole text, so an extra or missing detail in the message fails too.
bool matches(const crossed_shared_zoviviroz::crossed_error_system::CrateError& error, const std::string& pattern) {
  return std::regex_match(error.to_string(), std::regex(pattern));
}

TEST(PointerStr, AddressText) {
  EXPECT_EQ(pointer_address_text(reinterpret_cast<const void*>(0xAB12)), "0xAB12");
  EXPECT_EQ(pointer_address_text(nullptr), "0x0");
}

TEST(PointerStr, BufferReader) {
  // The accented letter takes two bytes, C3 A9, so the text is 1 + 2 + 3 = 6 bytes long. Lengths
  // below count bytes, not characters.
  const char valid[] = "h\xC3\xA9llo";
  EXPECT_EQ(PointerStr::str_from_buffer_ptr(valid, 6).value(), "h\xC3\xA9llo");
  EXPECT_EQ(PointerStr::str_from_buffer_ptr(valid, 1).value(), "h");
  // A length of 0 never reads the memory, whatever the pointer.
  EXPECT_EQ(PointerStr::str_from_buffer_ptr(nullptr, 0).value(), "");
  EXPECT_EQ(PointerStr::str_from_buffer_ptr(reinterpret_cast<const void*>(0x10), 0).value(), "");
  EXPECT_EQ(PointerStr::str_from_buffer_ptr_utf_unchecked(reinterpret_cast<const void*>(0x10), 0), "");
  EXPECT_EQ(PointerStr::str_from_buffer_ptr_utf_unchecked(valid, 3), "h\xC3\xA9");
  // Comparing addresses shows the result points into the caller's buffer, so it is usable only
  // while that buffer lives.
  EXPECT_EQ(PointerStr::str_from_buffer_ptr(valid, 6).value().data(), valid) << "borrowed, not copied";
}

TEST(PointerStr, BufferReaderErrors) {
  // C3 opens a two-byte sequence but 28 cannot continue it, so one byte at index 0 is at fault.
  // The 2 after the colon in the message is the length passed in.
  const unsigned char broken[] = {0xC3, 0x28};
  const auto text = PointerStr::str_from_buffer_ptr(broken, 2);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(matches(text.error(), str_location + "invalid utf-8 sequence of 1 bytes from index 0: 2, " +
                                        pointer_address_text(broken)))
      << text.error();
  const char cut[] = "h\xC3\xA9";
  // Length 2 ends between C3 and A9. The bytes so far could still become valid, hence "incomplete"
  // from index 1 rather than "invalid".
  const auto cut_text = PointerStr::str_from_buffer_ptr(cut, 2);
  ASSERT_FALSE(cut_text.has_value());
  EXPECT_TRUE(matches(cut_text.error(),
                      str_location + "incomplete utf-8 byte sequence from index 1: 2, " + pointer_address_text(cut)))
      << cut_text.error();
  const auto null = PointerStr::str_from_buffer_ptr(nullptr, 5);
  ASSERT_FALSE(null.has_value());
  EXPECT_TRUE(matches(null.error(), str_location + "str_from_buffer_ptr error: null pointer, 5")) << null.error();
}

TEST(PointerStr, CStringReaders) {
  EXPECT_EQ(PointerStr::str_from_c_char_ptr("").value(), "");
  EXPECT_EQ(PointerStr::str_from_c_char_ptr("plain").value(), "plain");
  // The literal is split because a hex escape takes every hex digit that follows; joined, the b
  // would become part of the escape.
  const char broken[] =
      "a\xFF"
      "b";
  const auto checked = PointerStr::str_from_c_char_ptr(broken);
  ASSERT_FALSE(checked.has_value());
  EXPECT_TRUE(matches(checked.error(),
                      str_location + "invalid utf-8 sequence of 1 bytes from index 1: " + pointer_address_text(broken)))
      << checked.error();
  const auto null = PointerStr::str_from_c_char_ptr(nullptr);
  ASSERT_FALSE(null.has_value());
  EXPECT_TRUE(matches(null.error(), str_location + "str_from_c_char_ptr error: null pointer"));

  struct Case {
    const char* bytes;
    std::string text;
  };
  // Each longest ill-formed part becomes one U+FFFD (EF BF BD). After F0, the bytes 9F 98 are a
  // proper start, so the three give one mark; after ED, A0 is not allowed, so ED A0 80 gives
  // three.
  const Case lossy[] = {
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBDz"},  // E0 80: the lead alone is the ill-formed part
      {"x\xF0\x9F\x98", "x\xEF\xBF\xBD"},          // a cut-off sequence is one replacement
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
      {"", ""},
  };
  for (const auto& c : lossy) EXPECT_EQ(PointerStr::string_from_c_char_ptr(c.bytes), c.text);
  // The lossy reader has no error to return, so null reads as empty text, while the checked reader
  // above reports it.
  EXPECT_EQ(PointerStr::string_from_c_char_ptr(nullptr), "");
}

// Counts live instances. Declaring the copy constructor and destructor suppresses the implicit
// move, so moving one also goes through the counted copy and the total stays balanced.
struct Counted {
  static inline int alive = 0;
  int value;
  explicit Counted(int v) : value(v) { ++alive; }
  Counted(const Counted& other) : value(other.value) { ++alive; }
  ~Counted() { --alive; }
};

TEST(PointerBox, TypedAccessIsChecked) {
  void* handle = BoxHandle::into_handle(std::vector<std::uint8_t>{1, 2, 3});
  const std::shared_ptr<BoxAny> cell = BoxHandle::from_handle(handle).value();

  auto bytes = PointerBox::cast_box_raw_pointer_mut<std::vector<std::uint8_t>>(*cell);
  ASSERT_TRUE(bytes.has_value());
  bytes->get().push_back(4);
  const auto again = PointerBox::cast_box_raw_pointer_ref<std::vector<std::uint8_t>>(*cell);
  // Both accesses reach the same vector object. Its own address stays put even if push_back moves
  // the elements.
  EXPECT_EQ(&again->get(), &bytes->get());
  EXPECT_EQ(again->get(), (std::vector<std::uint8_t>{1, 2, 3, 4}));

  const auto wrong_ref = PointerBox::cast_box_raw_pointer_ref<std::string>(*cell);
  ASSERT_FALSE(wrong_ref.has_value());
  EXPECT_TRUE(matches(wrong_ref.error(), box_location + "cast_box_ref_ptr error")) << wrong_ref.error();
  // The match is on the exact type: vector<char> is refused although its elements have the same
  // size as the stored ones.
  const auto wrong_mut = PointerBox::cast_box_raw_pointer_mut<std::vector<char>>(*cell);
  ASSERT_FALSE(wrong_mut.has_value());
  EXPECT_TRUE(matches(wrong_mut.error(), box_location + "cast_box_mut_ptr error")) << wrong_mut.error();

  EXPECT_EQ(PointerBox::cast_box_raw_pointer_ref<std::vector<std::uint8_t>>(*cell)->get().size(), 4U)
      << "a failed check leaves the value alone";
  // The local share in cell is still held here; unlike take_handle, a release does not need to be
  // the only user.
  ASSERT_TRUE(BoxHandle::release_handle(handle).has_value());
}

TEST(PointerBox, HandlesAreReleasedOnce) {
  // The counter is static and outlives a test, so it starts from a known value here.
  Counted::alive = 0;
  void* handle = BoxHandle::into_handle(Counted(7));
  // The temporary passed in is gone by now, which leaves just the boxed copy.
  EXPECT_EQ(Counted::alive, 1);
  ASSERT_TRUE(BoxHandle::release_handle(handle).has_value());
  EXPECT_EQ(Counted::alive, 0);

  const auto released = BoxHandle::from_handle(handle);
  ASSERT_FALSE(released.has_value());
  EXPECT_TRUE(matches(released.error(), box_location + "box handle error: unknown handle, 0x[0-9A-F]+"));
  EXPECT_FALSE(BoxHandle::release_handle(handle).has_value());
  const auto null = BoxHandle::from_handle(nullptr);
  ASSERT_FALSE(null.has_value());
  EXPECT_TRUE(matches(null.error(), box_location + "box handle error: null handle"));
  // An address that into_handle never returned must be turned away as an error.
  int not_a_cell = 0;
  EXPECT_FALSE(BoxHandle::from_handle(&not_a_cell).has_value());

  void* taken_handle = BoxHandle::into_handle(Counted(9));
  BoxAny taken = BoxHandle::take_handle(taken_handle).value();
  // Taking moves ownership to the local box, so the value stays alive while the handle is already
  // dead.
  EXPECT_EQ(Counted::alive, 1);
  EXPECT_EQ(PointerBox::cast_box_raw_pointer_ref<Counted>(taken)->get().value, 9);
  EXPECT_FALSE(BoxHandle::from_handle(taken_handle).has_value());
}

TEST(PointerBox, AShareOutlivesTheReleaseOfItsHandle) {
  Counted::alive = 0;
  void* handle = BoxHandle::into_handle(Counted(5));
  {
    auto share = PointerBox::shared_handle_value<Counted>(handle);
    ASSERT_TRUE(share.has_value());
    // Release succeeds with a share outstanding: it ends the handle, not the value.
    ASSERT_TRUE(BoxHandle::release_handle(handle).has_value());
    EXPECT_FALSE(BoxHandle::from_handle(handle).has_value()) << "the handle is dead at once";
    EXPECT_EQ(Counted::alive, 1) << "the value lives while it is used";
    EXPECT_EQ(share->get().value, 5);
  }
  EXPECT_EQ(Counted::alive, 0) << "and goes with the last share";

  void* busy = BoxHandle::into_handle(Counted(6));
  {
    const auto share = BoxHandle::from_handle(busy);
    ASSERT_TRUE(share.has_value());
    // Taking needs sole ownership. The refusal leaves the handle valid, which is why the same call
    // succeeds after the scope drops the share.
    const auto refused = BoxHandle::take_handle(busy);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(matches(refused.error(), box_location + "box handle error: handle in use, 0x[0-9A-F]+"));
  }
  EXPECT_TRUE(BoxHandle::take_handle(busy).has_value()) << "taken once nobody uses it";
  EXPECT_EQ(Counted::alive, 0);
}

TEST(PointerBox, ReadersRacingAReleaseSeeTheValueOrADeadHandle) {
  constexpr int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    void* handle = BoxHandle::into_handle(std::vector<int>(64, round));
    // Holds the readers back so that they start reading at about the moment of the release.
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 4; ++reader) {
      readers.emplace_back([&] {
        while (!go.load()) {
        }
        for (int read = 0; read < 50; ++read) {
          auto share = PointerBox::shared_handle_value<std::vector<int>>(handle);
          if (!share) break;
          // All 64 elements equal the round number, so a read of destroyed or foreign memory would
          // show up as a mismatch.
          for (const int value : share->get()) wrong += value != round;
        }
      });
    }
    go.store(true);
    ASSERT_TRUE(BoxHandle::release_handle(handle).has_value());
    // The readers use this round's locals by reference, so they must end before those go out of
    // scope.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
}

}  // namespace
