#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace robot_byte_dance_both::messenger_proto {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using Json = nlohmann::json;  // objects ordered byte-wise by key
using OrderedJson = nlohmann::ordered_json;

// A reply text read strictly: invalid UTF-8 replaced, nothing but space, tab or line feed after
// the value, duplicate members recorded (the later value is kept).
struct StrictDocument {
  struct Duplicate {
    std::string parent_key;  // the member holding the object, "" at the top
    std::string key;
  };
  Json value;
  std::vector<Duplicate> duplicates;

  // The parser's error text (with line and column) on failure.
  static std::expected<StrictDocument, std::string> parse(std::string_view text);
};

// A record member that does not read; its text names the struct and the member.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the members of one JSON object as a declared record: by name, in any order, undeclared
// members skipped. Required members must be present and of their kind (null too); an unsigned
// member is a non-negative integer literal.
class FieldReader {
 public:
  FieldReader(const Json& value, std::string_view struct_name);

  [[nodiscard]] std::string text(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const;
  [[nodiscard]] std::uint64_t unsigned_number(std::string_view key) const;
  [[nodiscard]] bool boolean(std::string_view key) const;
  [[nodiscard]] const Json& object(std::string_view key) const;
  [[nodiscard]] const Json& array(std::string_view key) const;
  [[nodiscard]] bool has(std::string_view key) const;

 private:
  const Json& member(std::string_view key) const;
  [[noreturn]] void fail(std::string_view detail) const;
  const Json& m_value;
  std::string m_struct_name;
};

// "invalid type: <kind>, expected <what>"
std::string json_kind_text(const Json& value);

// The reply text quoted in an error: at most 4 KiB, with the cut length noted.
std::string quoted_reply(std::string_view text);

// "<type name> from str error: <detail>: <quoted reply>", located at the caller.
CrateError from_str_error(std::string_view type_name, std::string_view detail, std::string_view reply,
                          std::source_location where = std::source_location::current());

// Reads a record type R from a reply: R::type_name, and R::read(const Json&) which may throw
// RecordError. Duplicates are allowed only in objects held by a member in R's allowed list.
template <typename R>
CrateResult<R> read_record(std::string_view text, std::source_location where = std::source_location::current()) {
  auto document = StrictDocument::parse(text);
  if (!document) return std::unexpected(from_str_error(R::type_name, document.error(), text, where));
  for (const auto& duplicate : document->duplicates) {
    if (!R::duplicates_allowed_in(duplicate.parent_key)) {
      return std::unexpected(from_str_error(R::type_name, "duplicate field `" + duplicate.key + "`", text, where));
    }
  }
  try {
    return R::read(document->value);
  } catch (const RecordError& error) {
    return std::unexpected(from_str_error(R::type_name, error.what(), text, where));
  } catch (const std::exception& error) {
    return std::unexpected(from_str_error(R::type_name, error.what(), text, where));
  }
}

// The reply envelope's members every record carries.
struct ReplyEnvelope {
  std::uint64_t code = 0;
  std::string msg;
  static ReplyEnvelope read(const FieldReader& fields) { return {fields.unsigned_number("code"), fields.text("msg")}; }
};

// Records without duplicate-tolerant members.
struct NoDuplicates {
  static bool duplicates_allowed_in(std::string_view) { return false; }
};

}  // namespace robot_byte_dance_both::messenger_proto
