/*
 * Turns a reply text into checked values. StrictDocument::parse repairs the UTF-8 and runs
 * nlohmann's parser with a handler that builds the tree and notes repeated keys in the same pass.
 * A FieldReader then takes named members out of one object and throws RecordError when one is
 * missing or of the wrong kind, with json_kind_text wording what was found. FieldReader keeps a
 * reference to the Json it reads, so the document must outlive the reader and the references that
 * `object` and `array` return.
 */
#include "robot_byte_dance_both/messenger_proto/json_record.hpp"

#include <set>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace robot_byte_dance_both::messenger_proto {

namespace {

constexpr std::size_t quoted_reply_limit = 4096;

// The DOM builder of nlohmann, with the member names of every open object recorded.
class DuplicateTrackingSax {
 public:
  // With false the DOM builder does not throw on a parse error but returns false, which is why
  // parse_error below keeps the message.
  explicit DuplicateTrackingSax(Json& root) : m_dom(root, false) {}

  bool null() { return m_dom.null(); }
  bool boolean(bool value) { return m_dom.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return m_dom.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) { return m_dom.number_float(value, text); }
  bool string(Json::string_t& value) { return m_dom.string(value); }
  bool binary(Json::binary_t& value) { return m_dom.binary(value); }
  bool start_object(std::size_t size) {
    // The frame is built before it is pushed, so enclosing_key still sees the outer object: in
    // {"data":{"a":1}} the inner frame gets the parent key "data".
    m_frames.push_back(Frame{true, {}, {}, enclosing_key()});
    return m_dom.start_object(size);
  }
  bool key(Json::string_t& value) {
    auto& frame = m_frames.back();
    // One entry is recorded for each repeat, so a key that occurs three times in an object gives
    // two.
    if (!frame.keys.insert(value).second) duplicates.push_back({frame.parent_key, value});
    // Remembered for enclosing_key, in case the value that follows is an object.
    frame.last_key = value;
    return m_dom.key(value);
  }
  bool end_object() {
    m_frames.pop_back();
    return m_dom.end_object();
  }
  bool start_array(std::size_t size) {
    // Arrays need a frame too, as it hides the outer key: in {"items":[{"a":1}]} the inner object
    // gets the parent key "" and not "items".
    m_frames.push_back(Frame{false, {}, {}, enclosing_key()});
    return m_dom.start_array(size);
  }
  bool end_array() {
    m_frames.pop_back();
    return m_dom.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    message = error.what();
    return m_dom.parse_error(position, token, error);
  }

  std::vector<StrictDocument::Duplicate> duplicates;
  std::string message;

 private:
  struct Frame {
    bool is_object;
    std::set<std::string> keys;
    std::string last_key;
    std::string parent_key;
  };
  [[nodiscard]] std::string enclosing_key() const {
    if (m_frames.empty() || !m_frames.back().is_object) return {};
    return m_frames.back().last_key;
  }
  nlohmann::detail::json_sax_dom_parser<Json> m_dom;
  std::vector<Frame> m_frames;
};

}  // namespace

std::expected<StrictDocument, std::string> StrictDocument::parse(std::string_view text) {
  // The parser's line and column refer to this repaired copy, so they can differ from positions in
  // the raw reply where bytes were replaced.
  const std::string clean = crossed_shared_zoviviroz::crossed_system_trait::utf8_lossy(text);
  StrictDocument document;
  // The handler writes into document.value by reference, so the document has to stay in place
  // until parsing is done.
  DuplicateTrackingSax sax(document.value);
  // The last argument demands the end of input after the value, so `{} x` fails instead of reading
  // as `{}`.
  const bool read = Json::sax_parse(clean, &sax, nlohmann::detail::input_format_t::json, true);
  if (!read) return std::unexpected(sax.message.empty() ? std::string("parse error") : sax.message);
  document.duplicates = std::move(sax.duplicates);
  return document;
}

std::string json_kind_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    // The parser stores non-negative literals as number_unsigned, so a parsed document gets here
    // with a negative one such as -1.
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      // dump keeps the JSON spelling, so 1.0 is shown as `1.0` and cannot be mistaken for an
      // integer.
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Refuses anything but an object at once, so the other methods can look up members without
// checking the kind of m_value again.
FieldReader::FieldReader(const Json& value, std::string_view struct_name)
    : m_value(value), m_struct_name(struct_name) {
  if (!m_value.is_object()) fail(fmt::format("invalid type: {}, expected struct {}", json_kind_text(m_value), m_struct_name));
}

void FieldReader::fail(std::string_view detail) const { throw RecordError(std::string(detail)); }

bool FieldReader::has(std::string_view key) const { return m_value.contains(key); }

const Json& FieldReader::member(std::string_view key) const {
  const auto found = m_value.find(key);
  if (found == m_value.end()) fail(fmt::format("missing field `{}` in struct {}", key, m_struct_name));
  return *found;
}

std::string FieldReader::text(std::string_view key) const {
  const auto& value = member(key);
  if (!value.is_string()) {
    fail(fmt::format("invalid type: {}, expected a string for `{}` in struct {}", json_kind_text(value), key, m_struct_name));
  }
  return value.get<std::string>();
}

std::optional<std::string> FieldReader::optional_text(std::string_view key) const {
  const auto found = m_value.find(key);
  // A missing member and an explicit null both give nullopt; a value of another kind is still an
  // error.
  if (found == m_value.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    fail(fmt::format("invalid type: {}, expected a string for `{}` in struct {}", json_kind_text(*found), key, m_struct_name));
  }
  return found->get<std::string>();
}

std::uint64_t FieldReader::unsigned_number(std::string_view key) const {
  const auto& value = member(key);
  // Accepts 0 and 5 but not -1, 5.0 or "5". A literal above the 64-bit range is parsed as floating
  // point and so is refused too. No return follows `fail` because it is declared noreturn.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  fail(fmt::format("invalid type: {}, expected u64 for `{}` in struct {}", json_kind_text(value), key, m_struct_name));
}

bool FieldReader::boolean(std::string_view key) const {
  const auto& value = member(key);
  if (!value.is_boolean()) {
    fail(fmt::format("invalid type: {}, expected a boolean for `{}` in struct {}", json_kind_text(value), key, m_struct_name));
  }
  return value.get<bool>();
}

const Json& FieldReader::object(std::string_view key) const {
  const auto& value = member(key);
  if (!value.is_object()) {
    fail(fmt::format("invalid type: {}, expected a map for `{}` in struct {}", json_kind_text(value), key, m_struct_name));
  }
  return value;
}

const Json& FieldReader::array(std::string_view key) const {
  const auto& value = member(key);
  if (!value.is_array()) {
    fail(fmt::format("invalid type: {}, expected a sequence for `{}` in struct {}", json_kind_text(value), key, m_struct_name));
  }
  return value;
}

std::string quoted_reply(std::string_view text) {
  // The limit counts bytes. A reply of exactly 4096 bytes is quoted whole; one of 5000 ends in
  // "... (5000 bytes, cut at 4096)".
  if (text.size() <= quoted_reply_limit) return std::string(text);
  return fmt::format("{}... ({} bytes, cut at {})", text.substr(0, quoted_reply_limit), text.size(), quoted_reply_limit);
}

CrateError from_str_error(std::string_view type_name, std::string_view detail, std::string_view reply,
                          std::source_location where) {
  return CrateError::located(fmt::format("{} from str error: {}: {}", type_name, detail, quoted_reply(reply)), where);
}

}  // namespace robot_byte_dance_both::messenger_proto
