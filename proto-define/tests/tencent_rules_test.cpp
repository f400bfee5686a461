// The naming, numbering and shape rules of the Tencent live and Tencent render folders, checked
// over every file the schema library registers for them.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/schema_test_support.hpp"

namespace {

namespace gp = google::protobuf;

// Full name of the type that the last folder rule expects behind engine_pointer_info. It is nested
// in the response of live command 11, so render events point at a type from the live folder.
constexpr std::string_view kEngineRecord =
    "command.to_tencent_live.to_tencent_live_11_alloc_tencent_live_engine."
    "ToTencentLive11AllocTencentLiveEngineResponse.RequestEnginePointer";

struct Folder {
  std::string_view name;             // folder below proto_google_nimbo/command/
  // Used in two ways: before the number in message names, as in ToTencentLive11, and without its
  // first two letters in envelope names. It therefore has to begin with "To".
  std::string_view type_prefix;      // CamelCase form of the folder name
  std::string_view member_kind;      // middle word of the Success and Failed member names
  std::string_view failed_text;      // the one field of every Failed message
  std::string_view envelope_prefix;  // first word of the envelope member names
  // Both bounds are inclusive: live runs from 10 to 27, which makes 18 files, and render from 10
  // to 22, which makes 13.
  int first_command;
  int last_command;
  bool has_level_field;  // field 9 of both envelopes
};

// GoogleTest finds this by argument-dependent lookup and prints the folder name in a failure
// instead of the bytes of the struct.
void PrintTo(const Folder& rule, std::ostream* out) { *out << rule.name; }

constexpr Folder kLive{"to_tencent_live", "ToTencentLive", "tencent_live", "debug_message", "a", 10, 27, true};
constexpr Folder kRender{"to_tencent_render", "ToTencentRender", "render", "error_message", "r", 10, 22, false};

struct CommandFile {
  // Not owned: a descriptor belongs to its pool. The lookup result is stored unchecked, and
  // EveryCommandNumberHasItsFile reports a null by its number.
  const gp::FileDescriptor* file;
  int number;
  std::string verb;
  std::string type_stem;  // e.g. ToTencentLive11AllocTencentLiveEngine
};

// Drops underscores and raises the letter after each, so alloc_tencent_live_engine becomes
// AllocTencentLiveEngine. Other letters keep their case, digits pass through, and an empty input
// gives an empty result.
std::string camel_case(std::string_view words) {
  std::string camel;
  bool upper = true;
  for (char c : words) {
    if (c == '_') {
      upper = true;
    } else {
      // The cast matters because toupper is undefined for negative values, which a plain char may
      // hold.
      camel.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
      upper = false;
    }
  }
  return camel;
}

std::string folder_path(const Folder& folder) { return "proto_google_nimbo/command/" + std::string(folder.name) + "/"; }

// The command files of a folder (to_<t>_<NN>_<verb>.proto), by command number.
std::map<int, CommandFile> command_files(const Folder& folder) {
  std::map<int, CommandFile> found;
  // The folder name stands twice in this prefix, once as directory and once as start of the file
  // name. That keeps out the envelope file command_to_tencent_live.proto, which lies in the same
  // folder but begins with "command_".
  const std::string prefix = folder_path(folder) + std::string(folder.name) + "_";
  for (const std::string& name : nimbo_proto_test::schema_file_names()) {
    if (!name.starts_with(prefix)) continue;
    // Cuts the prefix and the six characters of ".proto", which leaves for example
    // 11_alloc_tencent_live_engine.
    const std::string tail =
        name.substr(prefix.size(), name.size() - prefix.size() - std::string_view(".proto").size());
    // The number takes the first two characters and the verb starts after the underscore at index
    // 2. Without leading digits stoi throws, so a badly named file ends the test instead of being
    // skipped.
    const int number = std::stoi(tail.substr(0, 2));
    const std::string verb = tail.substr(3);
    // Two files with the same number share one entry, the later replacing the earlier, so a
    // duplicate shows up as a map that is too small. The two digits are copied as text into the
    // type stem, not printed again from the number.
    found[number] = {nimbo_proto_test::schema_file(name), number, verb,
                     std::string(folder.type_prefix) + tail.substr(0, 2) + camel_case(verb)};
  }
  return found;
}

// Visits a message before the messages nested in it, to whatever depth they go.
void for_each_message(const gp::Descriptor& message, const std::function<void(const gp::Descriptor&)>& visit) {
  visit(message);
  for (int index = 0; index < message.nested_type_count(); ++index)
    for_each_message(*message.nested_type(index), visit);
}

// Starts the walk at the top-level messages, in declaration order. The visitor returns nothing, so
// a failed ASSERT inside it leaves just that visit and the walk goes on with the next message.
void for_each_message(const gp::FileDescriptor& file, const std::function<void(const gp::Descriptor&)>& visit) {
  for (int index = 0; index < file.message_type_count(); ++index) for_each_message(*file.message_type(index), visit);
}

class TencentFolderRules : public testing::TestWithParam<Folder> {};

// The size together with the two end keys proves that there is no gap: 18 distinct numbers that
// start at 10 and end at 27 must include each one between.
TEST_P(TencentFolderRules, EveryCommandNumberHasItsFile) {
  const Folder& folder = GetParam();
  const std::map<int, CommandFile> files = command_files(folder);
  // This has to stop the test on a mismatch, because begin and rbegin must not be dereferenced on
  // an empty map.
  ASSERT_EQ(files.size(), static_cast<std::size_t>(folder.last_command - folder.first_command + 1));
  EXPECT_EQ(files.begin()->first, folder.first_command);
  EXPECT_EQ(files.rbegin()->first, folder.last_command);
  for (const auto& [number, command] : files) EXPECT_NE(command.file, nullptr) << number;
}

TEST_P(TencentFolderRules, FilesAreNamedPackagedAndOptionedByTheRules) {
  const Folder& folder = GetParam();
  for (const auto& [number, command] : command_files(folder)) {
    const gp::FileDescriptor& file = *command.file;
    // The stem is the file name without folder and extension, for example
    // to_tencent_live_11_alloc_tencent_live_engine. The package ends with it, so each command file
    // has a package of its own.
    const std::string stem =
        file.name().substr(folder_path(folder).size(), file.name().rfind(".proto") - folder_path(folder).size());
    EXPECT_EQ(file.package(), "command." + std::string(folder.name) + "." + stem);
    // Comparing the whole option text also catches an option that was added, not just a missing or
    // changed one.
    EXPECT_EQ(file.options().ShortDebugString(), "optimize_for: CODE_SIZE") << file.name();
    // This counts enumerations at file level. Those nested in messages are allowed, and the render
    // folder has its own rule for them.
    EXPECT_EQ(file.enum_type_count(), 0) << file.name();
    EXPECT_EQ(file.service_count() + file.extension_count(), 0) << file.name();
    // The order matters as much as the count: other tests take the request as message 0 and the
    // response as message 1.
    ASSERT_EQ(file.message_type_count(), 2) << file.name();
    EXPECT_EQ(file.message_type(0)->name(), command.type_stem + "Request");
    EXPECT_EQ(file.message_type(1)->name(), command.type_stem + "Response");
  }
}

TEST_P(TencentFolderRules, ResponsesHoldSuccessOrFailedOnly) {
  const Folder& folder = GetParam();
  for (const auto& [number, command] : command_files(folder)) {
    // Printed without padding, which matches the two digits in the file names because the numbers
    // start at 10.
    const std::string nn = std::to_string(number);
    const gp::Descriptor& response = *command.file->message_type(1);
    ASSERT_EQ(response.oneof_decl_count(), 1) << response.full_name();
    const gp::OneofDescriptor& oneof = *response.oneof_decl(0);
    EXPECT_EQ(oneof.name(), std::string(folder.name) + "_response_either_data_" + nn);
    ASSERT_EQ(response.field_count(), 2) << response.full_name();
    // Two fields in the message and two in the oneof mean that no field stands outside it, so a
    // response can't carry both outcomes at once.
    ASSERT_EQ(oneof.field_count(), 2) << response.full_name();

    // Live command 15 answers under 5 and 6 instead of 1 and 2. The folder is compared as well,
    // since render event 15 keeps the usual numbers.
    const bool shifted = folder.name == kLive.name && number == 15;
    const gp::FieldDescriptor& success = *oneof.field(0);
    const gp::FieldDescriptor& failed = *oneof.field(1);
    EXPECT_EQ(success.name(), "success_" + std::string(folder.member_kind) + "_" + nn + "_response");
    EXPECT_EQ(failed.name(), "failed_" + std::string(folder.member_kind) + "_" + nn + "_response");
    EXPECT_EQ(success.number(), shifted ? 5 : 1) << response.full_name();
    EXPECT_EQ(failed.number(), shifted ? 6 : 2) << response.full_name();
    // message_type returns null for a field that is not a message, so both are checked before
    // their names are read.
    ASSERT_NE(success.message_type(), nullptr);
    ASSERT_NE(failed.message_type(), nullptr);
    EXPECT_EQ(success.message_type()->full_name(), response.full_name() + "." + response.name() + "Success");
    EXPECT_EQ(failed.message_type()->full_name(), response.full_name() + "." + response.name() + "Failed");

    // A Success may be empty, but a Failed has to carry its text: leaving it out makes the strict
    // parse of the response fail.
    const gp::Descriptor& failed_type = *failed.message_type();
    ASSERT_EQ(failed_type.field_count(), 1) << failed_type.full_name();
    const gp::FieldDescriptor& text = *failed_type.field(0);
    EXPECT_EQ(text.name(), folder.failed_text) << failed_type.full_name();
    EXPECT_EQ(text.number(), 1);
    EXPECT_TRUE(text.is_required());
    EXPECT_EQ(text.type(), gp::FieldDescriptor::TYPE_STRING);
  }
}

// Field numbers are unique within a message, so equal counts plus a file found for each member
// give exactly one member per command. Member 11 of the live request, for instance, is
// a_alloc_tencent_live_engine_11_request.
TEST_P(TencentFolderRules, EnvelopesCarryOneMemberPerCommand) {
  const Folder& folder = GetParam();
  const std::map<int, CommandFile> files = command_files(folder);
  const std::string t(folder.name);
  const gp::FileDescriptor* envelope_file =
      nimbo_proto_test::schema_file(folder_path(folder) + "command_" + t + ".proto");
  ASSERT_NE(envelope_file, nullptr);
  EXPECT_EQ(envelope_file->package(), "command." + t + ".command_" + t);
  ASSERT_EQ(envelope_file->message_type_count(), 2);

  for (int side = 0; side < 2; ++side) {
    const std::string side_name = side == 0 ? "request" : "response";
    const gp::Descriptor& envelope = *envelope_file->message_type(side);
    // Dropping "To" from the type prefix gives CommandTo, then TencentLive, then Request or
    // Response.
    EXPECT_EQ(envelope.name(), "CommandTo" + std::string(folder.type_prefix.substr(2)) + camel_case(side_name));
    ASSERT_EQ(envelope.oneof_decl_count(), 1);
    const gp::OneofDescriptor& oneof = *envelope.oneof_decl(0);
    EXPECT_EQ(oneof.name(), t + "_" + side_name);
    ASSERT_EQ(static_cast<std::size_t>(oneof.field_count()), files.size());
    for (int index = 0; index < oneof.field_count(); ++index) {
      const gp::FieldDescriptor& member = *oneof.field(index);
      const auto command = files.find(member.number());
      ASSERT_NE(command, files.end()) << member.full_name();
      EXPECT_EQ(member.name(), std::string(folder.envelope_prefix) + "_" + command->second.verb + "_" +
                                   std::to_string(member.number()) + "_" + side_name);
      ASSERT_NE(member.message_type(), nullptr);
      // Comparing addresses is enough here, since a descriptor pool holds one descriptor per type.
      // The index works for both because envelope file and command files declare the request
      // first.
      EXPECT_EQ(member.message_type(), command->second.file->message_type(side));
    }

    const int outside = envelope.field_count() - oneof.field_count();
    EXPECT_EQ(outside, folder.has_level_field ? 1 : 0) << envelope.full_name();
    // For render the checks of this side end here, as its envelopes hold nothing but the oneof.
    if (!folder.has_level_field) continue;
    // Number 9 lies just below the first command, 10, so the level can't collide with a member.
    const gp::FieldDescriptor* level = envelope.FindFieldByNumber(9);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->name(), t + "_" + side_name + "_log_level_field");
    EXPECT_FALSE(level->is_required());
    ASSERT_NE(level->message_type(), nullptr);
    // Request and response each nest a level message of their own, so the two are different types
    // although they share the enumeration.
    EXPECT_EQ(level->message_type()->containing_type(), &envelope);
    ASSERT_EQ(level->message_type()->field_count(), 1);
    const gp::FieldDescriptor& enum_field = *level->message_type()->field(0);
    EXPECT_EQ(enum_field.name(), "log_level_" + t + "_" + side_name + "_field");
    // The level message may be left out, but once present it must hold a value: an empty one fails
    // the strict parse.
    EXPECT_TRUE(enum_field.is_required());
    ASSERT_NE(enum_field.enum_type(), nullptr);
    EXPECT_EQ(enum_field.enum_type()->full_name(),
              "business.parameter_launching.service_parameter.ServiceParameterRequest.LogLevelMessage.LogLevelEnum");
    EXPECT_EQ(enum_field.default_value_enum()->name(), "Info");
  }
}

