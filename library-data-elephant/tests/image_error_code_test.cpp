/*
 * Checks how image error codes travel inside error text. Each code can be written as a marker, and
 * code_ident_from_error() finds a marker again in a longer message, trying the codes in
 * declaration order. The table from codec error kinds to these codes is fixed here too, as are the
 * colour words that ColorValue lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crossed_shared_elephant/crossed_system_vision/buffered_image_error.hpp"
#include "crossed_shared_elephant/crossed_system_vision/color_value.hpp"
#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace {

using crossed_shared_elephant::crossed_system_vision::BufferedImageError;
using crossed_shared_elephant::crossed_system_vision::ColorValue;
using crossed_shared_elephant::crossed_system_vision::ImageCodecError;
using crossed_shared_elephant::crossed_system_vision::ImageCodecErrorKind;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

TEST(ImageErrorCode, CodesInDeclarationOrderWithTheirMarkers) {
  struct Expected {
    std::int32_t value;
    const char* name;
  };
  const std::vector<Expected> expected{{-10, "OtherError"},   {-11, "SizeLimited"},  {-12, "DecodeError"},
                                       {-13, "StreamError"},  {-14, "NetworkError"}, {-15, "SizeNotMatch"},
                                       {-16, "UnknownFormat"}};
  // The comparison is by position, so moving a code in the declaration fails the test even if its
  // value and name stay the same; the order matters because it decides which marker is read first.
  const auto codes = BufferedImageError::default_enum_vec();
  ASSERT_EQ(codes.size(), expected.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i].code(), expected[i].value);
    EXPECT_EQ(codes[i].name(), expected[i].name);
    EXPECT_EQ(codes[i].to_code_ident_string(), std::string("[s-BIE]") + expected[i].name + "[e-BIE]");
    // Every marker reads back to its own code.
    EXPECT_EQ(BufferedImageError::code_ident_from_error("x" + codes[i].to_code_ident_string() + "y").value(), codes[i]);
  }
}

TEST(ImageErrorCode, ReadsTheMarkerAmongOtherErrorElements) {
  CrateError chain = CrateError::located("outer op error: ");
  chain.add_str("raw buffer size: 8, width: 1, height: 1, ");
  // The marker goes in as one element, so its text stays in one piece when the chain is turned
  // into a string.
  chain.add_str(BufferedImageError(BufferedImageError::SizeNotMatch).to_code_ident_string());
  chain.add_str(" and more context");
  EXPECT_EQ(BufferedImageError::code_ident_from_error(chain.to_string()).value(), BufferedImageError::SizeNotMatch);
}

TEST(ImageErrorCode, DeclarationOrderDecidesNotPosition) {
  struct Case {
    std::string text;
    BufferedImageError expected;
  };
  // Each text puts the later declared code first. In the first case UnknownFormat (-16) comes
  // earlier in the text, but SizeLimited (-11) is declared earlier and is the one returned.
  const std::vector<Case> cases{
      {"[s-BIE]UnknownFormat[e-BIE] then [s-BIE]SizeLimited[e-BIE]", BufferedImageError::SizeLimited},
      {"[s-BIE]DecodeError[e-BIE][s-BIE]OtherError[e-BIE]", BufferedImageError::OtherError},
      {"[s-BIE]NetworkError[e-BIE][s-BIE]StreamError[e-BIE]", BufferedImageError::StreamError},
  };
  for (const auto& c : cases) EXPECT_EQ(BufferedImageError::code_ident_from_error(c.text).value(), c.expected) << c.text;
}

TEST(ImageErrorCode, NoMarkerIsAnError) {
  // Matching is case-sensitive and needs both the opening and the closing part around the name;
  // empty text fails in the same way.
  for (const std::string text : {"[s-BIE]sizelimited[e-BIE]", "[s-BIE]SizeLimited", "SizeLimited[e-BIE]", ""}) {
    auto code = BufferedImageError::code_ident_from_error(text);
    ASSERT_FALSE(code.has_value()) << text;
    // The source line in the message is matched as any number, so edits to that source do not
    // break the test.
    EXPECT_THAT(code.error().to_string(),
                MatchesRegex(".* is empty at position: elephant/src/common/crossed_shared_elephant/crossed_system_vision/"
                             "buffered_image_error\\.cpp:[0-9]+: error not found in image code: .*"));
    // The searched text is compared literally here, because its square brackets would have a
    // special meaning in the pattern above.
    EXPECT_THAT(code.error().to_string(), EndsWith("error not found in image code: " + text));
  }
}

TEST(ImageErrorCode, CodecKindsMapToCodes) {
  // Encoding and Parameter share OtherError, so six kinds map to five codes, and the original kind
  // cannot always be recovered from the code.
  const std::vector<std::pair<ImageCodecErrorKind, BufferedImageError>> table{
      {ImageCodecErrorKind::Decoding, BufferedImageError::DecodeError},
      {ImageCodecErrorKind::Encoding, BufferedImageError::OtherError},
      {ImageCodecErrorKind::Parameter, BufferedImageError::OtherError},
      {ImageCodecErrorKind::Limits, BufferedImageError::SizeLimited},
      {ImageCodecErrorKind::Unsupported, BufferedImageError::UnknownFormat},
      {ImageCodecErrorKind::IoError, BufferedImageError::StreamError},
  };
  for (const auto& [kind, code] : table) {
    EXPECT_EQ(BufferedImageError::convert_from_image_error(ImageCodecError{kind, "why"}), code);
  }
}

TEST(NamedColour, WordsInDeclarationOrder) {
  // Words are red, green, blue and alpha from the highest byte down. The first is 0, transparent
  // because its alpha is zero, while opaque black is 0x000000FF.
  const std::vector<std::uint32_t> words{0x00000000, 0xFFFFFFFF, 0x000000FF, 0x7F7F7FFF, 0xFF0000FF, 0xFFC800FF,
                                         0x00FFFFFF, 0x0000FFFF, 0x00FF00FF, 0xFFFF00FF, 0xFF00FFFF, 0xFF6B68FF,
                                         0xA8C023FF, 0xD6BF55FF, 0x5394ECFF, 0xAE8ABEFF, 0x299999FF, 0x999999FF};
  const auto colours = ColorValue::default_enum_vec();
  ASSERT_EQ(colours.size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(colours[i].value_u32(), words[i]) << i;
  // The list above ties words to positions only; these two lines tie names to words, with Coral
  // being the twelfth entry.
  EXPECT_EQ(ColorValue(ColorValue::Coral).value_u32(), 0xFF6B68FFu);
  EXPECT_EQ(ColorValue(ColorValue::Transparent).value_u32(), 0u);
}

}  // namespace
