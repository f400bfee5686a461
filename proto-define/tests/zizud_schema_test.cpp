// Descriptor tables of the Zizud command folder (command/to_zizud) and the Zizud render event
// folder (command/to_render): every message, field, number, label, type, default, enumeration
// value and import as the generated library registers them.
//
// Each command file is tabled as its request part and the parts of its response that differ
// from file to file; the response's oneof and members, the envelope members and every name the
// folder rules derive (package, message, member names) are built here from those rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/schema_test_support.hpp"

namespace {

using nimbo_proto_test::matches_descriptor_table;
using nimbo_proto_test::schema_file_names;

// The naming rules of one command folder.
struct Folder {
  // Every command stem has to begin with this text and one underscore, because command_number and
  // command_verb skip name.size() + 1 characters without checking them. The same text is a path
  // segment, a package segment and the start of the envelope's oneof names, such as
  // to_zizud_request.
  std::string_view name;            // to_zizud
  // The two digits follow directly, so ToZizud and 10 start the name ToZizud10GetVersionRequest.
  std::string_view type_prefix;     // ToZizud
  std::string_view member_prefix;   // a: envelope members a_<verb>_<NN>_request
  // Kept apart from `name` because it does not follow from it in both folders: the render events
  // use a text that starts with to_zizud_render, not to_render. The number is appended as two
  // digits, giving to_zizud_response_either_data_10.
  std::string_view response_oneof;  // response oneof name before the number
  // The number and then _response are appended, so command 10 gets the member
  // success_zizud_10_response.
  std::string_view success_member;  // success member name before the number
  std::string_view failed_member;   // failed member name before the number
  // Used in place of a command stem for the envelope's own path and package. It has no number, so
  // it must not be passed to command_number or command_verb.
  std::string_view envelope_stem;   // command_to_zizud
  // Request or Response is appended to name the two envelope messages, CommandToZizudRequest and
  // CommandToZizudResponse.
  std::string_view envelope_type;   // CommandToZizud
};

// Designated initializers must follow the declaration order of the struct, so moving a field in
// Folder means moving it here and in kRenderFolder too, or neither compiles.
constexpr Folder kZizudFolder{.name = "to_zizud",
                              .type_prefix = "ToZizud",
                              .member_prefix = "a",
                              .response_oneof = "to_zizud_response_either_data_",
                              .success_member = "success_zizud_",
                              .failed_member = "failed_zizud_",
                              .envelope_stem = "command_to_zizud",
                              .envelope_type = "CommandToZizud"};
// Only the texts differ from kZizudFolder; the same builder functions serve both folders. Event 10
// therefore gets the oneof to_zizud_render_response_either_data_10 with the members
// success_render_10_response and failed_render_10_response.
constexpr Folder kRenderFolder{.name = "to_render",
                               .type_prefix = "ToRender",
                               .member_prefix = "r",
                               .response_oneof = "to_zizud_render_response_either_data_",
                               .success_member = "success_render_",
                               .failed_member = "failed_render_",
                               .envelope_stem = "command_to_render",
                               .envelope_type = "CommandToRender"};

// One command file: blocks are tables in the descriptor-table form, at any common indentation.
struct CommandFile {
  // Has the form <folder>_<NN>_<verb>, without directory or extension, for example
  // to_zizud_10_get_version. The number must take exactly two digits, since the verb is cut at a
  // fixed offset. Path, package, message names and envelope member are all derived from this one
  // text.
  std::string_view stem;
  // expected_command_table puts "import proto_google_nimbo/" before each line, so an entry here
  // starts below that root. Left empty, it adds no import row at all.
  std::string_view imports = {};          // one file per line, below proto_google_nimbo/
  // Unlike the response, this block carries its own "message ..." heading. The envelope table
  // builds the request's name from the stem instead, so a heading that strays from the naming rule
  // would disagree with the envelope row for the same command.
  std::string_view request = {};          // the request message
  // Replaces the whole derived name, including the word Response, and the names of the Success and
  // Failed messages follow it. Command 20 needs it: the rule gives
  // ToZizud20StartVideoCameraResponse, while the table expects ToZizud20StartVideoCaptureResponse.
  std::string_view response_name = {};    // only where it breaks the naming rule
  // Written with its own headings and placed one level deep, inside the response message. Command
  // 18 uses it for ScreenSource, which its Success message then refers to.
  std::string_view response_nested = {};  // response members declared before Success and Failed
  // Holds no heading, as expected_command_table writes that line itself. Left empty, the Success
  // message is expected to have no fields, which is the case for most render events. Nested
  // messages may follow the fields, as in command 30.
  std::string_view success = {};          // fields of the Success message
  // A file that sets this replaces the default completely instead of adding to it, so command 13
  // repeats the debug_message row before its zizud_error_code row.
  std::string_view failed = "debug_message 1 required string";
  // Field number of the success member within the response's oneof. Commands 27 and 38 set 5 here
  // and 6 for the failed member; the other files keep 1 and 2.
  int success_member = 1;
  int failed_member = 2;
};

// Turns a raw string block into table lines whose smallest indentation is zero, while deeper lines
// keep their distance to it. Lines indented by 10, 12 and 14 spaces come back with 0, 2 and 4.
// This lets a block be indented to suit the source code without changing the table. An empty or
// blank block gives an empty vector.
std::vector<std::string> block_lines(std::string_view block) {
  std::vector<std::string> lines;
  // The braces matter: with parentheses this line would declare a function named `in` instead of a
  // stream.
  std::istringstream in{std::string(block)};
  for (std::string line; std::getline(in, line);) {
    // Drops the empty piece after the opening R"( and the line of spaces before the closing )",
    // which would otherwise turn into table rows. It also ensures that each stored line has a
    // character other than a space, which the indentation search below depends on.
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
  }
  // npos is the largest size_t value, so the first line's indentation replaces it. With no lines
  // it stays as it is, but then the erase loop has nothing to run on.
  std::size_t indent = std::string::npos;
  for (const std::string& line : lines) indent = std::min(indent, line.find_first_not_of(' '));
  // Removes the same amount from each line, so the nesting inside the block survives. Only spaces
  // were counted: a tab would count as content and pull the common indentation down.
  for (std::string& line : lines) line.erase(0, indent);
  return lines;
}

// Adds a block to the table with its outermost lines at `depth` levels, each level being two
// spaces. Nesting inside a block must use the same two-space step, because generated headings and
// block lines end up in one table. At depth 2, a success field starts after four spaces. An empty
// block adds nothing, so callers pass optional parts without testing them.
void append_block(std::string& table, std::string_view block, int depth, std::string_view prefix = {}) {
  for (const std::string& line : block_lines(block)) {
    // The indentation comes before the prefix, and the line's own remaining indentation after it.
    // A block used with a prefix should therefore be flat, as the import lists are.
    table.append(2 * depth, ' ').append(prefix).append(line).push_back('\n');
  }
}

// Counterpart of append_block for one generated line: the text is taken as it stands, with no
// indentation removed and no blank check, and gets the closing newline here.
void append_line(std::string& table, int depth, const std::string& line) {
  table.append(2 * depth, ' ').append(line).push_back('\n');
}

// Returns the two digits as text, because names need them unchanged; callers that need a value
// apply std::stoi. For to_zizud_10_get_version the folder name has 8 characters, so the digits are
// read from offset 9 and give "10". A stem shorter than that offset makes substr throw
// std::out_of_range.
std::string command_number(const Folder& folder, const CommandFile& file) {
  return std::string(file.stem.substr(folder.name.size() + 1, 2));
}

// Returns what follows the number. The offset is the folder name plus 4 characters: an underscore,
// two digits and another underscore. For to_zizud_10_get_version that is offset 12, giving
// get_version; a three-digit number would shift the cut and spoil the verb.
std::string command_verb(const Folder& folder, const CommandFile& file) {
  return std::string(file.stem.substr(folder.name.size() + 4));
}

// Drops the underscores and raises the letter after each one, as well as the first letter:
// get_version becomes GetVersion, and capture_frame_to_png_buffer becomes CaptureFrameToPngBuffer.
// Each word has to start with a lower-case ASCII letter, since the conversion is plain arithmetic
// with no check.
std::string camel_case(std::string_view snake) {
  std::string camel;
  // Starts as true so that the first word is capitalised although no underscore precedes it.
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
    } else {
      // The subtraction is done in int, hence the cast back to char. For 'g' it is 103 - 97 + 65 =
      // 71, which is 'G'. A digit right after an underscore would be shifted too and come out as
      // another character.
      camel.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
      upper = false;
    }
  }
  return camel;
}

// Joins prefix, digits, camel-case verb and kind, so to_zizud_10_get_version with the kind Request
// gives ToZizud10GetVersionRequest. It knows nothing of the response_name override; code that
// needs a response's name has to call response_name instead.
std::string message_name(const Folder& folder, const CommandFile& file, std::string_view kind) {
  return std::string(folder.type_prefix) + command_number(folder, file) + camel_case(command_verb(folder, file)) +
         std::string(kind);
}

// Both the command's own table and the envelope table take the name from here, so an override
// reaches the two of them together. An empty override means that the rule applies.
std::string response_name(const Folder& folder, const CommandFile& file) {
  return file.response_name.empty() ? message_name(folder, file, "Response") : std::string(file.response_name);
}

