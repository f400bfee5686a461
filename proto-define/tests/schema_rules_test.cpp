// The rules that every schema file follows (file options, packages, command folder names and
// numbers, response shapes, envelopes, the routed command, core enumerations) and the figures of
// the whole schema, checked over every file the schema library registers.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/schema_test_support.hpp"

namespace {

namespace gp = google::protobuf;
using nimbo_proto_test::schema_file;
using nimbo_proto_test::schema_file_names;

// Every schema file name begins with this prefix, trailing slash included. It is part of import
// paths but not of the packages.
constexpr std::string_view kRoot = "proto_google_nimbo/";
// Full name as descriptors report it, dotted and without a leading dot. The enum is declared in
// the response of to_face_native 16 and also used by other commands listed in kFailedSecondField.
constexpr std::string_view kImageBindError =
    "command.to_face_native.to_face_native_16_change_bundle_item.ToFaceNative16ChangeBundleItemResponse."
    "ToFaceNative16ChangeBundleItemResponseFailed.ImageBindError";
constexpr std::string_view kLogLevelEnum =
    "business.parameter_launching.service_parameter.ServiceParameterRequest.LogLevelMessage.LogLevelEnum";

// One command folder, as the folder table of the schema conventions gives it.
struct FolderRule {
  std::string_view folder;           // below command/
  std::string_view member_prefix;    // first word of the envelope members
  std::string_view response_oneof;   // the response oneof's name before the command number
  std::string_view success_member;   // the Success member's name before the command number
  std::string_view failed_member;    // the Failed member's name before the command number
  std::string_view failed_text;      // the first field of every Failed
  std::string_view failed_text_10;   // that of command 10, where it differs
  int first_command;
  int last_command;
  int absent_command;  // a number inside the range without a command, 0 for none
  bool level_field;    // field 9 of both envelopes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FolderRule. Failures then show the folder name instead of raw bytes.
void PrintTo(const FolderRule& rule, std::ostream* out) { *out << rule.folder; }

// Drives the CommandFolder tests, the routed command test and the census. The ranges, less the
// absent 39, hold 32 + 19 + 18 + 13 + 9 + 5 + 1 + 3 = 100 commands. to_server has no row because
// its response has no Success or Failed.
const FolderRule kFolders[] = {
    {"to_zizud", "a", "to_zizud_response_either_data_", "success_zizud_", "failed_zizud_", "debug_message", "",
     10, 42, 39, true},
    {"to_render", "r", "to_zizud_render_response_either_data_", "success_render_", "failed_render_",
     "debug_message", "error_message", 10, 28, 0, false},
    {"to_tencent_live", "a", "to_tencent_live_response_either_data_", "success_tencent_live_",
     "failed_tencent_live_", "debug_message", "", 10, 27, 0, true},
    {"to_tencent_render", "r", "to_tencent_render_response_either_data_", "success_render_", "failed_render_",
     "error_message", "", 10, 22, 0, false},
    {"to_face_native", "a", "to_face_native_response_either_data_", "success_face_native_", "failed_face_native_",
     "error_message", "debug_message", 10, 18, 0, false},
    {"to_face_byte_native", "a", "to_face_byte_native_response_either_data_", "success_face_byte_native_",
     "failed_face_byte_native_", "debug_message", "", 11, 15, 0, false},
    {"to_face_render", "a", "to_face_render_response_either_data_", "success_face_", "failed_face_",
     "debug_message", "", 10, 10, 0, false},
    {"to_electron_browser", "a", "to_electron_response_either_data_", "success_browser_electron_",
     "failed_browser_electron_", "debug_message", "", 10, 12, 0, false},
};

// Commands that keep the shape with a listed difference, keyed "<folder> <NN>".
const std::set<std::string> kMembersAtFiveAndSix = {"to_zizud 27", "to_zizud 38", "to_tencent_live 15"};
// Maps a command to the name and type of the additional field 2 in its Failed message. The type is
// spelled as type_name_of returns it: a scalar keyword or a full name.
const std::map<std::string, std::pair<std::string_view, std::string_view>> kFailedSecondField = {
    {"to_zizud 13", {"zizud_error_code", "int32"}},
    {"to_face_native 16", {"image_error_code", kImageBindError}},
    {"to_face_native 18", {"image_error_code", kImageBindError}},
    {"to_face_byte_native 13", {"image_error_code", kImageBindError}},
};
// Responses that nest further types beside Success and Failed. The check works both ways, so an
// entry has to go once its extra types are gone.
const std::set<std::string> kResponsesWithMoreTypes = {"to_zizud 18", "to_tencent_live 11", "to_tencent_live 20",
                                                       "to_tencent_live 21", "to_tencent_live 22"};
// Response names that can't be derived from the file name. The nested Success and Failed names
// build on the name given here.
const std::map<std::string, std::string> kResponseNames = {{"to_zizud 20", "ToZizud20StartVideoCaptureResponse"}};

// A command file with the parts parsed from its name: to_server_10_online.proto gives number 10,
// number_text "10" and verb "online".
struct CommandFile {
  const gp::FileDescriptor* file = nullptr;
  int number = 0;
  std::string number_text;  // two digits
  std::string verb;
};

// Turns "to_face_native" into "ToFaceNative". Underscores are dropped and the next character is
// raised; a digit there stays as it is.
std::string camel_case(std::string_view snake) {
  std::string camel;
  bool upper = true;
  for (char letter : snake) {
    if (letter == '_') {
      upper = true;
      continue;
    }
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char.
    camel.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter))) : letter);
    upper = false;
  }
  return camel;
}