TEST_P(TencentFolderRules, EveryEngineRecordHasTheOneSharedType) {
  for (const auto& [number, command] : command_files(GetParam())) {
    for_each_message(*command.file, [](const gp::Descriptor& message) {
      const gp::FieldDescriptor* field = message.FindFieldByName("engine_pointer_info");
      // Messages without the field are passed over, which is why this rule holds for live requests
      // that name their engine in another way or not at all.
      if (field == nullptr) return;
      ASSERT_NE(field->message_type(), nullptr) << message.full_name();
      EXPECT_EQ(field->message_type()->full_name(), kEngineRecord) << message.full_name();
      EXPECT_TRUE(field->is_required()) << message.full_name();
    });
  }
}

// GoogleTest allows letters, digits and underscores in these names and needs them to be unique.
// The results are ToTencentLive and ToTencentRender.
INSTANTIATE_TEST_SUITE_P(Folders, TencentFolderRules, testing::Values(kLive, kRender),
                         [](const testing::TestParamInfo<Folder>& info) { return camel_case(info.param.name); });

enum class EngineField { kNone, kRecord, kBareHandle };

// How each Tencent live request names its engine, at field 1.
TEST(TencentLiveRequests, NameTheirEngineAtFieldOne) {
  // The table needs an entry for each live command: at() throws for a number that is missing, so a
  // new command fails here until its form is added.
  const std::map<int, EngineField> expected = {
      {10, EngineField::kNone},       {11, EngineField::kNone},       {12, EngineField::kRecord},
      {13, EngineField::kRecord},     {14, EngineField::kRecord},     {15, EngineField::kBareHandle},
      {16, EngineField::kBareHandle}, {17, EngineField::kBareHandle}, {18, EngineField::kRecord},
      {19, EngineField::kRecord},     {20, EngineField::kRecord},     {21, EngineField::kRecord},
      {22, EngineField::kRecord},     {23, EngineField::kRecord},     {24, EngineField::kRecord},
      {25, EngineField::kBareHandle}, {26, EngineField::kNone},       {27, EngineField::kRecord},
  };
  for (const auto& [number, command] : command_files(kLive)) {
    const gp::Descriptor& request = *command.file->message_type(0);
    const gp::FieldDescriptor* first = request.FindFieldByNumber(1);
    switch (expected.at(number)) {
      // Field 1 may exist in these requests. What counts is that neither engine name is used.
      case EngineField::kNone:
        EXPECT_EQ(request.FindFieldByName("engine_pointer_info"), nullptr) << number;
        EXPECT_EQ(request.FindFieldByName("engine_pointer"), nullptr) << number;
        break;
      case EngineField::kRecord:
        ASSERT_NE(first, nullptr) << number;
        EXPECT_EQ(first->name(), "engine_pointer_info") << number;
        // The record must also be declared first, which the bare handle below is not asked for.
        EXPECT_EQ(request.field(0), first) << number;
        break;
      case EngineField::kBareHandle:
        ASSERT_NE(first, nullptr) << number;
        EXPECT_EQ(first->name(), "engine_pointer") << number;
        EXPECT_EQ(first->type(), gp::FieldDescriptor::TYPE_UINT64) << number;
        EXPECT_TRUE(first->is_required()) << number;
        break;
    }
  }
}