// Gives the path under which the file is looked up and imported, such as
// proto_google_nimbo/command/to_zizud/to_zizud_10_get_version.proto. The root is already included,
// so the result must not be combined with the import prefix that the blocks use.
std::string file_path(const Folder& folder, std::string_view stem) {
  return "proto_google_nimbo/command/" + std::string(folder.name) + "/" + std::string(stem) + ".proto";
}

// The stem is the last segment, so each file has a package of its own, for example
// command.to_zizud.to_zizud_10_get_version. That is why a type from another file appears in the
// tables with its full package and a leading dot, while a type of the same file is written without
// either.
std::string package_name(const Folder& folder, std::string_view stem) {
  return "command." + std::string(folder.name) + "." + std::string(stem);
}

// The two lines that open both kinds of table, command file and envelope. Each ends in a newline,
// so the next block or line can be appended directly.
std::string file_head(const Folder& folder, std::string_view stem) {
  return "file " + file_path(folder, stem) + "\npackage " + package_name(folder, stem) + "\n";
}

// Builds the full expected text for one command file: head, imports, option, request, then the
// response with its two oneof members, its extra nested messages, Success and Failed. The rows are
// appended in the order they should have in the table, so a new part must be inserted at its
// proper place and not at the end. The function only produces text; the comparison is done by
// matches_descriptor_table in the test.
std::string expected_command_table(const Folder& folder, const CommandFile& file) {
  const std::string response = response_name(folder, file);
  // Uses the two digits as text, so the oneof's name ends in the same number as the stem.
  const std::string oneof = std::string(folder.response_oneof) + command_number(folder, file);
  std::string table = file_head(folder, file.stem);
  // An entry such as business/information/proto_build_info.proto becomes the row "import
  // proto_google_nimbo/business/information/proto_build_info.proto".
  append_block(table, file.imports, 0, "import proto_google_nimbo/");
  // Written for each file without a switch, so both folders are expected to have this option in
  // all their command files.
  append_line(table, 0, "option optimize_for: CODE_SIZE");
  append_block(table, file.request, 0);
  append_line(table, 0, "message " + response);
  // The type is nested in the response and repeats the response's name. For command 10 the row
  // reads: success_zizud_10_response 1 oneof:to_zizud_response_either_data_10
  // ToZizud10GetVersionResponse.ToZizud10GetVersionResponseSuccess. The oneof entry stands where
  // other fields have required, optional or repeated.
  append_line(table, 1,
              std::string(folder.success_member) + command_number(folder, file) + "_response " +
                  std::to_string(file.success_member) + " oneof:" + oneof + " " + response + "." + response +
                  "Success");
  // Names the same oneof as the success row, so a response can hold one of the two outcomes at a
  // time. The member numbers must differ within a file, as both belong to one message.
  append_line(table, 1,
              std::string(folder.failed_member) + command_number(folder, file) + "_response " +
                  std::to_string(file.failed_member) + " oneof:" + oneof + " " + response + "." + response + "Failed");
  // Comes after the members and before Success, and a block that is empty leaves no gap. Depth 1
  // makes its outer messages siblings of Success and Failed.
  append_block(table, file.response_nested, 1);
  append_line(table, 1, "message " + response + "Success");
  // Depth 2 puts the fields under the Success heading just written at depth 1. At depth 1 they
  // would read as members of the response itself.
  append_block(table, file.success, 2);
  append_line(table, 1, "message " + response + "Failed");
  // The default is a single line without a newline; std::getline still returns it, so it needs no
  // raw string form.
  append_block(table, file.failed, 2);
  return table;
}

// The envelope: every command file imported in number order, then `extra_imports`; one oneof
// member per command in each message, after `request_head` / `response_head`.
struct Envelope {
  // Listed relative to proto_google_nimbo/, like the imports of a command file, and placed after
  // the imports of all commands.
  std::string_view extra_imports = {};
  // Fields of the request envelope that are not commands. They share the number space with the
  // command members, so their numbers must stay clear of the command numbers; the Zizud envelope
  // uses 9 while its commands start at 10.
  std::string_view request_head = {};
  // Messages declared inside the request envelope, written with their headings. They follow the
  // oneof members in the table, although the head fields refer to them.
  std::string_view request_nested = {};
  std::string_view response_head = {};
  std::string_view response_nested = {};
};

// Builds the expected text of the folder's envelope file from the same command list that drives
// the command tables. Adding a command therefore extends it by one import, one request member and
// one response member without any edit here. Both the imports and the members follow the order of
// `files`, so the list has to stay in number order.
std::string expected_envelope_table(const Folder& folder, std::span<const CommandFile> files,
                                    const Envelope& envelope) {
  std::string table = file_head(folder, folder.envelope_stem);
  // Passed as a finished line because file_path already contains the root directory that the
  // prefix below supplies for the extra imports.
  for (const CommandFile& file : files) append_line(table, 0, "import " + file_path(folder, file.stem));
  append_block(table, envelope.extra_imports, 0, "import proto_google_nimbo/");
  append_line(table, 0, "option optimize_for: CODE_SIZE");
  // One pass per envelope message. The loop text itself becomes part of the member names and of
  // the oneof name, so its lower-case spelling matters; the message heading gets its capitalised
  // form separately.
  for (const std::string_view kind : {"request", "response"}) {
    // Compares the characters and not the pointers, since `kind` is a string_view. Everything that
    // differs between the two passes depends on this flag.
    const bool request = kind == "request";
    append_line(table, 0, "message " + std::string(folder.envelope_type) + (request ? "Request" : "Response"));
    append_block(table, request ? envelope.request_head : envelope.response_head, 1);
    for (const CommandFile& file : files) {
      // The round trip through int turns the digits into a plain decimal number, which serves as
      // the field number and as part of the member name. "10" stays "10", while a leading zero
      // would be dropped. std::stoi throws if the stem has no digit at that place.
      const std::string number = std::to_string(std::stoi(command_number(folder, file)));
      // Only responses can have an overridden name. Taking the rule directly for command 20 would
      // give a response type that its own table does not declare.
      const std::string type = request ? message_name(folder, file, "Request") : response_name(folder, file);
      // Command 10 gives the row: a_get_version_10_request 10 oneof:to_zizud_request
      // .command.to_zizud.to_zizud_10_get_version.ToZizud10GetVersionRequest. The field number
      // equals the command number, so renumbering a file changes its envelope field as well. The
      // type has the leading dot because it is declared in another package than the envelope.
      append_line(table, 1,
                  std::string(folder.member_prefix) + "_" + command_verb(folder, file) + "_" + number + "_" +
                      std::string(kind) + " " + number + " oneof:" + std::string(folder.name) + "_" +
                      std::string(kind) + " ." + package_name(folder, file.stem) + "." + type);
    }
    append_block(table, request ? envelope.request_nested : envelope.response_nested, 1);
  }
  return table;
}

// Lists the paths the folder should contain: the envelope plus one per table entry, so 33 for the
// 32 Zizud commands. Duplicates are not removed, so a stem entered twice makes the list too long
// and the comparison with built_file_names fails.
std::vector<std::string> expected_file_names(const Folder& folder, std::span<const CommandFile> files) {
  std::vector<std::string> names{file_path(folder, folder.envelope_stem)};
  for (const CommandFile& file : files) names.push_back(file_path(folder, file.stem));
  // The tables are in number order with the envelope put first here, so the list is sorted to get
  // an order that does not depend on how it was built. The comparison in the test is by position.
  std::sort(names.begin(), names.end());
  return names;
}