std::string folder_path(std::string_view folder) { return std::string(kRoot) + "command/" + std::string(folder) + "/"; }

// Selects a folder's commands by file name alone and returns them ordered by number, an order that
// the envelope test depends on.
std::map<int, CommandFile> command_files(std::string_view folder) {
  // The envelope file starts with "command_" and not with the folder name, so this pattern leaves
  // it out. Group 1 is the two-digit number and group 2 the verb.
  const std::regex command_name(folder_path(folder) + std::string(folder) + R"(_(\d\d)_([a-z0-9_]+)\.proto)");
  std::map<int, CommandFile> found;
  for (const std::string& name : schema_file_names()) {
    std::smatch match;
    if (!std::regex_match(name, match, command_name)) continue;
    const int number = std::stoi(match[1]);
    // A second file with the same number would replace the first here; the file count in
    // SchemaCensus FilesPerTree is what notices it.
    found[number] = {schema_file(name), number, match[1], match[2]};
  }
  return found;
}

// Visits a message before the types nested in it, to any depth.
void for_each_message(const gp::Descriptor& message, const std::function<void(const gp::Descriptor&)>& visit) {
  visit(message);
  for (int index = 0; index < message.nested_type_count(); ++index) {
    for_each_message(*message.nested_type(index), visit);
  }
}

// Starts the walk above from each top-level message of every schema file.
void for_each_message(const std::function<void(const gp::Descriptor&)>& visit) {
  for (const std::string& name : schema_file_names()) {
    const gp::FileDescriptor* file = schema_file(name);
    for (int index = 0; index < file->message_type_count(); ++index) for_each_message(*file->message_type(index), visit);
  }
}

// Cuts the root and the ".proto" suffix, then turns slashes into dots:
// proto_google_nimbo/command/to_server/command_to_server.proto becomes
// command.to_server.command_to_server. The name must have both parts, since the lengths are
// subtracted unchecked.
std::string package_of_path(std::string_view file_name) {
  std::string package(file_name.substr(kRoot.size(), file_name.size() - kRoot.size() - std::string_view(".proto").size()));
  std::replace(package.begin(), package.end(), '/', '.');
  return package;
}

// Gives one comparable spelling for any field type: the full name for a message or enum, the
// keyword such as "int32" for a scalar. message_type and enum_type return null for fields of other
// kinds.
std::string type_name_of(const gp::FieldDescriptor& field) {
  if (field.message_type() != nullptr) return field.message_type()->full_name();
  if (field.enum_type() != nullptr) return field.enum_type()->full_name();
  return field.type_name();
}

