/*
 * Pins the result codes and target contents of two functions that take a target pointer, a data
 * pointer and a length. One parses the bytes as protobuf, the other stores them in a string, and
 * both answer 0 on success. The tests combine wrong arguments to fix which check comes first, and
 * fill the target beforehand to see whether a call changed it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "proto-basic/proto_basic.hpp"
#include "proto_google_nimbo/business/information/proto_build_info.pb.h"

namespace {

using business::information::proto_build_info::ProtoBuildTargetInfo;

std::string complete_info() {
  ProtoBuildTargetInfo info;
  info.set_proto_build_time_stamp("p");
  info.set_compiled_target_string("t");
  info.set_compiled_time_stamp_from_binary("b");
  info.set_compiled_time_stamp_from_proto("s");
  return info.SerializeAsString();
}

struct SetterCase {
  const char* name;
  bool with_data;
  std::size_t length;
  bool with_target;
  std::int32_t code;
};

TEST(SetProtoClosureTest, ChecksRunInTheirOrder) {
  const std::string bytes = complete_info();
  // Rows with two faults fix the order: missing data wins over a zero length and over a missing
  // target, and a zero length wins over a missing target. The oversized row claims 2147483648
  // bytes for a tiny buffer, so it must be refused before the bytes are read.
  const std::vector<SetterCase> cases = {
      {"no data, no length", false, 0, true, -1003},
      {"no data", false, bytes.size(), false, -1003},
      {"no length, no target", true, 0, false, -1004},
      {"no target", true, bytes.size(), false, -1005},
      {"more than 2^31 - 1 bytes", true, static_cast<std::size_t>(std::numeric_limits<int>::max()) + 1, true, -1006},
      {"complete", true, bytes.size(), true, 0},
  };
  for (const auto& c : cases) {
    ProtoBuildTargetInfo target;
    // The marker must survive every failing row; only the complete row replaces it with "t".
    target.set_compiled_target_string("untouched");
    const auto* data = c.with_data ? reinterpret_cast<const std::uint8_t*>(bytes.data()) : nullptr;
    EXPECT_EQ(set_proto_closure(c.with_target ? &target : nullptr, data, c.length), c.code) << c.name;
    EXPECT_EQ(target.compiled_target_string(), c.code == 0 ? "t" : "untouched") << c.name;
  }
}

TEST(SetProtoClosureTest, MissingRequiredFieldOrBadBytesFail) {
  ProtoBuildTargetInfo partial;
  partial.set_compiled_target_string("only one");
  // The partial form serializes without insisting on required fields, which is how the incomplete
  // bytes are made.
  const std::string partial_bytes = partial.SerializePartialAsString();
  ProtoBuildTargetInfo target;
  EXPECT_EQ(set_proto_closure(&target, reinterpret_cast<const std::uint8_t*>(partial_bytes.data()), partial_bytes.size()),
            -1006);
  // Each 0xFF byte has its continuation bit set, so the first field tag is never finished.
  const std::string garbage = "\xFF\xFF\xFF";
  EXPECT_EQ(set_proto_closure(&target, reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()), -1006);
}

TEST(SetStringClosureTest, BytesAreKeptWhole) {
  std::string target = "before";
  // Null data with length 0 is a valid empty string here, whereas set_proto_closure answers -1003
  // for it.
  EXPECT_EQ(set_string_closure(&target, nullptr, 0), 0);
  EXPECT_EQ(target, "");
  // The explicit length keeps the zero byte; without it the literal would end after "a".
  const std::string bytes("a\0b", 3);
  EXPECT_EQ(set_string_closure(&target, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  EXPECT_EQ(target, bytes);
}

}  // namespace
