/*
 * Checks the text and compression helpers: bytes to hexadecimal and back, percent-encoding,
 * protobuf messages carried as hexadecimal text, and gzip streams. Reading a text goes in stages,
 * first percent-decoding with a UTF-8 check, then hexadecimal pairs, then for messages a decoder
 * given by the caller. The refusal tests therefore also check which stage reports the error, by
 * the source position at its start. Gzip output is inflated again with zlib itself, so the
 * compressor is not judged by its own reader.
 */
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "nimbo_shared_zoviviroz/nimbo_system_compress/gnu_zip_compress.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_url_safe.hpp"

namespace {

using nimbo_shared_zoviviroz::nimbo_system_compress::GNUZipCompress;
using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;
using nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress;
using nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertUrlSafe;
using Bytes = std::vector<std::uint8_t>;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// A regular expression, not plain text: the source line is left open, and the messages appended to
// it must escape characters such as the plus sign.
const std::string ship_location =
    R"(zoviviroz/src/common/nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship\.cpp:\d+: )";
const std::string url_location =
    R"(zoviviroz/src/common/nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_url_safe\.cpp:\d+: )";

std::string hex_of(const Bytes& bytes) { return StringByteShip::from_byte_to_string_url_safe(bytes).value(); }

TEST(HexText, Writing) {
  EXPECT_EQ(hex_of({0x00, 0xAB, 0x0F}), "00AB0F");
  EXPECT_EQ(hex_of({}), "");
  Bytes every(256);
  for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string text = hex_of(every);
  EXPECT_EQ(text.size(), 512U);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // Two characters per byte put byte 252 at offset 504, so the tail covers FC to FF.
  EXPECT_EQ(text.substr(504), "FCFDFEFF");
  EXPECT_EQ(StringByteShip::from_string_url_safe_to_byte(text).value(), every);
}

TEST(HexText, ReadingAcceptedTexts) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  // Percent-decoding comes first: %41%42 becomes the text AB and then the single byte AB, while
  // %34%31%61b becomes 41ab and then two bytes. Digits of either case are accepted.
  const Case cases[] = {
      {"00AB0F", {0x00, 0xAB, 0x0F}},
      {"00ab0F", {0x00, 0xAB, 0x0F}},
      {"", {}},
      {"%41%42", {0xAB}},
      {"%34%31%61b", {0x41, 0xAB}},
      {"4%31", {0x41}},
  };
  for (const auto& c : cases) {
    const auto bytes = StringByteShip::from_string_url_safe_to_byte(c.text);
    ASSERT_TRUE(bytes.has_value()) << c.text << ": " << bytes.error();
    EXPECT_EQ(*bytes, c.bytes) << c.text;
  }
}

TEST(HexText, ReadingRefusedTexts) {
  struct Case {
    std::string text, message;
  };
  // The error quotes only the pair that failed: ABC passes AB and stops at the lone C. Pairs are
  // counted in characters, not bytes, so an A followed by a two-byte letter is quoted whole. A
  // percent sign without two digits after it survives decoding and fails as a hexadecimal digit.
  // Bytes that are not UTF-8 are refused earlier, under the other source position.
  const Case cases[] = {
      {"G1", ship_location + "from_str_radix error: invalid digit found in string, 16, G1"},
      {"00+A", ship_location + "from_str_radix error: invalid digit found in string, 16, \\+A"},
      {"ABC", ship_location + "from_str_radix error: odd number of hexadecimal digits, 16, C"},
      {"A", ship_location + "from_str_radix error: odd number of hexadecimal digits, 16, A"},
      {"41%", ship_location + "from_str_radix error: odd number of hexadecimal digits, 16, %"},
      {"%", ship_location + "from_str_radix error: odd number of hexadecimal digits, 16, %"},
      {"A\xC3\xA9", ship_location + "from_str_radix error: invalid digit found in string, 16, A\xC3\xA9"},
      {"\xC3\xA9"
       "A",
       ship_location + "from_str_radix error: invalid digit found in string, 16, \xC3\xA9"
                       "A"},
      {" 0", ship_location + "from_str_radix error: invalid digit found in string, 16,  0"},
      {"%FF", url_location + "from_url_safe_string error: invalid utf-8 sequence of 1 bytes from index 0, %FF"},
      {"00\xC3", url_location + "from_url_safe_string error: incomplete utf-8 byte sequence from index 2, 00\xC3"},
  };
  for (const auto& c : cases) {
    const auto bytes = StringByteShip::from_string_url_safe_to_byte(c.text);
    ASSERT_FALSE(bytes.has_value()) << c.text;
    EXPECT_TRUE(std::regex_match(bytes.error().to_string(), std::regex(c.message))) << bytes.error();
  }
}