// Fields are taken in declaration order, so 2, 1 fails just as 1, 3 does. A message without fields
// passes.
bool numbered_one_to_n(const gp::Descriptor& message) {
  for (int index = 0; index < message.field_count(); ++index) {
    if (message.field(index)->number() != index + 1) return false;
  }
  return true;
}

// ---- Rules of every file ----

void expect_plain_message(const gp::Descriptor& message) {
  SCOPED_TRACE(message.full_name());
  // An unset options message takes no bytes, so this refuses every message option. It also refuses
  // map fields, whose generated entry types carry the map_entry option.
  EXPECT_EQ(message.options().ByteSizeLong(), 0u);
  EXPECT_EQ(message.extension_range_count(), 0);
  EXPECT_EQ(message.extension_count(), 0);
  for (int index = 0; index < message.field_count(); ++index) {
    const gp::FieldDescriptor& field = *message.field(index);
    // The one option a field may have is deprecated = true. Writing deprecated = false explicitly
    // also fails, because the option is then present with another value.
    gp::FieldOptions allowed;
    allowed.set_deprecated(true);
    EXPECT_TRUE(field.options().ByteSizeLong() == 0 ||
                gp::util::MessageDifferencer::Equals(field.options(), allowed))
        << field.name() << " has options " << field.options().ShortDebugString();
    // True only where the schema spells out a json_name; the name protobuf derives by itself
    // doesn't count.
    EXPECT_FALSE(field.has_json_name()) << field.name();
    if (field.containing_oneof() != nullptr) {
      EXPECT_FALSE(field.is_required()) << field.name();
    }
  }
  for (int index = 0; index < message.enum_type_count(); ++index) {
    const gp::EnumDescriptor& enumeration = *message.enum_type(index);
    // Also rules out allow_alias, so no two values of an enum can share a number.
    EXPECT_EQ(enumeration.options().ByteSizeLong(), 0u) << enumeration.name();
    for (int value = 0; value < enumeration.value_count(); ++value) {
      EXPECT_EQ(enumeration.value(value)->options().ByteSizeLong(), 0u) << enumeration.value(value)->name();
    }
  }
}

TEST(SchemaFiles, FollowTheFileRules) {
  const std::vector<std::string> names = schema_file_names();
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const gp::FileDescriptor* file = schema_file(name);
    ASSERT_NE(file, nullptr) << "not registered by the schema library";
    EXPECT_EQ(file->syntax(), gp::FileDescriptor::SYNTAX_PROTO2);
    // Comparing the whole printed text means that any further file option fails, not only a
    // different optimize_for.
    EXPECT_EQ(file->options().ShortDebugString(), "optimize_for: CODE_SIZE");
    // The one file whose package doesn't follow its path; the path alone would give
    // business.window_option.opengl_version.
    const std::string expected_package = name == "proto_google_nimbo/business/window_option/opengl_version.proto"
                                             ? "business.window_option.face_version_config"
                                             : package_of_path(name);
    EXPECT_EQ(file->package(), expected_package);
    // Protobuf puts enum values in the scope around their enum, so a top-level enum would spread
    // its value names over the whole package.
    EXPECT_EQ(file->enum_type_count(), 0) << "enumerations are declared inside messages";
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
    // Without public imports, a file sees only the types of files that it imports itself.
    EXPECT_EQ(file->public_dependency_count(), 0);
    EXPECT_EQ(file->weak_dependency_count(), 0);
    for (int index = 0; index < file->dependency_count(); ++index) {
      // Keeps the schema self-contained: even an import from google/protobuf/ fails here.
      EXPECT_TRUE(file->dependency(index)->name().starts_with(kRoot)) << file->dependency(index)->name();
    }
    for (int index = 0; index < file->message_type_count(); ++index) {
      for_each_message(*file->message_type(index), expect_plain_message);
    }
  }
}

// The descriptor set beside the library and the files the linked library registers are the same.
TEST(SchemaFiles, TheLibraryRegistersTheDescriptorSet) {
  const gp::FileDescriptorSet& set = nimbo_proto_test::schema_descriptor_set();
  ASSERT_GT(set.file_size(), 0);
  for (const gp::FileDescriptorProto& from_set : set.file()) {
    SCOPED_TRACE(from_set.name());
    const gp::FileDescriptor* registered = schema_file(from_set.name());
    ASSERT_NE(registered, nullptr);
    gp::FileDescriptorProto from_library;
    registered->CopyTo(&from_library);
    // CopyTo leaves out JSON names that protobuf derives itself, while a descriptor set written by
    // protoc carries them. Without this step the comparison below would differ on them.
    registered->CopyJsonNameTo(&from_library);
    EXPECT_TRUE(gp::util::MessageDifferencer::Equals(from_set, from_library));
  }
}