// Picks this folder's files out of all registered schema files by their path. It keeps the order
// in which schema_file_names gives them and does not sort, so the comparison with the sorted
// expected list needs that order to be ascending too.
std::vector<std::string> built_file_names(const Folder& folder) {
  std::vector<std::string> names;
  // The closing slash limits the match to this folder; without it a folder whose name merely
  // begins with the same text would be included.
  const std::string prefix = "proto_google_nimbo/command/" + std::string(folder.name) + "/";
  for (const std::string& name : schema_file_names()) {
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// Entries must stand in ascending number order, because the first test compares the numbers by
// position and the envelope table follows this order. There is no entry 39, which the
// instantiation at the end declares as missing. Rows inside a message are not sorted by field
// number: command 36 lists field 16 before field 15. Types from other files are spelt in full, so
// renaming a message of command 17, for instance, also means editing commands 13, 21, 22 and 36
// and several render events.
const CommandFile kZizudCommands[] = {
    {.stem = "to_zizud_10_get_version",
     .imports = R"(
         business/information/proto_build_info.proto
       )",
     .request = R"(
         message ToZizud10GetVersionRequest
       )",
     .success = R"(
         proto_build_info_data 1 required .business.information.proto_build_info.ProtoBuildTargetInfo
       )"},
    {.stem = "to_zizud_11_debug_message",
     .imports = R"(
         business/information/proto_build_info.proto
       )",
     .request = R"(
         message ToZizud11DebugMessageRequest
           debug_message 1 required string
       )",
     .success = R"(
         debug_message 1 required string
         build_target_info 2 required .business.information.proto_build_info.ProtoBuildTargetInfo
       )"},
    {.stem = "to_zizud_12_set_video_mirror", .request = R"(
         message ToZizud12SetVideoMirrorRequest
           engine_ptr 1 required uint64
       )"},
    {.stem = "to_zizud_13_alloc_rtc_engine",
     .imports = R"(
         business/information/proto_build_info.proto
         command/to_zizud/to_zizud_17_join_channel.proto
       )",
     .request = R"(
         message ToZizud13AllocRtcEngineRequest
           app_id 1 required string
           log_directory_path_deprecated 2 optional string [deprecated: true]
           set_default_channel_profile 3 optional .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelProfileTypeEnum default=CHANNEL_PROFILE_COMMUNICATION
           init_video_manager 10 optional bool default=false
           init_audio_manager 11 optional bool default=false
       )",
     .success = R"(
         engine_ptr 1 required uint64
         build_number 4 required int32
         version_string 5 required string
         proto_build_info_data 6 required .business.information.proto_build_info.ProtoBuildTargetInfo
         build_version_info_error 7 optional string
       )",
     .failed = R"(
         debug_message 1 required string
         zizud_error_code 2 optional int32
       )"},
    {.stem = "to_zizud_14_set_client_role", .request = R"(
         message ToZizud14SetClientRoleRequest
           engine_ptr 1 required uint64
           target_client_role 2 required ToZizud14SetClientRoleRequest.ClientRole default=BroadCaster
           enum ClientRole BroadCaster=1 Audience=2
       )"},
    {.stem = "to_zizud_15_enable_video", .request = R"(
         message ToZizud15EnableVideoRequest
           engine_ptr 1 required uint64
           enable_data_video 2 oneof:enable_video_either_data bool default=false
           enable_data_local_video 3 oneof:enable_video_either_data bool default=false
       )"},
    {.stem = "to_zizud_16_enable_audio", .request = R"(
         message ToZizud16EnableAudioRequest
           engine_ptr 1 required uint64
           enable_data_audio 2 oneof:enable_audio_either_data bool default=false
           enable_data_local_audio 3 oneof:enable_audio_either_data bool default=false
       )"},
    {.stem = "to_zizud_17_join_channel",
     .imports = R"(
         command/to_zizud/to_zizud_14_set_client_role.proto
       )",
     .request = R"(
         message ToZizud17JoinChannelRequest
           engine_ptr 1 required uint64
           token 2 required string
           join_info 11 oneof:join_channel_info_any ToZizud17JoinChannelRequest.ChannelJoinedInfo
           join_info_ex 12 oneof:join_channel_info_any ToZizud17JoinChannelRequest.ChannelJoinedInfo
           join_option_field 6 required ToZizud17JoinChannelRequest.ChannelMediaOption
           enum ChannelProfileTypeEnum CHANNEL_PROFILE_COMMUNICATION=0 CHANNEL_PROFILE_LIVE_BROADCASTING=1
           enum VideoStreamTypeEnum VIDEO_STREAM_HIGH=0 VIDEO_STREAM_LOW=1
           enum AudienceLatencyLevelTypeEnum AUDIENCE_LATENCY_LEVEL_LOW_LATENCY=1 AUDIENCE_LATENCY_LEVEL_ULTRA_LOW_LATENCY=2
           message ChannelJoinedInfo
             channel_name 3 required string
             user_id 4 required uint32 default=0
           message ChannelMediaOption
             o_10_publish_camera_track 10 optional bool
             o_11_publish_secondary_camera_track 11 optional bool
             o_12_publish_micro_phone_track 12 optional bool
             o_13_publish_screen_track 13 optional bool
             o_14_publish_secondary_screen_track 14 optional bool
             o_15_publish_custom_audio_track 15 optional bool
             o_19_publish_custom_audio_track_aec 19 optional bool
             o_20_publish_custom_video_track 20 optional bool
             o_21_publish_encoded_video_track 21 optional bool
             o_22_publish_media_player_audio_track 22 optional bool
             o_23_publish_media_player_video_track 23 optional bool
             o_24_publish_transcode_video_track 24 optional bool
             o_25_auto_subscribe_audio 25 optional bool
             o_26_auto_subscribe_video 26 optional bool
             o_28_enable_audio_recording_or_play_out 28 optional bool
             o_29_publish_media_player_id 29 optional int32
             o_30_client_role_type 30 optional .command.to_zizud.to_zizud_14_set_client_role.ToZizud14SetClientRoleRequest.ClientRole
             o_31_audience_latency_level 31 optional ToZizud17JoinChannelRequest.AudienceLatencyLevelTypeEnum
             o_32_default_video_stream_type 32 optional ToZizud17JoinChannelRequest.VideoStreamTypeEnum
             o_33_channel_profile 33 optional ToZizud17JoinChannelRequest.ChannelProfileTypeEnum
             o_34_audio_delay_ms 34 optional int32
             o_35_media_player_audio_delay_ms 35 optional int32
             o_36_token 36 optional string
             o_37_enable_built_in_media_encryption 37 optional bool
             o_38_publish_rhythm_player_track 38 optional bool
             o_39_is_interactive_audience 39 optional bool
             o_40_custom_video_track_id 40 optional int32
             o_41_is_audio_filterable 41 optional bool
       )"},
    {.stem = "to_zizud_18_get_screen_capture_source",
     .request = R"(
         message ToZizud18GetScreenCaptureSourceRequest
           engine_ptr 1 required uint64
           icon_size 2 required ToZizud18GetScreenCaptureSourceRequest.RectSize
           thumb_size 3 required ToZizud18GetScreenCaptureSourceRequest.RectSize
           image_buffer_response 4 required bool default=false
           message RectSize
             width 1 required uint32 default=128
             height 2 required uint32 default=128
       )",
     .response_nested = R"(
         message ScreenSource
           source_id 1 required uint64
           source_name 2 required string
           source_title 3 required string
           process_path 4 required string
           source_type 5 required ToZizud18GetScreenCaptureSourceResponse.ScreenSource.SourceType
           icon_content 6 required ToZizud18GetScreenCaptureSourceResponse.ScreenSource.ImageBuffer
           thumb_content 7 required ToZizud18GetScreenCaptureSourceResponse.ScreenSource.ImageBuffer
           enum SourceType Unknown=0 Window=1 Screen=2 Custom=3
           message ImageBuffer
             width 1 required uint32
             height 2 required uint32
             buffer_size 3 required uint64
             buffer 4 required bytes
       )",
     .success = R"(
         source_list 1 repeated ToZizud18GetScreenCaptureSourceResponse.ScreenSource
       )"},
    {.stem = "to_zizud_19_start_screen_capture", .request = R"(
         message ToZizud19StartScreenCaptureRequest
           engine_ptr 1 required uint64
           capture_screen_classical 3 oneof:screen_capture_command ToZizud19StartScreenCaptureRequest.ScreenCaptureClassical
           capture_screen_beta 4 oneof:screen_capture_command ToZizud19StartScreenCaptureRequest.ScreenCaptureBeta
           enum ScreenIndexBeta First=1 Second=2
           message ScreenCaptureClassical
             display_id 2 oneof:ShareType uint32
             window_id 4 oneof:ShareType uint64
             region_rectangle_classical 5 required ToZizud19StartScreenCaptureRequest.ScreenCaptureConfig.IntegerRectangle
             screen_parameter_capture 6 required ToZizud19StartScreenCaptureRequest.ScreenCaptureConfig.ScreenCaptureParameter
           message ScreenCaptureBeta
             screen_shared_index 2 required ToZizud19StartScreenCaptureRequest.ScreenIndexBeta
             screen_capture_config 3 required ToZizud19StartScreenCaptureRequest.ScreenCaptureConfig
           message ScreenCaptureConfig
             is_capture_window 1 required bool
             display_id 2 required uint32
             region_rectangle 3 required ToZizud19StartScreenCaptureRequest.ScreenCaptureConfig.IntegerRectangle
             window_id 4 required uint64
             parameter 5 required ToZizud19StartScreenCaptureRequest.ScreenCaptureConfig.ScreenCaptureParameter
             message IntegerRectangle
               x 1 required uint32 default=0
               y 2 required uint32 default=0
               width 3 required uint32 default=0
               height 4 required uint32 default=0
             message ScreenCaptureParameter
               width 1 required uint32 default=1280
               height 2 required uint32 default=720
               frame_rate 3 required int32 default=15
               bit_rate 4 required int32 default=0
               capture_mouse 5 required bool default=true
               window_focus 6 required bool
               exclude_window_list 7 repeated uint64
       )"},
    {.stem = "to_zizud_20_start_video_camera",
     .request = R"(
         message ToZizud20StartVideoCameraRequest
           engine_ptr 1 required uint64
           width 2 required uint32 default=640
           height 3 required uint32 default=400
           frame_rate 4 required uint32 default=60
           index 5 required ToZizud20StartVideoCameraRequest.CameraIndex
           device_id 6 required string default=""
           enum CameraIndex FirstCamera=1 SecondCamera=2
       )",
     .response_name = "ToZizud20StartVideoCaptureResponse"},
    {.stem = "to_zizud_21_update_channel_media_option",
     .imports = R"(
         command/to_zizud/to_zizud_17_join_channel.proto
       )",
     .request = R"(
         message ToZizud21UpdateChannelMediaOptionRequest
           engine_ptr 1 required uint64
           channel_media_option_field 6 oneof:channel_case_media_option .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelMediaOption
           channel_media_ex_option_field 7 oneof:channel_case_media_option ToZizud21UpdateChannelMediaOptionRequest.ChannelMediaOptionEx
           message ChannelMediaOptionEx
             join_option_field 1 required .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelMediaOption
             channel_info_ex 2 required .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelJoinedInfo
       )"},
    {.stem = "to_zizud_22_leave_channel",
     .imports = R"(
         command/to_zizud/to_zizud_17_join_channel.proto
       )",
     .request = R"(
         message ToZizud22LeaveChannelRequest
           engine_ptr 1 required uint64
           leave_channel_origin 2 oneof:leave_channel_type ToZizud22LeaveChannelRequest.LeaveOption
           channel_user_info 3 oneof:leave_channel_type .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelJoinedInfo
           message LeaveOption
             stop_audio_mixing 1 required bool default=true
             stop_all_effect 2 required bool default=true
             stop_micro_phone_record 3 required bool default=true
       )"},
    {.stem = "to_zizud_23_stop_screen_capture",
     .imports = R"(
         command/to_zizud/to_zizud_19_start_screen_capture.proto
       )",
     .request = R"(
         message ToZizud23StopScreenCaptureRequest
           engine_ptr 1 required uint64
           screen_index_field 2 required .command.to_zizud.to_zizud_19_start_screen_capture.ToZizud19StartScreenCaptureRequest.ScreenIndexBeta
       )"},
    {.stem = "to_zizud_24_stop_camera_capture",
     .imports = R"(
         command/to_zizud/to_zizud_20_start_video_camera.proto
       )",
     .request = R"(
         message ToZizud24StopCameraCaptureRequest
           engine_ptr 1 required uint64
           camera_index_field 2 required .command.to_zizud.to_zizud_20_start_video_camera.ToZizud20StartVideoCameraRequest.CameraIndex
       )"},
    {.stem = "to_zizud_25_remove_shared_memory",
     .imports = R"(
         business/shared_memory_proto/shared_memory_ident.proto
       )",
     .request = R"(
         message ToZizud25RemoveSharedMemoryRequest
           engine_ptr 1 required uint64
           removing_shared_memory_ident 2 required .business.shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent
       )"},
    {.stem = "to_zizud_26_config_loop_back_record",
     .imports = R"(
         command/to_render/to_render_11_on_permission_error.proto
       )",
     .request = R"(
         message ToZizud26ConfigLoopBackRecordRequest
           engine_ptr 1 required uint64
           switch_command_field 2 oneof:config_loop_back_case ToZizud26ConfigLoopBackRecordRequest.SwitchCommand
           loop_back_volume 3 oneof:config_loop_back_case uint32
           message SwitchCommand
             enable_loop_back 2 required bool
             device_name 3 required string
       )"},
    {.stem = "to_zizud_27_alloc_shared_memory",
     .imports = R"(
         business/shared_memory_proto/shared_memory_ident.proto
         business/shared_memory_proto/shared_memory_alloc_result.proto
       )",
     .request = R"(
         message ToZizud27AllocSharedMemoryRequest
           engine_ptr 1 required uint64
           shared_memory_field 2 required .business.shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent
       )",
     .success = R"(
         reader_insert_result 3 required .business.shared_memory_proto.shared_memory_alloc_result.SharedMemoryAllocResult
       )",
     .success_member = 5,
     .failed_member = 6},
    {.stem = "to_zizud_28_enable_audio_volume_indication", .request = R"(
         message ToZizud28EnableAudioVolumeIndicationRequest
           engine_ptr 1 required uint64
           interval_ms 2 required int32
           smooth 3 required int32
       )"},
    {.stem = "to_zizud_29_mute_remote_stream", .request = R"(
         message ToZizud29MuteRemoteStreamRequest
           engine_ptr 1 required uint64
           audio_user_id 3 oneof:remote_info uint32
           video_user_id 4 oneof:remote_info uint32
           mute 5 required bool
       )"},
    {.stem = "to_zizud_30_get_device_list",
     .request = R"(
         message ToZizud30GetDeviceListRequest
           engine_ptr 1 required uint64
           device_type_field_which 2 required ToZizud30GetDeviceListRequest.WhichDeviceType
           enum WhichDeviceType VideoDevice=1 AudioPlayDevice=2 AudioRecordDevice=3
       )",
     .success = R"(
         device_list 1 repeated ToZizud30GetDeviceListResponse.ToZizud30GetDeviceListResponseSuccess.DeviceInfo
         message DeviceInfo
           device_name 1 required string
           device_id 2 required string
       )"},
    {.stem = "to_zizud_31_set_current_device", .request = R"(
         message ToZizud31SetCurrentDeviceRequest
           engine_ptr 1 required uint64
           current_device_id 2 required ToZizud31SetCurrentDeviceRequest.CurrentDeviceID
           message CurrentDeviceID
             audio_play_device_id 2 oneof:current_device_data string
             audio_record_device_id 3 oneof:current_device_data string
             video_device_id 4 oneof:current_device_data string
       )"},
    {.stem = "to_zizud_32_get_current_device",
     .imports = R"(
         command/to_zizud/to_zizud_30_get_device_list.proto
         command/to_zizud/to_zizud_31_set_current_device.proto
       )",
     .request = R"(
         message ToZizud32GetCurrentDeviceRequest
           engine_ptr 1 required uint64
           device_type_field 2 required .command.to_zizud.to_zizud_30_get_device_list.ToZizud30GetDeviceListRequest.WhichDeviceType
       )",
     .success = R"(
         current_device_id 1 required .command.to_zizud.to_zizud_31_set_current_device.ToZizud31SetCurrentDeviceRequest.CurrentDeviceID
       )"},
    {.stem = "to_zizud_33_set_audio_volume", .request = R"(
         message ToZizud33SetAudioVolumeRequest
           engine_ptr 1 required uint64
           audio_recording_volume 2 oneof:audio_volume uint32
           audio_record_mute 3 oneof:audio_volume bool
           audio_play_volume 4 oneof:audio_volume uint32
           audio_play_mute 5 oneof:audio_volume uint32
           user_play_back_volume_field 6 oneof:audio_volume ToZizud33SetAudioVolumeRequest.UserPlayBackVolume
           audio_record_signal_volume 7 oneof:audio_volume uint32
           message UserPlayBackVolume
             user_id 1 required uint32
             audio_play_back_volume 2 required uint32
       )"},
    {.stem = "to_zizud_34_set_engine_parameter", .request = R"(
         message ToZizud34SetEngineParameterRequest
           engine_ptr 1 required uint64
           parameter_string 2 required string
       )"},
    {.stem = "to_zizud_35_audio_mixing_control", .request = R"(
         message ToZizud35AudioMixingControlRequest
           engine_ptr 1 required uint64
           start_command 2 oneof:control_content ToZizud35AudioMixingControlRequest.StartParameter
           control_command 3 oneof:control_content ToZizud35AudioMixingControlRequest.ControlTypeEnum
           enum ControlTypeEnum Pause=1 Stop=2 Resume=3
           message StartParameter
             audio_file_path 1 required string
             loop_back 2 required bool
             cycle 4 required int32
             start_pos 5 optional uint32
       )"},
    {.stem = "to_zizud_36_set_video_encode_configuration",
     .imports = R"(
         command/to_zizud/to_zizud_17_join_channel.proto
       )",
     .request = R"(
         message ToZizud36SetVideoEncodeConfigurationRequest
           engine_ptr 1 required uint64
           codec_type_field 2 required ToZizud36SetVideoEncodeConfigurationRequest.VideoCodecTypeEnum
           width 3 required uint32 default=640
           height 4 required uint32 default=480
           frame_rate 5 required uint32
           bit_rate 6 required uint32
           min_bit_rate 7 required uint32
           orientation_mode_enum_field 8 required ToZizud36SetVideoEncodeConfigurationRequest.OrientationModeEnum
           degradation_preference_field 9 required ToZizud36SetVideoEncodeConfigurationRequest.DegradationPreference
           mirror_mode_type_field 10 required ToZizud36SetVideoEncodeConfigurationRequest.VideoMirrorModeTypeEnum
           not_use_ex 16 oneof:channel_ex_info_select bool
           channel_ex_info 15 oneof:channel_ex_info_select .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelJoinedInfo
           enum VideoCodecTypeEnum VIDEO_CODEC_NONE=0 VIDEO_CODEC_VP8=1 VIDEO_CODEC_H264=2 VIDEO_CODEC_H265=3 VIDEO_CODEC_VP9=5 VIDEO_CODEC_GENERIC=6 VIDEO_CODEC_GENERIC_H264=7 VIDEO_CODEC_AV1=12 VIDEO_CODEC_GENERIC_JPEG=20
           enum OrientationModeEnum ORIENTATION_MODE_ADAPTIVE=0 ORIENTATION_MODE_FIXED_LANDSCAPE=1 ORIENTATION_MODE_FIXED_PORTRAIT=2
           enum DegradationPreference MAINTAIN_QUALITY=0 MAINTAIN_FRAMERATE=1 MAINTAIN_BALANCED=2 MAINTAIN_RESOLUTION=3 DISABLED=100
           enum VideoMirrorModeTypeEnum VIDEO_MIRROR_MODE_AUTO=0 VIDEO_MIRROR_MODE_ENABLED=1 VIDEO_MIRROR_MODE_DISABLED=2
       )"},
    {.stem = "to_zizud_37_set_video_device_orientation", .request = R"(
         message ToZizud37SetVideoDeviceOrientationRequest
           engine_ptr 1 required uint64
           video_source_type_field 2 required ToZizud37SetVideoDeviceOrientationRequest.VideoSourceTypeEnum
           video_orientation_field 3 required ToZizud37SetVideoDeviceOrientationRequest.VideoOrientationEnum
           video_device_enum 4 required ToZizud37SetVideoDeviceOrientationRequest.VideoDeviceEnum
           enum VideoSourceTypeEnum VIDEO_SOURCE_CAMERA_PRIMARY=1 VIDEO_SOURCE_CAMERA=2 VIDEO_SOURCE_CAMERA_SECONDARY=3 VIDEO_SOURCE_SCREEN_PRIMARY=4 VIDEO_SOURCE_SCREEN=5 VIDEO_SOURCE_SCREEN_SECONDARY=6 VIDEO_SOURCE_CUSTOM=7 VIDEO_SOURCE_MEDIA_PLAYER=8 VIDEO_SOURCE_RTC_IMAGE_PNG=9 VIDEO_SOURCE_RTC_IMAGE_JPEG=10 VIDEO_SOURCE_RTC_IMAGE_GIF=11 VIDEO_SOURCE_REMOTE=12 VIDEO_SOURCE_TRANSCODE=13 VIDEO_SOURCE_CAMERA_THIRD=111 VIDEO_SOURCE_CAMERA_FOURTH=112 VIDEO_SOURCE_SCREEN_THIRD=113 VIDEO_SOURCE_SCREEN_FOURTH=14 VIDEO_SOURCE_UNKNOWN=100
           enum VideoOrientationEnum VIDEO_ORIENTATION_0=0 VIDEO_ORIENTATION_90=90 VIDEO_ORIENTATION_180=180 VIDEO_ORIENTATION_270=270
           enum VideoDeviceEnum Camera=1 Screen=2
       )"},
    {.stem = "to_zizud_38_free_zizud_live_engine",
     .imports = R"(
         business/shared_memory_proto/shared_memory_ident.proto
       )",
     .request = R"(
         message ToZizud38FreeZizudLiveEngineRequest
           engine_ptr 1 required uint64
       )",
     .success_member = 5,
     .failed_member = 6},
    {.stem = "to_zizud_40_capture_frame_to_png_buffer",
     .imports = R"(
         business/shared_memory_proto/shared_memory_ident.proto
         business/shared_memory_proto/image_png_buffer_array_with_ident.proto
       )",
     .request = R"(
         message ToZizud40CaptureFrameToPngBufferRequest
           engine_ptr 1 required uint64
           capturing_shared_memory_ident 2 repeated .business.shared_memory_proto.shared_memory_ident.ProtoSharedMemoryIdent
       )",
     .success = R"(
         image_png_array_message 1 required .business.shared_memory_proto.image_png_buffer_array_with_ident.ImagePngBufferArrayWithIdent
       )"},
    {.stem = "to_zizud_41_effect_control",
     .imports = R"(
         business/shared_memory_proto/shared_memory_ident.proto
         business/shared_memory_proto/image_png_buffer_array_with_ident.proto
       )",
     .request = R"(
         message ToZizud41EffectControlRequest
           engine_ptr 1 required uint64
           preload_audio_effect_10_data 10 oneof:effect_control_either_data ToZizud41EffectControlRequest.PreloadAudioEffect10
           play_effect_11_data 11 oneof:effect_control_either_data ToZizud41EffectControlRequest.PlayEffect11
           pause_effect_12_data 12 oneof:effect_control_either_data ToZizud41EffectControlRequest.PauseEffect12
           pause_all_effect_13_data 13 oneof:effect_control_either_data ToZizud41EffectControlRequest.PauseAllEffect13
           stop_effect_14_data 14 oneof:effect_control_either_data ToZizud41EffectControlRequest.StopEffect14
           stop_all_effect_15_data 15 oneof:effect_control_either_data ToZizud41EffectControlRequest.StopAllEffect15
           set_all_effect_volume_16_data 16 oneof:effect_control_either_data ToZizud41EffectControlRequest.SetAllEffectVolume16
           set_effect_position_17_data 17 oneof:effect_control_either_data ToZizud41EffectControlRequest.SetEffectPosition17
           set_volume_of_effect_18_data 18 oneof:effect_control_either_data ToZizud41EffectControlRequest.SetVolumeOfEffect18
           get_effect_current_position_19_data 19 oneof:effect_control_either_data ToZizud41EffectControlRequest.GetEffectCurrentPosition19
           get_effect_duration_20_data 20 oneof:effect_control_either_data ToZizud41EffectControlRequest.GetEffectDuration20
           get_all_effect_volume_21_data 21 oneof:effect_control_either_data ToZizud41EffectControlRequest.GetAllEffectVolume21
           get_volume_of_effect_22_data 22 oneof:effect_control_either_data ToZizud41EffectControlRequest.GetVolumeOfEffect22
           release_all_effect_23_data 23 oneof:effect_control_either_data ToZizud41EffectControlRequest.ReleaseAllEffect23
           pause_all_media_channel_replay_24_data 24 oneof:effect_control_either_data ToZizud41EffectControlRequest.PauseAllMediaChannelReplay24
           resume_all_media_channel_replay_25_data 25 oneof:effect_control_either_data ToZizud41EffectControlRequest.ResumeAllMediaChannelReplay25
           resume_effect_26_data 26 oneof:effect_control_either_data ToZizud41EffectControlRequest.ResumeEffectWithID26
           release_single_effect_27_data 27 oneof:effect_control_either_data ToZizud41EffectControlRequest.ReleaseSingleEffect26
           message PreloadAudioEffect10
             sound_id 1 required int32
             file_path 2 required string
             start_position 3 optional int32
           message PlayEffect11
             sound_id 1 required int32
             file_path 2 required string
             loop_count 3 required uint32
             play_pitch 4 required double default=1
             play_pan 5 required double default=0
             gain 6 required int32 default=100
             publish 7 optional bool
             start_position 8 optional int32
           message PauseEffect12
             sound_id 1 required int32
           message PauseAllEffect13
           message StopEffect14
             sound_id 1 required int32
           message StopAllEffect15
           message SetAllEffectVolume16
             volume 1 required int32
           message SetEffectPosition17
             sound_id 1 required int32
             position 2 required uint32
           message SetVolumeOfEffect18
             sound_id 1 required int32
             volume 2 required int32
           message GetEffectCurrentPosition19
             sound_id 1 required int32
           message GetEffectDuration20
             file_path 1 required string
           message GetAllEffectVolume21
           message GetVolumeOfEffect22
             sound_id 1 required int32
           message ReleaseAllEffect23
           message PauseAllMediaChannelReplay24
           message ResumeAllMediaChannelReplay25
           message ReleaseSingleEffect26
             sound_id 1 required int32
           message ResumeEffectWithID26
             sound_id 1 required int32
       )",
     .success = R"(
         result 1 required int32
       )"},
    {.stem = "to_zizud_42_get_zizud_version",
     .request = R"(
         message ToZizud42GetZizudVersionRequest
       )",
     .success = R"(
         zizud_build_number 1 required int64
       )"},
};

