/*
 * Turns compiled protobuf descriptors into canonical text and checks wire encodings, giving tests
 * results that carry a readable reason on failure. For tables, a descriptor is looked up in the
 * generated pool, rendered line by line, normalized together with the expected text, and diffed
 * only when the two differ. For wire checks, messages are created by type name or from an
 * envelope, serialized without the required-field check, and compared or parsed again. Two
 * function-local statics are shared across calls: the descriptor set read from disk and a
 * descriptor reference that keeps the schema library loaded. Lookups in the pool therefore go
 * through schema_file first.
 */
#include "support/schema_test_support.hpp"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "proto_google_nimbo/business/auto_proto_build_info.pb.h"

namespace nimbo_proto_test {
namespace {

namespace gp = google::protobuf;

constexpr std::string_view kIndentStep = "  ";

// Strips the package and the dot after it when the type lives in the file being rendered: with
// package `a.b`, `a.b.M.N` becomes `M.N`. A file without a package has nothing to strip, so even
// its own types get the leading dot.
template <typename Type>
std::string type_reference(const Type& type, const gp::FileDescriptor& file) {
  if (type.file() == &file && !file.package().empty()) {
    return type.full_name().substr(file.package().size() + 1);
  }
  return "." + type.full_name();
}

// ShortDebugString keeps the options on one line, which matters because the table is compared line
// by line. Unset options give an empty string, so no empty brackets appear.
template <typename Options>
std::string options_suffix(const Options& options) {
  std::string text = options.ShortDebugString();
  return text.empty() ? std::string() : " [" + text + "]";
}

std::string field_type(const gp::FieldDescriptor& field, const gp::FileDescriptor& file) {
  if (field.message_type() != nullptr) return type_reference(*field.message_type(), file);
  if (field.enum_type() != nullptr) return type_reference(*field.enum_type(), file);
  return field.type_name();
}

// The oneof test must come first: a oneof member is neither required nor repeated, so it would
// otherwise fall through to "optional" and lose its group.
std::string field_label(const gp::FieldDescriptor& field) {
  if (field.containing_oneof() != nullptr) return "oneof:" + field.containing_oneof()->name();
  if (field.is_required()) return "required";
  if (field.is_repeated()) return "repeated";
  return "optional";
}

std::string field_default(const gp::FieldDescriptor& field) {
  gp::FieldDescriptorProto proto;
  // Copying into the proto form yields the default already as text, whatever the field's type, so
  // no switch over the value types is needed. An enum default comes out as its value name.
  field.CopyTo(&proto);
  if (!proto.has_default_value()) return {};
  const bool quoted = field.type() == gp::FieldDescriptor::TYPE_STRING ||
                      field.type() == gp::FieldDescriptor::TYPE_BYTES;
  return quoted ? " default=\"" + proto.default_value() + "\"" : " default=" + proto.default_value();
}

std::string field_line(const gp::FieldDescriptor& field, const gp::FileDescriptor& file) {
  std::string line = field.name() + " " + std::to_string(field.number()) + " " + field_label(field) +
                     " " + field_type(field, file) + field_default(field);
  // Appended after the default and before the options; the order of these parts is part of the
  // table format, so changing it breaks existing tables.
  if (field.has_json_name()) line += " json_name=" + field.json_name();
  return line + options_suffix(field.options());
}

std::string enum_line(const gp::EnumDescriptor& enumeration) {
  std::string line = "enum " + enumeration.name() + options_suffix(enumeration.options());
  for (int index = 0; index < enumeration.value_count(); ++index) {
    const gp::EnumValueDescriptor& value = *enumeration.value(index);
    line += " " + value.name() + "=" + std::to_string(value.number()) + options_suffix(value.options());
  }
  return line;
}

// Reserved numbers as merged ranges ("5-7, 10"), then reserved names.
std::string reserved_line(const gp::Descriptor& message) {
  std::vector<std::pair<int, int>> ranges;  // inclusive bounds
  for (int index = 0; index < message.reserved_range_count(); ++index) {
    // Descriptors store the end of a reserved message range as exclusive: `5 to 7` is held as 5
    // and 8, so 1 is subtracted to get the inclusive 7.
    ranges.emplace_back(message.reserved_range(index)->start, message.reserved_range(index)->end - 1);
  }
  // Merging looks only at the last merged range, which works only when ranges arrive ordered by
  // their start.
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& range : ranges) {
    // The `+ 1` joins ranges that merely touch. Reserved 6, 5, 7 and 10 sort to 5, 6, 7, 10; 6 and
    // 7 each extend the first range, while 10 > 7 + 1 starts a new one, giving `5-7, 10`.
    if (!merged.empty() && range.first <= merged.back().second + 1) {
      // Taking the maximum keeps the wider bound when a range ends inside the one before it.
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  std::vector<std::string> items;
  for (const auto& [first, last] : merged) {
    items.push_back(first == last ? std::to_string(first)
                                  : std::to_string(first) + "-" + std::to_string(last));
  }
  for (int index = 0; index < message.reserved_name_count(); ++index) {
    items.push_back("\"" + message.reserved_name(index) + "\"");
  }
  if (items.empty()) return {};
  std::string line = "reserved ";
  for (std::size_t index = 0; index < items.size(); ++index) {
    line += (index == 0 ? "" : ", ") + items[index];
  }
  return line;
}

// Renders one file by appending to a stream it owns. It keeps only a reference to the descriptor,
// which must outlive it, and write() never resets the stream, so each instance serves a single
// write().
class TableWriter {
 public:
  explicit TableWriter(const gp::FileDescriptor& file) : file_(file) {}

  std::string write() {
    line(0, "file " + file_.name());
    line(0, "package " + file_.package());
    // The dependency list also contains the public and weak imports, so such an import shows up
    // here and again under its own heading below.
    for (int index = 0; index < file_.dependency_count(); ++index) {
      line(0, "import " + file_.dependency(index)->name());
    }
    for (int index = 0; index < file_.public_dependency_count(); ++index) {
      line(0, "public import " + file_.public_dependency(index)->name());
    }
    for (int index = 0; index < file_.weak_dependency_count(); ++index) {
      line(0, "weak import " + file_.weak_dependency(index)->name());
    }
    std::string options = file_.options().ShortDebugString();
    if (!options.empty()) line(0, "option " + options);
    for (int index = 0; index < file_.enum_type_count(); ++index) line(0, enum_line(*file_.enum_type(index)));
    for (int index = 0; index < file_.message_type_count(); ++index) message(0, *file_.message_type(index));
    for (int index = 0; index < file_.extension_count(); ++index) {
      line(0, "extension " + field_line(*file_.extension(index), file_));
    }
    for (int index = 0; index < file_.service_count(); ++index) {
      line(0, "service " + file_.service(index)->name());
    }
    return out_.str();
  }

 private:
  void line(int depth, const std::string& text) {
    for (int step = 0; step < depth; ++step) out_ << kIndentStep;
    out_ << text << '\n';
  }

  // Recurses through nested types, one indentation step deeper each time, so the position of a
  // line shows which message owns it. Map fields appear as repeated fields of an entry type, and
  // that entry type is listed among the nested messages.
  void message(int depth, const gp::Descriptor& message_type) {
    line(depth, "message " + message_type.name() + options_suffix(message_type.options()));
    for (int index = 0; index < message_type.field_count(); ++index) {
      line(depth + 1, field_line(*message_type.field(index), file_));
    }
    std::string reserved = reserved_line(message_type);
    if (!reserved.empty()) line(depth + 1, reserved);
    for (int index = 0; index < message_type.extension_range_count(); ++index) {
      const auto* range = message_type.extension_range(index);
      // The end of an extension range is exclusive too: `100 to 199` is stored as 100 and 200, and
      // prints as `100-199`.
      line(depth + 1, "extensions " + std::to_string(range->start) + "-" + std::to_string(range->end - 1));
    }
    for (int index = 0; index < message_type.extension_count(); ++index) {
      line(depth + 1, "extension " + field_line(*message_type.extension(index), file_));
    }
    for (int index = 0; index < message_type.enum_type_count(); ++index) {
      line(depth + 1, enum_line(*message_type.enum_type(index)));
    }
    for (int index = 0; index < message_type.nested_type_count(); ++index) {
      message(depth + 1, *message_type.nested_type(index));
    }
  }

  const gp::FileDescriptor& file_;
  std::ostringstream out_;
};

// Lines without trailing spaces and blank lines, with the indentation they share removed.
std::vector<std::string> normalized_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string current; std::getline(in, current);) {
    // For a line of only blanks the search returns npos, and npos + 1 wraps to 0, so the whole
    // line is erased and then dropped by the check below.
    current.erase(current.find_last_not_of(" \t\r") + 1);
    if (!current.empty()) lines.push_back(std::move(current));
  }
  std::size_t indent = std::string::npos;
  // Every kept line has a character that is not a space, so the search cannot fail here. Only
  // spaces count as indentation; a leading tab ends it. With no lines at all, both loops are
  // skipped and the npos start value is never used.
  for (const std::string& current : lines) indent = std::min(indent, current.find_first_not_of(' '));
  for (std::string& current : lines) current.erase(0, indent);
  return lines;
}

// A line diff of two tables ("- " expected only, "+ " actual only), from their longest common
// subsequence.
std::string line_diff(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  const std::size_t rows = expected.size();
  const std::size_t columns = actual.size();
  // common[r][c] is the length of the longest common subsequence of expected from r on and actual
  // from c on. The extra row and column of zeros stand for an exhausted side.
  std::vector<std::vector<int>> common(rows + 1, std::vector<int>(columns + 1, 0));
  // Filled from the end because each cell depends on the cells below and to the right. The
  // decrement inside the condition lets an unsigned index stop at 0 without wrapping.
  for (std::size_t row = rows; row-- > 0;) {
    for (std::size_t column = columns; column-- > 0;) {
      common[row][column] = expected[row] == actual[column]
                                ? common[row + 1][column + 1] + 1
                                : std::max(common[row + 1][column], common[row][column + 1]);
    }
  }
  std::ostringstream diff;
  std::size_t row = 0;
  std::size_t column = 0;
  while (row < rows || column < columns) {
    if (row < rows && column < columns && expected[row] == actual[column]) {
      ++row;
      ++column;
    } else if (column < columns && (row == rows || common[row][column + 1] >= common[row + 1][column])) {
      diff << "+ " << actual[column++] << '\n';
    } else {
      diff << "- " << expected[row++] << '\n';
    }
  }
  return diff.str();
}

std::filesystem::path descriptor_set_path() {
  // An empty variable counts as unset; otherwise the path would become relative to the working
  // directory.
  if (const char* bin_dir = std::getenv("NIMBO_BIN_DIR"); bin_dir != nullptr && *bin_dir != '\0') {
    return std::filesystem::path(bin_dir) / "nimbo-proto.desc";
  }
  // Relies on the Linux /proc link to the running program; this overload of read_symlink throws if
  // the link cannot be read.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "nimbo-proto.desc";
}

// Returns -1 for anything that is not a hexadecimal digit, which from_hex uses to tell bad input
// from the value 0.
int hex_digit(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

std::string describe_schema_file(const gp::FileDescriptor& file) { return TableWriter(file).write(); }

// Both sides are normalized separately, so a table indented inside a test's source matches the
// unindented rendering. Relative indentation still counts, because only the shared part is
// removed.
testing::AssertionResult matches_table_text(std::string_view actual, std::string_view expected) {
  std::vector<std::string> expected_lines = normalized_lines(expected);
  std::vector<std::string> actual_lines = normalized_lines(actual);
  if (expected_lines == actual_lines) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "differs from the table (- table, + built):\n"
                                     << line_diff(expected_lines, actual_lines);
}

// An unregistered file is reported as a failure before anything is rendered, and a mismatch is
// prefixed with the file name so the diff can be traced to its case.
testing::AssertionResult matches_descriptor_table(std::string_view file_name, std::string_view expected) {
  const gp::FileDescriptor* file = schema_file(file_name);
  if (file == nullptr) {
    return testing::AssertionFailure() << file_name << " is not registered by the schema library";
  }
  testing::AssertionResult result = matches_table_text(describe_schema_file(*file), expected);
  if (!result) return testing::AssertionFailure() << file_name << " " << result.message();
  return result;
}

std::string file_table_name(const testing::TestParamInfo<FileTable>& info) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // `a/b/proto_x.proto` becomes `proto_x`. GoogleTest needs parameter names to be unique within a
  // suite and free of dots and slashes, so two files with the same stem cannot share one
  // instantiation.
  std::string_view stem = info.param.file.substr(info.param.file.rfind('/') + 1);
  return std::string(stem.substr(0, stem.find('.')));
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FileTable. Printing only the name keeps the long table out of the test output.
void PrintTo(const FileTable& file_table, std::ostream* out) { *out << file_table.file; }

const gp::FileDescriptorSet& schema_descriptor_set() {
  // Read once, on first use. A failure is recorded in whichever test asks first; later callers get
  // the same empty set without a new failure.
  static const gp::FileDescriptorSet set = [] {
    gp::FileDescriptorSet read;
    std::ifstream in(descriptor_set_path(), std::ios::binary);
    if (!in || !read.ParseFromIstream(&in)) {
      ADD_FAILURE() << "cannot read the descriptor set " << descriptor_set_path();
      // A failed parse can leave part of the data behind; clearing it makes the failed result
      // consistently empty.
      read.Clear();
    }
    return read;
  }();
  return set;
}

std::vector<std::string> schema_file_names() {
  std::vector<std::string> names;
  for (const gp::FileDescriptorProto& file : schema_descriptor_set().file()) {
    // The set may also hold imported files from outside the schema, and the prefix filters those
    // out.
    if (file.name().starts_with("proto_google_nimbo/")) names.push_back(file.name());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The returned descriptor belongs to the generated pool, so callers must not delete it.
const gp::FileDescriptor* schema_file(std::string_view file_name) {
  // Naming a generated class keeps the library loaded, so its files are registered.
  static const gp::Descriptor* const keep_loaded =
      business::auto_proto_build_info::AutoProtoBuildInfo::descriptor();
  (void)keep_loaded;
  return gp::DescriptorPool::generated_pool()->FindFileByName(std::string(file_name));
}

std::unique_ptr<gp::Message> new_schema_message(std::string_view full_name) {
  // Called only for its effect of keeping the library loaded; the result is ignored. Without it
  // the type lookup below could miss types that are not registered yet.
  schema_file("proto_google_nimbo/business/auto_proto_build_info.proto");
  const gp::Descriptor* type = gp::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
  if (type == nullptr) return nullptr;
  // The prototype stays with the factory; New() makes a separate mutable message that the caller
  // owns. Unknown type names have already returned null above.
  return std::unique_ptr<gp::Message>(gp::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  // Holds the first digit of a pair, or -1 when no pair is open. `0a` stores 0, then pushes 0 * 16
  // + 10 = 10. Spaces are skipped without touching it, so they may even split a pair.
  int high = -1;
  for (char digit : hex) {
    if (digit == ' ') continue;
    int value = hex_digit(digit);
    if (value < 0) {
      ADD_FAILURE() << "not a hexadecimal digit: '" << digit << "' in " << hex;
      // The failure is nonfatal, so the bytes decoded so far are returned and the caller carries
      // on with them. An odd digit at the end is likewise reported and dropped.
      return bytes;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) ADD_FAILURE() << "odd number of hexadecimal digits in " << hex;
  return bytes;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Reading each byte as unsigned keeps values from 0x80 up positive; a negative char would give a
  // negative index into the digit table.
  for (unsigned char byte : bytes) {
    if (!hex.empty()) hex.push_back(' ');
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

// Checks in order: the type exists, the text parses, the encoding equals the expected bytes, and
// the strict parse gives the expected outcome. The first failing step returns, so the strict parse
// only runs on bytes the library itself has just produced.
testing::AssertionResult check_wire_case(const WireCase& wire_case) {
  std::unique_ptr<gp::Message> built = new_schema_message(wire_case.message);
  if (built == nullptr) return testing::AssertionFailure() << "no message type " << wire_case.message;
  gp::TextFormat::Parser parser;
  // Lets the text leave out required fields, so that incomplete messages can be encoded as cases
  // too.
  parser.AllowPartialMessage(true);
  if (!parser.ParseFromString(std::string(wire_case.text), built.get())) {
    return testing::AssertionFailure() << "text does not parse as " << wire_case.message << ": " << wire_case.text;
  }
  const std::string expected = from_hex(wire_case.hex);
  const std::string encoded = built->SerializePartialAsString();
  if (encoded != expected) {
    return testing::AssertionFailure() << wire_case.message << " { " << wire_case.text << " } encodes to ["
                                       << to_hex(encoded) << "], expected [" << to_hex(expected) << "]";
  }
  std::unique_ptr<gp::Message> parsed = new_schema_message(wire_case.message);
  bool strict_ok = false;
  {
    // A parse that lacks required fields logs an error, which is an expected outcome here. The
    // inner block ends the silence right after the parse.
    gp::LogSilencer quiet_missing_fields;
    strict_ok = parsed->ParseFromString(expected);
  }
  if (strict_ok != wire_case.strict_ok) {
    return testing::AssertionFailure() << "strict parse of [" << to_hex(expected) << "] as " << wire_case.message
                                       << (strict_ok ? " succeeds" : " fails") << ", expected the opposite";
  }
  return testing::AssertionSuccess();
}

void PrintTo(const WireCase& wire_case, std::ostream* out) {
  *out << wire_case.message << " { " << wire_case.text << " } = [" << wire_case.hex << "]";
}

// The envelope serves only as a source of the type: New() creates empty messages, so its contents
// are neither read nor changed. The oneof's members must be messages, since MutableMessage aborts
// on other field types.
testing::AssertionResult every_member_round_trips(const gp::Message& envelope, std::string_view oneof_name,
                                                  int member_count) {
  const gp::OneofDescriptor* oneof = envelope.GetDescriptor()->FindOneofByName(std::string(oneof_name));
  if (oneof == nullptr) return testing::AssertionFailure() << envelope.GetTypeName() << " has no oneof " << oneof_name;
  // An exact count makes an added or removed member fail the test until the caller's number is
  // updated.
  if (oneof->field_count() != member_count) {
    return testing::AssertionFailure() << oneof_name << " has " << oneof->field_count() << " members, expected "
                                       << member_count;
  }
  for (int index = 0; index < oneof->field_count(); ++index) {
    const gp::FieldDescriptor* member = oneof->field(index);
    std::unique_ptr<gp::Message> sent(envelope.New());
    // Merely obtaining the mutable submessage selects this member, so it is written even though it
    // is empty. Its own required fields may be missing, hence the partial serialize and parse
    // below.
    sent->GetReflection()->MutableMessage(sent.get(), member);
    const std::string bytes = sent->SerializePartialAsString();
    gp::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    const std::uint32_t tag = in.ReadTag();
    // A tag is the field number shifted left by 3, plus the wire type, here 2 for
    // length-delimited. Member 3 gives 3 * 8 + 2 = 26, so the bytes are `1a 00`, with 0 as the
    // length. From number 16 on the tag takes more than one byte, which is why ReadTag decodes it
    // instead of comparing the first byte.
    if (tag != static_cast<std::uint32_t>(member->number() << 3 | 2)) {
      return testing::AssertionFailure() << member->name() << " is written as [" << to_hex(bytes) << "]";
    }
    std::unique_ptr<gp::Message> received(envelope.New());
    if (!received->ParsePartialFromString(bytes) ||
        received->GetReflection()->GetOneofFieldDescriptor(*received, oneof) != member) {
      return testing::AssertionFailure() << member->name() << " does not come back as itself from [" << to_hex(bytes)
                                         << "]";
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace nimbo_proto_test