// ---- Command folders ----

class CommandFolder : public testing::TestWithParam<FolderRule> {
 protected:
  // Builds the key of the exception tables, such as "to_zizud 27". The spelling must match theirs
  // exactly, or an exception is silently not applied.
  std::string key(const CommandFile& command) const {
    return std::string(GetParam().folder) + " " + command.number_text;
  }
  // Common start of a command's type names: to_zizud, 10 and get_version give ToZizud10GetVersion.
  std::string type_stem(const CommandFile& command) const {
    return camel_case(GetParam().folder) + command.number_text + camel_case(command.verb);
  }
  std::string response_name(const CommandFile& command) const {
    auto renamed = kResponseNames.find(key(command));
    return renamed != kResponseNames.end() ? renamed->second : type_stem(command) + "Response";
  }
  // Command 10 may differ from the rest of its folder: in to_render it has error_message and
  // command 11 debug_message, in to_face_native the reverse. An empty failed_text_10 means no
  // difference.
  std::string failed_text(const CommandFile& command) const {
    const FolderRule& rule = GetParam();
    return std::string(command.number == 10 && !rule.failed_text_10.empty() ? rule.failed_text_10 : rule.failed_text);
  }
  // Finds the file that gathers the folder's commands, for to_render
  // command/to_render/command_to_render.proto below the root. Tests check the result for null
  // before using it.
  const gp::FileDescriptor* envelope() const {
    return schema_file(folder_path(GetParam().folder) + "command_" + std::string(GetParam().folder) + ".proto");
  }
};

TEST_P(CommandFolder, HoldsOneFilePerCommandNumber) {
  const FolderRule& rule = GetParam();
  std::set<int> expected;
  for (int number = rule.first_command; number <= rule.last_command; ++number) {
    // An absent_command of 0 excludes nothing, as the ranges start at 10 or 11.
    if (number != rule.absent_command) expected.insert(number);
  }
  std::set<int> found;
  for (const auto& [number, command] : command_files(rule.folder)) found.insert(number);
  // Comparing whole sets reports missing and surplus numbers alike.
  EXPECT_EQ(found, expected);
  EXPECT_NE(envelope(), nullptr);
}

TEST_P(CommandFolder, CommandFilesDeclareTheirRequestAndResponse) {
  for (const auto& [number, command] : command_files(GetParam().folder)) {
    SCOPED_TRACE(command.file->name());
    // Exactly two, so helper types have to be nested. The order, request at 0 and response at 1,
    // is what the other tests index by.
    ASSERT_EQ(command.file->message_type_count(), 2);
    EXPECT_EQ(command.file->message_type(0)->name(), type_stem(command) + "Request");
    EXPECT_EQ(command.file->message_type(1)->name(), response_name(command));
  }
}