// Follows the same rules as the Zizud commands, including ascending numbers, here 10 to 28 without
// a gap. Only event 10 describes its response: it has a Success field and replaces the default
// debug_message with error_message. The other events leave Success without fields and keep the
// default Failed. Events 13, 14, 25 and 27 use types from to_zizud_17_join_channel and event 18
// uses one from to_zizud_37_set_video_device_orientation, so changes to those files can reach this
// table.
const CommandFile kRenderEvents[] = {
    {.stem = "to_render_10_display_message",
     .request = R"(
         message ToRender10DisplayMessageRequest
           display_message 1 required string
       )",
     .success = R"(
         append_display_message 1 required string
       )",
     .failed = R"(
         error_message 1 required string
       )"},
    {.stem = "to_render_11_on_permission_error", .request = R"(
         message ToRender11OnPermissionErrorRequest
           permission_data_field 1 required ToRender11OnPermissionErrorRequest.PermissionData
           enum PermissionData Unknown=-1 AudioRecord=1 Camera=2 ScreenCapture=3
       )"},
    {.stem = "to_render_12_zizud_debug_message", .request = R"(
         message ToRender12ZizudDebugMessageRequest
           error_info 1 oneof:debug_message_12 ToRender12ZizudDebugMessageRequest.DebugInfo
           warn_info 2 oneof:debug_message_12 ToRender12ZizudDebugMessageRequest.DebugInfo
           message DebugInfo
             code 1 required int32
             content 2 required string
       )"},
    {.stem = "to_render_13_on_join_channel",
     .imports = R"(
         command/to_zizud/to_zizud_17_join_channel.proto
       )",
     .request = R"(
         message ToRender13OnJoinChannelRequest
           channel_info 1 required .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelJoinedInfo
           elapsed_time_ms 3 required uint32
           re_join 4 required bool
       )"},
    {.stem = "to_render_14_on_subscribe_state_changed",
     .imports = R"(
         command/to_zizud/to_zizud_17_join_channel.proto
       )",
     .request = R"(
         message ToRender14OnSubscribeStateChangedRequest
           channel_info 1 required .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelJoinedInfo
           elapsed_ms 3 required uint32
           stream_type 4 required ToRender14OnSubscribeStateChangedRequest.StreamType
           old_state 5 required ToRender14OnSubscribeStateChangedRequest.StateSubscribed
           new_state 6 required ToRender14OnSubscribeStateChangedRequest.StateSubscribed
           enum StreamType Unknown=-1 Video=1 Audio=2
           enum StateSubscribed StateSubscribedUnknown=-1 Idle=1 NoSubscribed=2 Subscribing=3 Subscribed=4
       )"},
    {.stem = "to_render_15_on_user_joined_channel", .request = R"(
         message ToRender15OnUserJoinedChannelRequest
           user_id 1 required uint32
           elapsed_ms 2 required uint32
       )"},
    {.stem = "to_render_16_on_user_offline", .request = R"(
         message ToRender16OnUserOfflineRequest
           user_id 1 required uint32
           reason 2 required ToRender16OnUserOfflineRequest.OfflineReason
           enum OfflineReason UserReasonUnknown=-1 UserOfflineQuit=1 UserOfflineDrop=2 UserBecameAudience=3
       )"},
    {.stem = "to_render_17_on_audio_volume_indication",
     .imports = R"(
         business/shared_memory_proto/shared_memory_ident.proto
       )",
     .request = R"(
         message ToRender17OnAudioVolumeIndicationRequest
           speaker_info_vec 2 repeated ToRender17OnAudioVolumeIndicationRequest.AudioVolumeInfo
           total_volume 3 required uint32
           message AudioVolumeInfo
             user_id 1 required uint32
             volume 2 required uint32
             activity_state 3 required uint32
             voice_pitch 4 required double
       )"},
    {.stem = "to_render_18_on_video_local_state_changed",
     .imports = R"(
         command/to_zizud/to_zizud_37_set_video_device_orientation.proto
       )",
     .request = R"(
         message ToRender18OnVideoLocalStateChangedRequest
           local_video_stream_field_state 1 required ToRender18OnVideoLocalStateChangedRequest.LocalVideoStreamState
           local_video_stream_field_error 2 required ToRender18OnVideoLocalStateChangedRequest.LocalVideoStreamError
           video_source_type_field 3 required .command.to_zizud.to_zizud_37_set_video_device_orientation.ToZizud37SetVideoDeviceOrientationRequest.VideoSourceTypeEnum
           enum LocalVideoStreamState LOCAL_VIDEO_STREAM_STATE_UNKNOWN=-1 LOCAL_VIDEO_STREAM_STATE_STOPPED=0 LOCAL_VIDEO_STREAM_STATE_CAPTURING=1 LOCAL_VIDEO_STREAM_STATE_ENCODING=2 LOCAL_VIDEO_STREAM_STATE_FAILED=3
           enum LocalVideoStreamError LOCAL_VIDEO_STREAM_ERROR_UNKNOWN=-1 LOCAL_VIDEO_STREAM_ERROR_OK=0 LOCAL_VIDEO_STREAM_ERROR_FAILURE=1 LOCAL_VIDEO_STREAM_ERROR_DEVICE_NO_PERMISSION=2 LOCAL_VIDEO_STREAM_ERROR_DEVICE_BUSY=3 LOCAL_VIDEO_STREAM_ERROR_CAPTURE_FAILURE=4 LOCAL_VIDEO_STREAM_ERROR_CODEC_NOT_SUPPORT=5 LOCAL_VIDEO_STREAM_ERROR_CAPTURE_BACKGROUND=6 LOCAL_VIDEO_STREAM_ERROR_CAPTURE_MULTIPLE_FOREGROUND_APPS=7 LOCAL_VIDEO_STREAM_ERROR_DEVICE_NOT_FOUND=8 LOCAL_VIDEO_STREAM_ERROR_DEVICE_DISCONNECTED=9 LOCAL_VIDEO_STREAM_ERROR_DEVICE_INVALID_ID=10 LOCAL_VIDEO_STREAM_ERROR_DEVICE_SYSTEM_PRESSURE=101 LOCAL_VIDEO_STREAM_ERROR_SCREEN_CAPTURE_WINDOW_MINIMIZED=11 LOCAL_VIDEO_STREAM_ERROR_SCREEN_CAPTURE_WINDOW_CLOSED=12 LOCAL_VIDEO_STREAM_ERROR_SCREEN_CAPTURE_WINDOW_OCCLUDED=13 LOCAL_VIDEO_STREAM_ERROR_SCREEN_CAPTURE_WINDOW_NOT_SUPPORTED=20 LOCAL_VIDEO_STREAM_ERROR_SCREEN_CAPTURE_FAILURE=21 LOCAL_VIDEO_STREAM_ERROR_SCREEN_CAPTURE_NO_PERMISSION=22
       )"},
    {.stem = "to_render_19_on_video_remote_state_changed", .request = R"(
         message ToRender19OnVideoRemoteStateChangedRequest
           remote_user_id 1 required uint32
           video_remote_stream_field_state 2 required ToRender19OnVideoRemoteStateChangedRequest.VideoRemoteStreamState
           video_remote_stream_field_reason 3 required ToRender19OnVideoRemoteStateChangedRequest.VideoRemoteStreamReason
           elapsed_ms 4 required uint32
           enum VideoRemoteStreamState REMOTE_VIDEO_STATE_UNKNOWN=-1 REMOTE_VIDEO_STATE_STOPPED=0 REMOTE_VIDEO_STATE_STARTING=1 REMOTE_VIDEO_STATE_DECODING=2 REMOTE_VIDEO_STATE_FROZEN=3 REMOTE_VIDEO_STATE_FAILED=4
           enum VideoRemoteStreamReason REMOTE_VIDEO_STATE_REASON_UNKNOWN=-1 REMOTE_VIDEO_STATE_REASON_INTERNAL=0 REMOTE_VIDEO_STATE_REASON_NETWORK_CONGESTION=1 REMOTE_VIDEO_STATE_REASON_NETWORK_RECOVERY=2 REMOTE_VIDEO_STATE_REASON_LOCAL_MUTED=3 REMOTE_VIDEO_STATE_REASON_LOCAL_UN_MUTED=4 REMOTE_VIDEO_STATE_REASON_REMOTE_MUTED=5 REMOTE_VIDEO_STATE_REASON_REMOTE_UN_MUTED=6 REMOTE_VIDEO_STATE_REASON_REMOTE_OFFLINE=7 REMOTE_VIDEO_STATE_REASON_AUDIO_FALLBACK=8 REMOTE_VIDEO_STATE_REASON_AUDIO_FALLBACK_RECOVERY=9 REMOTE_VIDEO_STATE_REASON_VIDEO_STREAM_TYPE_CHANGE_TO_LOW=10 REMOTE_VIDEO_STATE_REASON_VIDEO_STREAM_TYPE_CHANGE_TO_HIGH=11 REMOTE_VIDEO_STATE_REASON_SDK_IN_BACKGROUND=12 REMOTE_VIDEO_STATE_REASON_CODEC_NOT_SUPPORT=13
       )"},
    {.stem = "to_render_20_on_local_audio_state_changed", .request = R"(
         message ToRender20OnLocalAudioStateChangedRequest
           audio_local_stream_field_state 1 required ToRender20OnLocalAudioStateChangedRequest.AudioLocalStreamState
           audio_stream_local_field_error 2 required ToRender20OnLocalAudioStateChangedRequest.AudioLocalStreamError
           enum AudioLocalStreamState LOCAL_AUDIO_STREAM_STATE_UNKNOWN=-1 LOCAL_AUDIO_STREAM_STATE_STOPPED=0 LOCAL_AUDIO_STREAM_STATE_RECORDING=1 LOCAL_AUDIO_STREAM_STATE_ENCODING=2 LOCAL_AUDIO_STREAM_STATE_FAILED=3
           enum AudioLocalStreamError LOCAL_AUDIO_STREAM_ERROR_UNKNOWN=-1 LOCAL_AUDIO_STREAM_ERROR_OK=0 LOCAL_AUDIO_STREAM_ERROR_FAILURE=1 LOCAL_AUDIO_STREAM_ERROR_DEVICE_NO_PERMISSION=2 LOCAL_AUDIO_STREAM_ERROR_DEVICE_BUSY=3 LOCAL_AUDIO_STREAM_ERROR_RECORD_FAILURE=4 LOCAL_AUDIO_STREAM_ERROR_ENCODE_FAILURE=5 LOCAL_AUDIO_STREAM_ERROR_NO_RECORDING_DEVICE=6 LOCAL_AUDIO_STREAM_ERROR_NO_PLAYOUT_DEVICE=7 LOCAL_AUDIO_STREAM_ERROR_INTERRUPTED=8 LOCAL_AUDIO_STREAM_ERROR_RECORD_INVALID_ID=9 LOCAL_AUDIO_STREAM_ERROR_PLAYOUT_INVALID_ID=10
       )"},
    {.stem = "to_render_21_on_remote_audio_state_changed", .request = R"(
         message ToRender21OnRemoteAudioStateChangedRequest
           remote_user_id 1 required uint32
           remote_audio_stream_field_state 2 required ToRender21OnRemoteAudioStateChangedRequest.RemoteStreamAudioState
           remote_stream_audio_field_reason 3 required ToRender21OnRemoteAudioStateChangedRequest.RemoteAudioStreamReason
           elapsed_ms 4 required uint32
           enum RemoteStreamAudioState REMOTE_AUDIO_STATE_UNKNOWN=-1 REMOTE_AUDIO_STATE_STOPPED=0 REMOTE_AUDIO_STATE_STARTING=1 REMOTE_AUDIO_STATE_DECODING=2 REMOTE_AUDIO_STATE_FROZEN=3 REMOTE_AUDIO_STATE_FAILED=4
           enum RemoteAudioStreamReason REMOTE_AUDIO_REASON_UNKNOWN=-1 REMOTE_AUDIO_REASON_INTERNAL=0 REMOTE_AUDIO_REASON_NETWORK_CONGESTION=1 REMOTE_AUDIO_REASON_NETWORK_RECOVERY=2 REMOTE_AUDIO_REASON_LOCAL_MUTED=3 REMOTE_AUDIO_REASON_LOCAL_UN_MUTED=4 REMOTE_AUDIO_REASON_REMOTE_MUTED=5 REMOTE_AUDIO_REASON_REMOTE_UN_MUTED=6 REMOTE_AUDIO_REASON_REMOTE_OFFLINE=7
       )"},
    {.stem = "to_render_22_on_device_state_changed", .request = R"(
         message ToRender22OnDeviceStateChangedRequest
           device_id 1 required string
           audio_device 5 oneof:media_device_one_of_state ToRender22OnDeviceStateChangedRequest.MediaDeviceStateInfo
           video_device 6 oneof:media_device_one_of_state ToRender22OnDeviceStateChangedRequest.MediaDeviceStateInfo
           enum MediaDeviceType MEDIA_DEVICE_TYPE_UNKNOWN=-2 UNKNOWN_AUDIO_DEVICE=-1 AUDIO_PLAY_OUT_DEVICE=0 AUDIO_RECORDING_DEVICE=1 VIDEO_RENDER_DEVICE=2 VIDEO_CAPTURE_DEVICE=3 AUDIO_APPLICATION_PLAY_OUT_DEVICE=4
           enum MediaDeviceState MEDIA_DEVICE_STATE_UNKNOWN=-1 MEDIA_DEVICE_STATE_IDLE=0 MEDIA_DEVICE_STATE_ACTIVE=1 MEDIA_DEVICE_STATE_DISABLED=2 MEDIA_DEVICE_STATE_NOT_PRESENT=4 MEDIA_DEVICE_STATE_UNPLUGGED=8
           message MediaDeviceStateInfo
             device_type 2 required ToRender22OnDeviceStateChangedRequest.MediaDeviceType
             device_state 3 required ToRender22OnDeviceStateChangedRequest.MediaDeviceState
       )"},
    {.stem = "to_render_23_on_audio_mixing_state_changed", .request = R"(
         message ToRender23OnAudioMixingStateChangedRequest
           audio_mixing_state_type_info 2 required ToRender23OnAudioMixingStateChangedRequest.AudioMixingStateTypeEnum
           audio_mixing_reason_type_info 3 required ToRender23OnAudioMixingStateChangedRequest.AudioMixingReasonTypeEnum
           enum AudioMixingStateTypeEnum AUDIO_MIXING_STATE_PLAYING_UNKNOWN=-1 AUDIO_MIXING_STATE_PLAYING=710 AUDIO_MIXING_STATE_PAUSED=711 AUDIO_MIXING_STATE_STOPPED=713 AUDIO_MIXING_STATE_FAILED=714
           enum AudioMixingReasonTypeEnum AUDIO_MIXING_REASON_UNKNOWN=-1 AUDIO_MIXING_REASON_CAN_NOT_OPEN=701 AUDIO_MIXING_REASON_TOO_FREQUENT_CALL=702 AUDIO_MIXING_REASON_INTERRUPTED_EOF=703 AUDIO_MIXING_REASON_ONE_LOOP_COMPLETED=721 AUDIO_MIXING_REASON_ALL_LOOPS_COMPLETED=723 AUDIO_MIXING_REASON_STOPPED_BY_USER=724 AUDIO_MIXING_REASON_OK=0
       )"},
    {.stem = "to_render_24_on_communication_status", .request = R"(
         message ToRender24OnCommunicationStatusRequest
           duration_10 10 required uint32
           tx_bytes_11 11 required uint32
           rx_bytes_12 12 required uint32
           tx_audio_bytes_13 13 required uint32
           tx_video_bytes_14 14 required uint32
           rx_audio_bytes_15 15 required uint32
           rx_video_bytes_16 16 required uint32
           tx_k_bit_rate_17 17 required uint32
           rx_k_bit_rate_18 18 required uint32
           rx_audio_k_bit_rate_19 19 required uint32
           tx_audio_k_bit_rate_20 20 required uint32
           rx_video_k_bit_rate_21 21 required uint32
           tx_video_k_bit_rate_22 22 required uint32
           last_time_ms_delay_23 23 required uint32
           user_count_24 24 required uint32
           cpu_app_usage_25 25 required double
           cpu_total_usage_26 26 required double
           gateway_rtt_27 27 required int32
           memory_app_usage_ratio_28 28 required double
           memory_total_usage_ratio_29 29 required double
           memory_app_usage_in_k_bytes_30 30 required int32
           connect_time_ms_31 31 required int32
           first_audio_packet_duration_32 32 required int32
           first_video_packet_duration_33 33 required int32
           first_video_key_frame_packet_duration_34 34 required int32
           packets_before_first_key_frame_packet_35 35 required int32
           first_audio_packet_duration_after_unmute_36 36 required int32
           first_video_packet_duration_after_unmute_37 37 required int32
           first_video_key_frame_packet_duration_after_unmute_38 38 required int32
           first_video_key_frame_decoded_duration_after_unmute_39 39 required int32
           first_video_key_frame_rendered_duration_after_unmute_40 40 required int32
           tx_packet_loss_rate_41 41 required int32
           rx_packet_loss_rate_42 42 required int32
       )"},
    {.stem = "to_render_25_on_remote_media_status",
     .imports = R"(
         command/to_zizud/to_zizud_17_join_channel.proto
       )",
     .request = R"(
         message ToRender25OnRemoteMediaStatusRequest
           remote_audio_field_status 2 oneof:remote_case_media_status ToRender25OnRemoteMediaStatusRequest.RemoteAudioStatus
           remote_video_field_status 3 oneof:remote_case_media_status ToRender25OnRemoteMediaStatusRequest.RemoveVideoStatus
           enum ExperiencePoorReasonEnum EXPERIENCE_REASON_UNKNOWN=-1 EXPERIENCE_REASON_NONE=0 REMOTE_NETWORK_QUALITY_POOR=1 LOCAL_NETWORK_QUALITY_POOR=2 WIRELESS_SIGNAL_POOR=4 WIFI_BLUETOOTH_COEXIST=8
           enum ExperienceQualityTypeEnum EXPERIENCE_QUALITY_UNKNOWN=-1 EXPERIENCE_QUALITY_GOOD=0 EXPERIENCE_QUALITY_BAD=1
           message RemoteAudioStatus
             uid 2 required uint32
             quality 3 required int32
             network_transport_delay 4 required int32
             jitter_buffer_delay 5 required int32
             audio_loss_rate 6 required int32
             num_channels 7 required int32
             received_sample_rate 8 required int32
             received_bitrate 9 required int32
             total_frozen_time 10 required int32
             frozen_rate 11 required int32
             mos_value 12 required int32
             total_active_time 13 required int32
             publish_duration 14 required int32
             qoe_quality 15 required ToRender25OnRemoteMediaStatusRequest.ExperienceQualityTypeEnum
             quality_changed_reason 16 required ToRender25OnRemoteMediaStatusRequest.ExperiencePoorReasonEnum
           message RemoveVideoStatus
             uid 2 optional uint32
             width 3 optional int32
             height 4 optional int32
             received_bitrate 5 optional int32
             decoder_output_frameRate 6 optional int32
             rendered_output_frame_rate 7 optional int32
             frame_loss_rate 8 optional int32
             packet_loss_rate 9 optional int32
             rx_stream_type 10 optional .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.VideoStreamTypeEnum
             total_frozen_time 11 optional int32
             frozen_rate 12 optional int32
             av_sync_time_ms 13 optional int32
             total_active_time 14 optional int32
             publish_duration 15 optional int32
             mos_value 17 optional int32
             rx_video_bytes 18 optional uint32
       )"},
    {.stem = "to_render_26_on_network_quality", .request = R"(
         message ToRender26OnNetworkQualityRequest
           user_id 1 required uint32
           tx_quality 2 required int32
           rx_quality 3 required int32
       )"},
    {.stem = "to_render_27_on_connection_state_changed",
     .imports = R"(
         command/to_zizud/to_zizud_17_join_channel.proto
       )",
     .request = R"(
         message ToRender27OnConnectionStateChangedRequest
           changed_info 1 oneof:connection_info_case ToRender27OnConnectionStateChangedRequest.ConnectionChangedInfo
           changed_info_ex 2 oneof:connection_info_case ToRender27OnConnectionStateChangedRequest.ConnectionChangedInfoEx
           enum ConnectionStateTypeEnum CONNECTION_STATE_UNKNOWN=-2 CONNECTION_STATE_DISCONNECTED=1 CONNECTION_STATE_CONNECTING=2 CONNECTION_STATE_CONNECTED=3 CONNECTION_STATE_RECONNECTING=4 CONNECTION_STATE_FAILED=5
           enum ConnectionChangedReasonTypeEnum CONNECTION_CHANGED_UNKNOWN=-2 CONNECTION_CHANGED_CONNECTING=0 CONNECTION_CHANGED_JOIN_SUCCESS=1 CONNECTION_CHANGED_INTERRUPTED=2 CONNECTION_CHANGED_BANNED_BY_SERVER=3 CONNECTION_CHANGED_JOIN_FAILED=4 CONNECTION_CHANGED_LEAVE_CHANNEL=5 CONNECTION_CHANGED_INVALID_APP_ID=6 CONNECTION_CHANGED_INVALID_CHANNEL_NAME=7 CONNECTION_CHANGED_INVALID_TOKEN=8 CONNECTION_CHANGED_TOKEN_EXPIRED=9 CONNECTION_CHANGED_REJECTED_BY_SERVER=10 CONNECTION_CHANGED_SETTING_PROXY_SERVER=11 CONNECTION_CHANGED_RENEW_TOKEN=12 CONNECTION_CHANGED_CLIENT_IP_ADDRESS_CHANGED=13 CONNECTION_CHANGED_KEEP_ALIVE_TIMEOUT=14 CONNECTION_CHANGED_REJOIN_SUCCESS=15 CONNECTION_CHANGED_LOST=16 CONNECTION_CHANGED_ECHO_TEST=17 CONNECTION_CHANGED_CLIENT_IP_ADDRESS_CHANGED_BY_USER=18 CONNECTION_CHANGED_SAME_UID_LOGIN=19 CONNECTION_CHANGED_TOO_MANY_BROADCASTERS=20 CONNECTION_CHANGED_LICENSE_VALIDATION_FAILURE=21
           message ConnectionChangedInfo
             connection_state_type_field_enum 1 required ToRender27OnConnectionStateChangedRequest.ConnectionStateTypeEnum
             connection_changed_reason_field_enum 2 required ToRender27OnConnectionStateChangedRequest.ConnectionChangedReasonTypeEnum
           message ConnectionChangedInfoEx
             connection_base_info 1 required ToRender27OnConnectionStateChangedRequest.ConnectionChangedInfo
             channel_info 3 required .command.to_zizud.to_zizud_17_join_channel.ToZizud17JoinChannelRequest.ChannelJoinedInfo
       )"},
    {.stem = "to_render_28_on_effect_changed", .request = R"(
         message ToRender28OnEffectChangedRequest
           audio_effect_finished_data_10 10 oneof:connection_info_case ToRender28OnEffectChangedRequest.AudioEffectFinished10
           message AudioEffectFinished10
             sound_id 1 required int32
       )"},
};