TEST(HexText, ARefusedLongTextIsQuotedAtMost4KiB) {
  // Three bytes plus 1048576 make the 1048579 named in the message. The quote keeps the first 4096
  // bytes, which are %FF and 4093 letters.
  const std::string text = "%FF" + std::string(1 << 20, 'A');
  const auto bytes = StringByteShip::from_string_url_safe_to_byte(text);
  ASSERT_FALSE(bytes.has_value());
  const std::string message = bytes.error().to_string();
  // The 400 extra bytes leave room for the source position, the reason and the note about the cut.
  EXPECT_LT(message.size(), 4096U + 400U);
  EXPECT_TRUE(message.ends_with(", %FF" + std::string(4093, 'A') + "... (cut, 1048579 bytes in all)")) << message.substr(0, 200);
}

TEST(HexText, NeverBreaksOnArbitraryBytes) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string alphabet = "0123456789abcdefABCDEF%+G\xC3\xA9\xFF";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const int length = round % 40;
    for (int i = 0; i < length; ++i) {
      // Even rounds use arbitrary bytes, which are mostly refused early; odd rounds draw from
      // near-valid characters to get further into the parser.
      text.push_back(round % 2 == 0 ? static_cast<char>(byte(generator)) : alphabet[pick(generator)]);
    }
    const auto bytes = StringByteShip::from_string_url_safe_to_byte(text);
    if (bytes) {
      // Compares bytes and not texts, since an accepted text may use lower case or percent forms
      // that are not written back.
      EXPECT_EQ(StringByteShip::from_string_url_safe_to_byte(hex_of(*bytes)).value(), *bytes);
    }
  }
}

TEST(UrlSafe, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(TraitConvertUrlSafe::to_url_safe_string("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(TraitConvertUrlSafe::to_url_safe_string("a b/\xC3\xA9%"), "a%20b%2F%C3%A9%25");
  // Decoding takes lower-case digits, leaves a plus sign as it is instead of making it a space,
  // and passes an incomplete %4 through unchanged.
  EXPECT_EQ(TraitConvertUrlSafe::percent_decode("a%20b%2f%C3%A9%25+%4"), "a b/\xC3\xA9%+%4");
  EXPECT_EQ(TraitConvertUrlSafe::percent_decode("%zz%"), "%zz%");
}

TEST(MessageText, IsTheEncodingInHex) {
  google::protobuf::StringValue message;
  message.set_value("AB");
  // 0A is the tag of field 1 with a length, 02 the length, 41 and 42 the letters. An empty value
  // is not encoded at all, hence the empty text below.
  EXPECT_EQ(TraitConvertProtoCompress::proto_to_compress_url_safe_string(message).value(), "0A024142");
  const google::protobuf::StringValue empty;
  EXPECT_EQ(TraitConvertProtoCompress::proto_to_compress_url_safe_string(empty).value(), "");
}

// A decoder as the boundary's: protobuf's own parse, reporting a failure in its own words.
CrateResult<google::protobuf::StringValue> parse_string_value(std::span<const std::uint8_t> bytes) {
  google::protobuf::StringValue message;
  // The located error carries a position in this file, which the test below expects nested inside
  // the outer message.
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return crossed_shared_zoviviroz::crossed_error_system::located_error("bytes unread");
  return message;
}

TEST(MessageText, IsReadBackThroughTheGivenDecoder) {
  const auto read = TraitConvertProtoCompress::proto_from_compress_url_safe_string<google::protobuf::StringValue>(
      "0a024142", parse_string_value);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->value(), "AB");
  // The length byte announces five bytes but only one follows, so the hexadecimal stage succeeds
  // and the decoder is the one to fail.
  const auto broken = TraitConvertProtoCompress::proto_from_compress_url_safe_string<google::protobuf::StringValue>(
      "0A0541", parse_string_value);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(std::regex_match(broken.error().to_string(),
                               std::regex(R"(zoviviroz/tests/hex_gzip_test\.cpp:\d+: proto_from_compress_url_safe_string error: )"
                                          R"(StringValue, zoviviroz/tests/hex_gzip_test\.cpp:\d+: bytes unread)")))
      << broken.error().to_string();
  // G is no hexadecimal digit, so the error comes from the earlier stage and starts with its
  // position, without the wrapping that decoder errors get.
  const auto not_hex = TraitConvertProtoCompress::proto_from_compress_url_safe_string<google::protobuf::StringValue>(
      "0G", parse_string_value);
  ASSERT_FALSE(not_hex.has_value());
  EXPECT_TRUE(std::regex_search(not_hex.error().to_string(), std::regex("^" + ship_location + "from_str_radix error: ")))
      << not_hex.error().to_string();
}

Bytes gunzip(const Bytes& stream) {
  z_stream zlib{};
  // 15 selects the largest window, and adding 16 makes zlib expect a gzip header and trailer
  // instead of its own format.
  EXPECT_EQ(inflateInit2(&zlib, 15 + 16), Z_OK);
  zlib.next_in = const_cast<Bytef*>(stream.data());
  zlib.avail_in = static_cast<uInt>(stream.size());
  Bytes out;
  std::uint8_t chunk[4096];
  int status = Z_OK;
  do {
    zlib.next_out = chunk;
    zlib.avail_out = sizeof chunk;
    status = inflate(&zlib, Z_NO_FLUSH);
    // Only the part of the chunk that inflate filled is appended. The loop ends at the end of the
    // stream or on an error, which the status check then tells apart.
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zlib.avail_out));
  } while (status == Z_OK);
  EXPECT_EQ(status, Z_STREAM_END);
  // Input left over would mean that something was written after the end of the stream.
  EXPECT_EQ(zlib.avail_in, 0U) << "bytes after the trailer";
  inflateEnd(&zlib);
  return out;
}