TEST_P(CommandFolder, ResponsesHoldSuccessOrFailed) {
  const FolderRule& rule = GetParam();
  for (const auto& [number, command] : command_files(rule.folder)) {
    SCOPED_TRACE(command.file->name());
    const gp::Descriptor& response = *command.file->message_type(1);
    // Built on the response's actual name, so a renamed response also needs renamed nested types.
    const gp::Descriptor* success = response.FindNestedTypeByName(response.name() + "Success");
    const gp::Descriptor* failed = response.FindNestedTypeByName(response.name() + "Failed");
    ASSERT_NE(success, nullptr);
    ASSERT_NE(failed, nullptr);
    // Equality of two conditions: a listed response must have more than two nested types, and an
    // unlisted one must not.
    EXPECT_EQ(response.nested_type_count() > 2, kResponsesWithMoreTypes.contains(key(command)));

    ASSERT_EQ(response.oneof_decl_count(), 1);
    const gp::OneofDescriptor& either = *response.oneof_decl(0);
    EXPECT_EQ(either.name(), std::string(rule.response_oneof) + command.number_text);
    // Two fields in the message and two in its oneof leave no room for a field outside the oneof.
    ASSERT_EQ(response.field_count(), 2);
    ASSERT_EQ(either.field_count(), 2);
    // The listed commands use field numbers 5 and 6 instead of 1 and 2. The numbers identify the
    // members on the wire, so they can't be aligned with the rest without breaking stored or sent
    // data.
    const bool moved = kMembersAtFiveAndSix.contains(key(command));
    // Taken by position, so Success has to be declared before Failed.
    const gp::FieldDescriptor& success_member = *either.field(0);
    const gp::FieldDescriptor& failed_member = *either.field(1);
    EXPECT_EQ(success_member.name(), std::string(rule.success_member) + command.number_text + "_response");
    EXPECT_EQ(success_member.number(), moved ? 5 : 1);
    // Descriptors are unique within the pool, so comparing pointers proves that the member has
    // this very type and not one of the same short name.
    EXPECT_EQ(success_member.message_type(), success);
    EXPECT_EQ(failed_member.name(), std::string(rule.failed_member) + command.number_text + "_response");
    EXPECT_EQ(failed_member.number(), moved ? 6 : 2);
    EXPECT_EQ(failed_member.message_type(), failed);

    ASSERT_GE(failed->field_count(), 1);
    const gp::FieldDescriptor& text = *failed->field(0);
    EXPECT_EQ(text.name(), failed_text(command));
    EXPECT_EQ(text.number(), 1);
    EXPECT_TRUE(text.is_required());
    EXPECT_EQ(text.type(), gp::FieldDescriptor::TYPE_STRING);
    auto second = kFailedSecondField.find(key(command));
    // Fixes the exact field count, so a new field in a Failed message needs an entry in
    // kFailedSecondField.
    ASSERT_EQ(failed->field_count(), second == kFailedSecondField.end() ? 1 : 2);
    if (second != kFailedSecondField.end()) {
      const gp::FieldDescriptor& extra = *failed->field(1);
      EXPECT_EQ(extra.name(), second->second.first);
      EXPECT_EQ(extra.number(), 2);
      // Neither required nor repeated leaves optional: a Failed message may come without the code,
      // but not without its text.
      EXPECT_FALSE(extra.is_required() || extra.is_repeated());
      EXPECT_EQ(type_name_of(extra), second->second.second);
    }
  }
}