// Adds an optional log level field to each envelope message, next to the command oneof. Its number
// 9 lies just below the first command number, 10, so it does not collide with a member derived
// from a command. Each field's type is nested in its own envelope message, and both nested
// messages take their enumeration from service_parameter.proto, which is the reason for the extra
// import.
constexpr Envelope kZizudEnvelope{
    .extra_imports = "business/parameter_launching/service_parameter.proto",
    .request_head = "to_zizud_request_log_level_field 9 optional CommandToZizudRequest.ToZizudRequestLevelMessage",
    .request_nested = R"(
        message ToZizudRequestLevelMessage
          log_level_to_zizud_request_field 1 required .business.parameter_launching.service_parameter.ServiceParameterRequest.LogLevelMessage.LogLevelEnum default=Info
      )",
    .response_head = "to_zizud_response_log_level_field 9 optional CommandToZizudResponse.ToZizudResponseLevelMessage",
    .response_nested = R"(
        message ToZizudResponseLevelMessage
          log_level_to_zizud_response_field 1 required .business.parameter_launching.service_parameter.ServiceParameterRequest.LogLevelMessage.LogLevelEnum default=Info
      )",
};

// All parts are empty, so the render envelope is expected to import just its event files and to
// have nothing in its two messages besides the oneof members. append_block adds no rows for the
// empty parts.
constexpr Envelope kRenderEnvelope{};