TEST(Gzip, EmptyInputIsAComplete20ByteStream) {
  const Bytes stream = GNUZipCompress::new_compress().take_byte().value();
  // Ten header bytes, two for an empty deflate block and eight for the trailer make 20; checksum
  // and length are zero for no input.
  const Bytes expected{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xFF,
                       0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(stream, expected);
  EXPECT_TRUE(gunzip(stream).empty());
}

TEST(Gzip, OneCallOrManyGiveTheSameInput) {
  std::mt19937 generator(11);
  std::string input;
  // Six of seven characters come from only three letters, so the text compresses well enough for
  // the size check below.
  for (int i = 0; i < 300000; ++i) input.push_back(static_cast<char>('a' + generator() % (i % 7 == 0 ? 26 : 3)));
  const Bytes expected(input.begin(), input.end());

  const Bytes whole = GNUZipCompress::new_compress().compress_slice(input).value().take_byte().value();
  auto pieces = GNUZipCompress::new_compress();
  // 300000 characters give 30 full pieces and a last one of 30, as substr shortens the final
  // piece.
  for (std::size_t at = 0; at < input.size(); at += 9999) {
    // Each call consumes the compressor and returns it in the result, so it has to be moved in and
    // assigned back.
    pieces = std::move(pieces).compress_slice(std::string_view(input).substr(at, 9999)).value();
  }
  // An empty piece must neither end the stream nor add to it.
  pieces = std::move(pieces).compress_slice(std::string_view()).value();
  const Bytes pieced = std::move(pieces).take_byte().value();

  // Both streams are compared after inflating, so their compressed bytes are free to differ.
  EXPECT_EQ(gunzip(whole), expected);
  EXPECT_EQ(gunzip(pieced), expected);
  EXPECT_LT(whole.size(), input.size() / 2);
  // Header and trailer alone take 18 bytes; a shorter stream would make the indexing below run out
  // of range.
  ASSERT_GE(whole.size(), 18U);
  EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 10), Bytes({0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0xFF}));
  const auto trailer_word = [&](std::size_t from_end) {
    std::uint32_t word = 0;
    // Trailer words are stored lowest byte first, so the loop starts at the highest: E0 93 04 00
    // reads as 0x000493E0, which is 300000.
    for (int i = 3; i >= 0; --i) word = word << 8 | whole[whole.size() - from_end + static_cast<std::size_t>(i)];
    return word;
  };
  // The checksum of the uncompressed input starts eight bytes from the end, its length four bytes
  // from the end.
  EXPECT_EQ(trailer_word(8), crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
  EXPECT_EQ(trailer_word(4), input.size());
}

}  // namespace
