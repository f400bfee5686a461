// Helpers for the schema's conformance tests, shared by every test program of proto-define.
//
// Descriptor tables
//   describe_schema_file(name) renders a file registered by libnimbo-proto as canonical text,
//   one item per line, nested items indented by two more spaces:
//
//     file proto_google_nimbo/web_socket/proto_remote_info.proto
//     package web_socket.proto_remote_info
//     import proto_google_nimbo/web_socket/proto_server_info.proto      (one per import, in order)
//     option optimize_for: CODE_SIZE                                    (file options, text format)
//     message ProtoRemoteInfo
//       remote_type 1 required ProtoRemoteInfo.ProtoRemoteType
//       port_info 2 required .web_socket.proto_server_info.ProtoServerInfo.ListeningPortInfo
//       enum ProtoRemoteType ProcessBinaryRouter=1 CommandRemoteCenter=2
//
//   A field line is `<name> <number> <label> <type>`, then ` default=<value>` when a default is
//   declared (texts in double quotes, enumerations by value name) and ` [<options>]` when the
//   field has options (` [deprecated: true]`). The label is required, optional, repeated or
//   oneof:<oneof name> for a oneof member. Scalars are named as in a .proto file; messages and
//   enumerations by full name, relative to the package when they are declared in the same
//   file, else with a leading dot. Inside a message come its fields in declaration order, then
//   `reserved <numbers>` (ranges merged, e.g. `reserved 5-7, 10`), then its enumerations, then
//   its nested messages, each in declaration order. Options of messages, enumerations and
//   values, services, extensions and custom JSON names are printed too, so they show as
//   differences.
//
//   matches_descriptor_table(name, expected) compares that text with an expected table (common
//   indentation, blank lines and trailing spaces are ignored) and reports every differing line;
//   matches_table_text(actual, expected) compares two such texts the same way.
//   FileTable {file, table} is one case of a table-driven test; file_table_name names the case
//   after the file's stem.
//
// Schema files
//   schema_descriptor_set() is the descriptor set that the build writes beside the library
//   (nimbo-proto.desc in NIMBO_BIN_DIR, else in the test program's folder); schema_file_names()
//   lists its files, sorted.
//   schema_file(name) is that file in the generated pool (null when the library lacks it).
//   new_schema_message(full_name) is a fresh message of a type of the generated pool.
//
// Wire cases
//   check_wire_case({message, text, hex, strict_ok}) builds the message from text format
//   (missing required fields allowed), compares its partial encoding with the expected bytes
//   and checks that a strict parse of those bytes succeeds exactly when strict_ok says so.
//   from_hex accepts either case and ignores spaces; to_hex writes lower case, space-separated.
//
// Envelopes
//   every_member_round_trips(envelope, oneof, count) checks that the oneof has `count` members
//   and that each, set to an empty message, is written under its own number and read back as
//   the same member.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo_proto_test {

std::string describe_schema_file(const google::protobuf::FileDescriptor& file);

testing::AssertionResult matches_descriptor_table(std::string_view file_name, std::string_view expected);

testing::AssertionResult matches_table_text(std::string_view actual, std::string_view expected);

struct FileTable {
  std::string_view file;   // the file's name in the schema
  std::string_view table;  // its expected descriptor table
};

std::string file_table_name(const testing::TestParamInfo<FileTable>& info);

void PrintTo(const FileTable& file_table, std::ostream* out);

const google::protobuf::FileDescriptorSet& schema_descriptor_set();

std::vector<std::string> schema_file_names();

const google::protobuf::FileDescriptor* schema_file(std::string_view file_name);

std::unique_ptr<google::protobuf::Message> new_schema_message(std::string_view full_name);

std::string from_hex(std::string_view hex);

std::string to_hex(std::string_view bytes);

struct WireCase {
  std::string_view message;  // full name of the message type
  std::string_view text;     // the message in text format
  std::string_view hex;      // its expected encoding
  bool strict_ok;            // whether the strict parse of that encoding succeeds
};

testing::AssertionResult check_wire_case(const WireCase& wire_case);

void PrintTo(const WireCase& wire_case, std::ostream* out);

testing::AssertionResult every_member_round_trips(const google::protobuf::Message& envelope,
                                                  std::string_view oneof_name, int member_count);

}  // namespace nimbo_proto_test