// A folder with its tables and the command numbers it holds.
struct FolderTables {
  // The two pointers and the span refer to the constants above and own nothing. GoogleTest may
  // copy the parameter freely, but what is put in here must live as long as the tests run, so
  // temporaries would not do.
  const Folder* folder;
  std::span<const CommandFile> files;
  const Envelope* envelope;
  // Stated independently of `files`, so that a table entry cannot vanish unnoticed: if an entry
  // and its schema file were both removed, the file lists would still agree, but this list would
  // not.
  std::vector<int> numbers;
};

// GoogleTest finds this overload through the namespace of FolderTables, so it must stay in that
// namespace. With it, messages show a short name such as to_zizud as the parameter value instead
// of a dump of the object's bytes.
void PrintTo(const FolderTables& tables, std::ostream* out) { *out << tables.folder->name; }

// Returns the numbers from `first` to `last`, both included and ascending, without those in
// `missing`. The call with 10, 42 and {39} gives 33 - 1 = 32 numbers. If `first` is greater than
// `last` the result is empty, and a missing number outside the range has no effect.
std::vector<int> numbers_from(int first, int last, std::initializer_list<int> missing = {}) {
  std::vector<int> numbers;
  for (int number = first; number <= last; ++number) {
    if (std::find(missing.begin(), missing.end(), number) == missing.end()) numbers.push_back(number);
  }
  return numbers;
}

