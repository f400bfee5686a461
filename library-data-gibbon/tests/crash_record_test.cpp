/*
 * Checks that a crash record survives the trip to hex text and back, and that bad text is refused
 * with a reason. Three shared records cover the nested optional parts: no exception, an exception
 * without a sub-code, and one with it. The first test runs both directions, the second only
 * decodes, and the third expects errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbo_shared_gibbon/nimbo_gibbon_native/crash_handler/extern_crash_struct.hpp"

namespace {

using ::testing::HasSubstr;
using nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::ExternCrashStructMacos;
using nimbo_shared_gibbon::nimbo_gibbon_native::crash_handler::InnerExceptionInfoMac;

// Each of the three leading numbers takes four little-endian bytes, so 0x1A03 is written 031A0000.
// A presence byte follows, 00 here, which makes 13 bytes or 26 hex digits.
const ExternCrashStructMacos no_exception{0x103, 0x1A03, 0x2303, std::nullopt};
const ExternCrashStructMacos with_exception{0x103, 0x1A03, 0x2303, InnerExceptionInfoMac{11, 1, std::nullopt}};
const ExternCrashStructMacos with_sub_code{0x103, 0x1A03, 0x2303, InnerExceptionInfoMac{11, 2, 0x7FFF12345678}};

TEST(CrashRecordTest, RecordsWriteTheirFixedTextForms) {
  const std::vector<std::pair<ExternCrashStructMacos, std::string>> cases = {
      {no_exception, "03010000031A00000323000000"},
      {with_exception, "03010000" "031A0000" "03230000" "01" "0B000000" "0100000000000000" "00"},
      {with_sub_code, "03010000" "031A0000" "03230000" "01" "0B000000" "0200000000000000" "01" "78563412FF7F0000"},
  };
  for (const auto& [record, text] : cases) {
    EXPECT_EQ(record.to_text(), text);
    EXPECT_EQ(record.to_bytes().size() * 2, text.size());
    auto decoded = ExternCrashStructMacos::from_text(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().to_string();
    EXPECT_EQ(*decoded, record) << text;
  }
}

TEST(CrashRecordTest, AcceptedSpellingsDecodeToTheSameRecord) {
  // Decoding is looser than writing: lower-case digits, percent escapes (%30%33 is 03) and extra
  // bytes after a complete record, such as FFFF or EE, are accepted.
  const std::vector<std::pair<std::string, ExternCrashStructMacos>> cases = {
      {"03010000031a00000323000000", no_exception},
      {"%30%33010000031A00000323000000", no_exception},
      {"03010000031A00000323000000FFFF", no_exception},
      {"03010000" "031A0000" "03230000" "01" "0b000000" "0100000000000000" "00" "EE", with_exception},
  };
  for (const auto& [text, record] : cases) {
    auto decoded = ExternCrashStructMacos::from_text(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().to_string();
    EXPECT_EQ(*decoded, record) << text;
  }
}

TEST(CrashRecordTest, MalformedTextsFailWithTheirReason) {
  // The texts break at different points: 12 bytes stop just before the exception's presence byte,
  // 02 and 07 are neither of the two presence values, G is no hex digit, and 25 digits cannot pair
  // up into bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "input ends early"},
      {"03010000031A000003230000", "input ends early"},
      {"03010000031A00000323000002", "invalid tag"},
      // 25 bytes: the exception is present but its sub-code presence byte is missing.
      {"03010000" "031A0000" "03230000" "01" "0B000000" "0100000000000000", "input ends early"},
      {"03010000" "031A0000" "03230000" "01" "0B000000" "0100000000000000" "01" "00", "input ends early"},
      {"03010000" "031A0000" "03230000" "01" "0B000000" "0100000000000000" "07", "invalid tag"},
      {"0G010000031A00000323000000", "from_str_radix error: "},
      {"03010000031A0000032300000", ""},
  };
  for (const auto& [text, reason] : cases) {
    auto decoded = ExternCrashStructMacos::from_text(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_THAT(decoded.error().to_string(), HasSubstr(reason)) << text;
    // Only errors met while reading the decoded bytes must name the record type; a failure to turn
    // the text into bytes is not held to that prefix.
    if (reason.starts_with("input") || reason.starts_with("invalid")) {
      EXPECT_THAT(decoded.error().to_string(), HasSubstr("deserialize nimbo_shared_gibbon::nimbo_gibbon_native::"
                                                         "crash_handler::ExternCrashStructMacos, error: "));
    }
  }
}

}  // namespace
