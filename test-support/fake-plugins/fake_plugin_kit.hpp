#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

// What every fake plugin shares: the trace file, configured codes and answering requests.
namespace fake_plugin_kit {

// Appends one line to the file named by FAKE_PLUGIN_TRACE (nothing when it is unset). When the
// line is FAKE_PLUGIN_HOLD_AT, the caller is then held until a line is written into the FIFO
// named by FAKE_PLUGIN_HOLD_FIFO, so that a test acts at that point of the service's start or of
// a request; each line written frees one held caller. With FAKE_PLUGIN_HOLD_OCCURRENCE = N only
// the N-th tracing of that line (from 1) is held, the others pass.
void trace(std::string_view line);

// The environment variable's value, if set.
std::optional<std::string> setting(const std::string& name);
// FAKE_<word>_<key> as a number, or `fallback`.
std::int64_t number_setting(std::string_view word, std::string_view key, std::int64_t fallback);
// FAKE_<word>_RC_<entry number>: the code the entry returns (0 when unset).
std::int32_t configured_code(std::string_view word, std::string_view entry_number);

// Sets every unset required field, recursively, to its declared default.
void fill_required(google::protobuf::Message& message);

// The field number of the command set in a request envelope's oneof, 0 when none is.
int request_command_number(const google::protobuf::Message& request);

// Sets the response envelope's member `command` to its success variant with every required
// field at its default, and hands each required sub-message of the success variant to `fill` (by full
// type name) before the defaults are filled in. False when the response has no such member.
bool answer_success(google::protobuf::Message& response, int command,
                    const std::function<void(google::protobuf::Message&)>& fill);

// The first field of `message`, at any depth of set sub-messages, whose type is `full_name`.
const google::protobuf::Message* find_sub_message(const google::protobuf::Message& message,
                                                  std::string_view full_name);

// Parses bytes into the message at `target` (a google::protobuf::Message*): 0, or -1.
std::int32_t parse_setter(void* target, const std::uint8_t* data, std::size_t length);
// Stores the bytes into the std::string at `target`: 0.
std::int32_t string_setter(void* target, const std::uint8_t* data, std::size_t length);

// Upper-case hexadecimal of the bytes.
std::string hex_text(std::string_view bytes);

}  // namespace fake_plugin_kit

// An exported entry of a fake plugin.
#define FAKE_ENTRY extern "C" __attribute__((visibility("default")))