// Holds no state of its own; it only gives the tests their parameter. Each TEST_P below runs once
// per folder, so the three tests and two folders make six test cases.
class FolderTable : public testing::TestWithParam<FolderTables> {};

// Checks completeness before content matters. The first comparison ties the tables to the declared
// numbers, the second ties the registered files to the tables. A schema file without a table entry
// shows up in the second one only, since the other two tests visit just the files that the tables
// name.
TEST_P(FolderTable, FolderHoldsTheEnvelopeAndOneFilePerNumber) {
  const FolderTables& tables = GetParam();
  std::vector<int> numbers;
  for (const CommandFile& file : tables.files) numbers.push_back(std::stoi(command_number(*tables.folder, file)));
  // Compares vectors, so the order counts as well: two swapped entries fail here even if no number
  // is missing.
  EXPECT_EQ(numbers, tables.numbers);
  // Fails for a file too many as well as for one too few. It is an EXPECT like the one above, so
  // both differences are reported in one run.
  EXPECT_EQ(built_file_names(*tables.folder), expected_file_names(*tables.folder, tables.files));
}

// Builds each expected table from the entry at the moment it is compared. The loop goes on after a
// mismatch, so a single run reports all the files that differ and not just the first.
TEST_P(FolderTable, EveryCommandFileMatchesItsTable) {
  const FolderTables& tables = GetParam();
  for (const CommandFile& file : tables.files) {
    // Path and table come from the same entry, so an error in a stem affects both the file that is
    // looked up and the text it is compared with.
    EXPECT_TRUE(
        matches_descriptor_table(file_path(*tables.folder, file.stem), expected_command_table(*tables.folder, file)));
  }
}