TEST_P(CommandFolder, EnvelopesHoldOneMemberPerCommand) {
  const FolderRule& rule = GetParam();
  const gp::FileDescriptor* file = envelope();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->message_type_count(), 2);
  const std::map<int, CommandFile> commands = command_files(rule.folder);
  // Side 0 is the request and side 1 the response, which is also the order of the two messages in
  // the envelope and in each command file.
  for (int side = 0; side < 2; ++side) {
    const std::string kind = side == 0 ? "request" : "response";
    const gp::Descriptor& message = *file->message_type(side);
    SCOPED_TRACE(message.full_name());
    // substr(3) drops "to_", which the literal already supplies: to_face_native gives
    // CommandToFaceNativeRequest.
    EXPECT_EQ(message.name(), "CommandTo" + camel_case(rule.folder.substr(3)) + camel_case(kind));
    ASSERT_EQ(message.oneof_decl_count(), 1);
    const gp::OneofDescriptor& members = *message.oneof_decl(0);
    EXPECT_EQ(members.name(), std::string(rule.folder) + "_" + kind);
    // Must hold before the loop below, which steps through the members by index without a bound of
    // its own.
    ASSERT_EQ(members.field_count(), static_cast<int>(commands.size()));
    int index = 0;
    // The map runs in ascending number order while the oneof is read in declaration order, so
    // members have to be declared by rising command number.
    for (const auto& [number, command] : commands) {
      const gp::FieldDescriptor& member = *members.field(index++);
      // For to_server-style parts a, get_version, 10 and request, the name is
      // a_get_version_10_request.
      EXPECT_EQ(member.name(), std::string(rule.member_prefix) + "_" + command.verb + "_" + std::to_string(number) +
                                   "_" + kind);
      // The command number doubles as the field number. Commands start at 10, which leaves 9 free
      // for the level field.
      EXPECT_EQ(member.number(), number);
      EXPECT_EQ(member.message_type(), command.file->message_type(side));
    }
    // Only the level field may stand outside the oneof, and only in folders that have one.
    EXPECT_EQ(message.field_count(), members.field_count() + (rule.level_field ? 1 : 0));
    if (rule.level_field) {
      const gp::FieldDescriptor* level = message.FindFieldByNumber(9);
      ASSERT_NE(level, nullptr);
      EXPECT_EQ(level->name(), std::string(rule.folder) + "_" + kind + "_log_level_field");
      EXPECT_TRUE(level->is_optional());
      ASSERT_NE(level->message_type(), nullptr);
      EXPECT_EQ(level->message_type()->name(), camel_case(rule.folder) + camel_case(kind) + "LevelMessage");
      ASSERT_EQ(level->message_type()->field_count(), 1);
      const gp::FieldDescriptor& value = *level->message_type()->field(0);
      EXPECT_EQ(value.name(), "log_level_" + std::string(rule.folder) + "_" + kind + "_field");
      EXPECT_EQ(value.number(), 1);
      // The level message as a whole is optional, but once present it has to carry a level.
      EXPECT_TRUE(value.is_required());
      EXPECT_EQ(type_name_of(value), kLogLevelEnum);
      // The default must be declared. Without it protobuf would fall back to the enum's first
      // value, whichever that is.
      ASSERT_TRUE(value.has_default_value());
      EXPECT_EQ(value.default_value_enum()->name(), "Info");
    }
  }
  // Imports are compared as a set, so their order is free, but a missing or additional import
  // fails.
  std::set<std::string> imports;
  for (int index = 0; index < file->dependency_count(); ++index) imports.insert(file->dependency(index)->name());
  std::set<std::string> expected;
  for (const auto& [number, command] : commands) expected.insert(command.file->name());
  // This file declares the log level enum, so only envelopes with a level field import it.
  if (rule.level_field) expected.insert("proto_google_nimbo/business/parameter_launching/service_parameter.proto");
  EXPECT_EQ(imports, expected);
}

// Runs each CommandFolder test once per row of kFolders. The folder serves as test name suffix,
// which GoogleTest limits to letters, digits and underscores and requires to be unique.
INSTANTIATE_TEST_SUITE_P(Folders, CommandFolder, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<FolderRule>& info) {
                           return std::string(info.param.folder);
                         });

// The hub's own folder has one command, whose response holds the online identities directly.
TEST(ServerFolder, HoldsTheOnlineCommand) {
  const std::map<int, CommandFile> commands = command_files("to_server");
  // Guards the begin() access on the next line.
  ASSERT_EQ(commands.size(), 1u);
  const CommandFile& online = commands.begin()->second;
  EXPECT_EQ(online.number, 10);
  EXPECT_EQ(online.verb, "online");
  ASSERT_EQ(online.file->message_type_count(), 2);
  EXPECT_EQ(online.file->message_type(0)->name(), "ToServer10OnlineRequest");
  EXPECT_EQ(online.file->message_type(0)->field_count(), 0);
  const gp::Descriptor& response = *online.file->message_type(1);
  EXPECT_EQ(response.name(), "ToServer10OnlineResponse");
  EXPECT_EQ(response.oneof_decl_count(), 0);
  EXPECT_EQ(response.nested_type_count(), 0);
  ASSERT_EQ(response.field_count(), 1);
  EXPECT_EQ(response.field(0)->name(), "online_device");
  // The field number repeats the command number 10 here instead of starting at 1.
  EXPECT_EQ(response.field(0)->number(), 10);
  EXPECT_TRUE(response.field(0)->is_repeated());
  EXPECT_EQ(type_name_of(*response.field(0)), "web_socket.proto_client_info.ProtoClientInfo");

  const gp::FileDescriptor* envelope = schema_file("proto_google_nimbo/command/to_server/command_to_server.proto");
  ASSERT_NE(envelope, nullptr);
  // Same request and response sides as in the folder envelopes, with "s" as the first word of the
  // members.
  for (int side = 0; side < 2; ++side) {
    const gp::Descriptor& message = *envelope->message_type(side);
    const std::string kind = side == 0 ? "request" : "response";
    ASSERT_EQ(message.field_count(), 1);
    EXPECT_EQ(message.field(0)->name(), "s_online_10_" + kind);
    EXPECT_EQ(message.field(0)->number(), 10);
    ASSERT_NE(message.field(0)->containing_oneof(), nullptr);
    EXPECT_EQ(message.field(0)->containing_oneof()->name(), "to_server_" + kind);
    EXPECT_EQ(message.field(0)->message_type(), online.file->message_type(side));
  }
}