// Every Tencent render request declares its engine record first: at 11, or at 7 in events 21 and 22.
TEST(TencentRenderRequests, DeclareTheirEngineRecordFirst) {
  for (const auto& [number, command] : command_files(kRender)) {
    const gp::Descriptor& request = *command.file->message_type(0);
    ASSERT_GT(request.field_count(), 0) << number;
    EXPECT_EQ(request.field(0)->name(), "engine_pointer_info") << number;
    // On the wire the difference shows as key 5a for field 11 and 3a for field 7.
    EXPECT_EQ(request.field(0)->number(), number >= 21 ? 7 : 11) << number;
  }
}

// The event folder declares no default, so an unset field reads 0, empty, false or the enumeration's
// first value, which is always its "unknown" one.
TEST(TencentRenderFolder, DeclaresNoDefaultsAndUnknownFirstEnumerations) {
  for (const auto& [number, command] : command_files(kRender)) {
    for_each_message(*command.file, [](const gp::Descriptor& message) {
      for (int index = 0; index < message.field_count(); ++index) {
        EXPECT_FALSE(message.field(index)->has_default_value()) << message.field(index)->full_name();
      }
      for (int index = 0; index < message.enum_type_count(); ++index) {
        // The first value in declaration order is what an unset field reads, whatever its number.
        const gp::EnumValueDescriptor& first = *message.enum_type(index)->value(0);
        const bool named_unknown =
            first.name().find("Unknown") != std::string::npos || first.name().find("UNKNOWN") != std::string::npos;
        // Unknown values are negative, which keeps them apart from zero and the positive values.
        // ERR_UNKNOWN is let through by name because its number is 1.
        EXPECT_TRUE(named_unknown && (first.number() < 0 || first.name() == "ERR_UNKNOWN")) << first.full_name();
      }
    });
  }
}

// Deprecation is marked on exactly the fields whose names say so.
TEST(TencentFolders, MarkExactlyTheNamedFieldsDeprecated) {
  std::vector<std::string> marked;
  for (const Folder& folder : {kLive, kRender}) {
    for (const auto& [number, command] : command_files(folder)) {
      for_each_message(*command.file, [&](const gp::Descriptor& message) {
        for (int index = 0; index < message.field_count(); ++index) {
          const gp::FieldDescriptor& field = *message.field(index);
          // Equality checks both directions: a marked field without the suffix fails, and so does
          // a suffix without the mark.
          EXPECT_EQ(field.options().deprecated(), field.name().ends_with("_deprecated")) << field.full_name();
          if (field.options().deprecated()) marked.push_back(field.full_name());
        }
      });
    }
  }
  // The total catches what the comparison per field can't, such as a deprecated field that was
  // deleted, or one that lost its suffix and its mark together.
  EXPECT_EQ(marked.size(), 6u);
}

}  // namespace