// Covers what the command tables cannot see: that each command is wired into both envelope
// messages under its number, with the right member name and type. A new command that is in the
// tables but not in the envelope file fails here.
TEST_P(FolderTable, EnvelopeMatchesItsTable) {
  const FolderTables& tables = GetParam();
  EXPECT_TRUE(matches_descriptor_table(file_path(*tables.folder, tables.folder->envelope_stem),
                                       expected_envelope_table(*tables.folder, tables.files, *tables.envelope)));
}

// A further folder needs one more FolderTables value here, with its own Folder, table, envelope
// and numbers. The ranges are the declared inventory: 10 to 42 without 39 for the commands, 10 to
// 28 for the render events. The lambda names each case after its folder, as in
// Zizud/FolderTable.EnvelopeMatchesItsTable/to_render. GoogleTest accepts only letters, digits and
// underscores in such a name and requires it to be unique, so folder names must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Zizud, FolderTable,
    testing::Values(FolderTables{&kZizudFolder, kZizudCommands, &kZizudEnvelope, numbers_from(10, 42, {39})},
                    FolderTables{&kRenderFolder, kRenderEvents, &kRenderEnvelope, numbers_from(10, 28)}),
    [](const testing::TestParamInfo<FolderTables>& info) { return std::string(info.param.folder->name); });

}  // namespace