// ---- The routed command ----

TEST(RoutedCommand, CarriesEveryEnvelopeAsARequestAndResponsePair) {
  const gp::FileDescriptor* file = schema_file("proto_google_nimbo/command/command_data_to_target.proto");
  ASSERT_NE(file, nullptr);
  const gp::Descriptor& routed = *file->message_type(0);
  ASSERT_EQ(routed.oneof_decl_count(), 1);
  EXPECT_EQ(routed.oneof_decl(0)->name(), "to_target_data");
  // Equal counts mean that no field stands outside the oneof, so a routed command carries at most
  // one payload.
  EXPECT_EQ(routed.field_count(), routed.oneof_decl(0)->field_count());

  // to_server is added by hand because kFolders leaves it out. Nine folders give 18 members, one
  // request and one response each.
  std::vector<std::string_view> folders = {"to_server"};
  for (const FolderRule& rule : kFolders) folders.push_back(rule.folder);
  ASSERT_EQ(routed.field_count(), 2 * static_cast<int>(folders.size()));
  for (std::string_view folder : folders) {
    SCOPED_TRACE(folder);
    const gp::FileDescriptor* envelope = schema_file(folder_path(folder) + "command_" + std::string(folder) + ".proto");
    ASSERT_NE(envelope, nullptr);
    const gp::FieldDescriptor* request = routed.FindFieldByName(std::string(folder) + "_request_data");
    const gp::FieldDescriptor* response = routed.FindFieldByName(std::string(folder) + "_response_data");
    ASSERT_NE(request, nullptr);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(request->message_type(), envelope->message_type(0));
    EXPECT_EQ(response->message_type(), envelope->message_type(1));
    // Fixes only that a response directly follows its request; the starting numbers are left open.
    EXPECT_EQ(response->number(), request->number() + 1);
  }
}

// ---- Enumerations of the core folders ----

TEST(CoreEnumerations, NumberFromOneInDeclarationOrderUnlessListed) {
  // Keyed by the enum's short name, so an entry applies to every enum of that name in the files
  // selected below. The numbers stand in declaration order.
  const std::map<std::string, std::vector<int>> listed = {
      {"ProtoClientType", {0, 1, 2}},
      {"FeatureEnum", {100, 200, 201, 202, 203, 204, 205, 300, 400}},
      {"ZizudDeviceSharedProtoEnum", {1, 2, 3, 4, 100}},
      {"TencentDeviceSharedProtoEnum", {14, 15}},
      {"RotationTypeEnum", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"ImageBindError", {-10, -11, -12, -13, -14, -15, -16}},
  };
  // Takes in business, web_socket and five command folders. Enums of to_zizud, to_render,
  // to_tencent_live and to_tencent_render are not held to this rule.
  const std::regex core_file(R"(proto_google_nimbo/(business|web_socket|command/(to_server|to_face_render|)"
                             R"(to_electron_browser|to_face_native|to_face_byte_native))/.*)");
  std::set<std::string> seen;
  for (const std::string& name : schema_file_names()) {
    if (!std::regex_match(name, core_file)) continue;
    const gp::FileDescriptor* file = schema_file(name);
    for (int index = 0; index < file->message_type_count(); ++index) {
      for_each_message(*file->message_type(index), [&](const gp::Descriptor& message) {
        for (int e = 0; e < message.enum_type_count(); ++e) {
          const gp::EnumDescriptor& enumeration = *message.enum_type(e);
          std::vector<int> numbers;
          for (int v = 0; v < enumeration.value_count(); ++v) numbers.push_back(enumeration.value(v)->number());
          std::vector<int> expected;
          if (auto found = listed.find(enumeration.name()); found != listed.end()) {
            expected = found->second;
            seen.insert(enumeration.name());
          } else {
            // An unlisted enum with three values must be numbered 1, 2, 3, so it has no zero
            // value.
            for (int v = 1; v <= enumeration.value_count(); ++v) expected.push_back(v);
          }
          EXPECT_EQ(numbers, expected) << enumeration.full_name();
        }
      });
    }
  }
  // Each listed name must have been met, so an entry left behind after a rename or removal fails.
  EXPECT_EQ(seen.size(), listed.size());
}

// ---- Figures of the whole schema ----

TEST(SchemaCensus, FilesPerTree) {
  std::map<std::string, int> per_tree;
  for (const std::string& name : schema_file_names()) {
    // Takes the path part after the root:
    // proto_google_nimbo/business/window_option/opengl_version.proto counts for "business".
    ++per_tree[name.substr(kRoot.size(), name.find('/', kRoot.size()) - kRoot.size())];
  }
  // The 111 command files are the 100 commands of kFolders, the one of to_server, nine envelopes
  // and the routed command.
  EXPECT_EQ(per_tree, (std::map<std::string, int>{{"business", 10}, {"command", 111}, {"web_socket", 4}}));
}

TEST(SchemaCensus, MessagesFieldsAndResponses) {
  int messages = 0;
  int deprecated = 0;
  int out_of_order = 0;
  for_each_message([&](const gp::Descriptor& message) {
    ++messages;
    // Also counts messages that merely start above 1, such as the envelopes, whose members start
    // at the command number.
    if (!numbered_one_to_n(message)) ++out_of_order;
    for (int index = 0; index < message.field_count(); ++index) {
      if (message.field(index)->options().deprecated()) ++deprecated;
    }
  });
  EXPECT_EQ(messages, 694);
  EXPECT_EQ(deprecated, 13);
  EXPECT_EQ(out_of_order, 209);

  int responses = 0;
  int empty_success = 0;
  std::map<std::string, int> failed_texts;
  std::set<std::string> empty_requests;
  for (const FolderRule& rule : kFolders) {
    for (const auto& [number, command] : command_files(rule.folder)) {
      const gp::Descriptor& request = *command.file->message_type(0);
      const gp::Descriptor& response = *command.file->message_type(1);
      if (request.field_count() == 0) empty_requests.insert(request.name());
      ++responses;
      const gp::Descriptor* success = response.FindNestedTypeByName(response.name() + "Success");
      const gp::Descriptor* failed = response.FindNestedTypeByName(response.name() + "Failed");
      // Stops before the dereferences below, and before field(0) is read from a Failed message
      // without fields.
      ASSERT_TRUE(success != nullptr && failed != nullptr && failed->field_count() > 0) << response.full_name();
      if (success->field_count() == 0) ++empty_success;
      ++failed_texts[failed->field(0)->name()];
    }
  }
  // to_server adds to the empty requests only. Its response has no Success or Failed, so it stays
  // out of the response figures.
  for (const auto& [number, command] : command_files("to_server")) {
    if (command.file->message_type(0)->field_count() == 0) empty_requests.insert(command.file->message_type(0)->name());
  }
  // Equals the number of commands that the ranges in kFolders give; a new command changes both.
  EXPECT_EQ(responses, 100);
  EXPECT_EQ(empty_success, 66);
  // The 22 are the 13 commands of to_tencent_render, the eight of to_face_native after command 10,
  // and command 10 of to_render. The other 78 make up the 100.
  EXPECT_EQ(failed_texts, (std::map<std::string, int>{{"debug_message", 78}, {"error_message", 22}}));
  EXPECT_EQ(empty_requests, (std::set<std::string>{"ToZizud10GetVersionRequest", "ToZizud42GetZizudVersionRequest",
                                                   "ToElectronBrowser10GetVersionRequest", "ToServer10OnlineRequest",
                                                   "ToTencentLive10GetVersionRequest"}));
}

}  // namespace
