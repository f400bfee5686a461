/*
 * Reads, checks and writes small JSON stores, and keeps a shared in-memory table of what was last
 * saved. StoreJsonDocument::parse builds the value and a set of repeated members through a SAX
 * handler; StoreJsonReader then walks the result and turns a mismatch into an error text that says
 * what was expected. Writing goes through a temporary file, a flush, a rename and a flush of the
 * folder, in that order. Writing a store does not touch the table: record_save is a separate step
 * for the caller.
 */
#include "nimbo_shared_zoviviroz/nimbo_trait_storage/trait_basic_storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <chrono>
#include <limits>
#include <filesystem>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/program_input.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"

namespace nimbo_shared_zoviviroz::nimbo_trait_storage {
namespace {

namespace zoviviroz = crossed_shared_zoviviroz;
using Json = nlohmann::ordered_json;

// Stores are a few hundred bytes and two levels deep; anything far larger is not one of ours.
constexpr std::uintmax_t largest_store_bytes = 1 << 20;
// Counts open containers: 64 nested arrays or objects pass, and opening one more stops the parse.
constexpr std::size_t deepest_store_nesting = 64;

// Builds the document like the library's own DOM parser, noting members given twice.
class RepeatNotingSax {
 public:
  explicit RepeatNotingSax(StoreJsonDocument& document) : m_document(document) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(value)); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  // Called only inside an object, so a frame is open. For {"a":{"b":1,"b":2}} the second "b"
  // records "/a/b"; the later value then replaces the earlier one in the document, so this set is
  // the only trace of the repeat.
  bool key(Json::string_t& name) {
    Frame& frame = m_frames.back();
    frame.key = name;
    // The name goes in as it is, without JSON Pointer escaping. StoreJsonReader::field builds its
    // pointers the same way, and the two must stay alike for the lookup to match.
    if (frame.value->contains(name)) m_document.repeated.insert(frame.pointer + "/" + name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    m_error = error.what();
    return false;
  }
  [[nodiscard]] const std::string& error() const { return m_error; }

 private:
  struct Frame {
    // Points into the parent's storage. It stays valid because only the innermost open container
    // grows, and a child's frame is popped before its parent takes another element.
    Json* value;
    std::string pointer;
    std::string key;
  };

  // Where the next value goes, and its pointer.
  std::pair<Json*, std::string> slot() {
    // With no container open, the value is the whole document, which may be a bare scalar.
    if (m_frames.empty()) return {&m_document.value, ""};
    Frame& frame = m_frames.back();
    if (frame.value->is_object()) return {&(*frame.value)[frame.key], frame.pointer + "/" + frame.key};
    // A null placeholder is added first so that there is an element to point at; put or open then
    // overwrites it. The third element of the array at "/list" gets the pointer "/list/2".
    frame.value->push_back(nullptr);
    return {&frame.value->back(), frame.pointer + "/" + std::to_string(frame.value->size() - 1)};
  }
  bool put(Json value) {
    *slot().first = std::move(value);
    return true;
  }
  bool open(Json empty) {
    // Returning false makes the library stop without calling parse_error, so the message must be
    // set here.
    if (m_frames.size() >= deepest_store_nesting) {
      m_error = "nesting deeper than " + std::to_string(deepest_store_nesting) + " levels";
      return false;
    }
    // The empty container replaces whatever the slot held. When a key is given twice, members of
    // its first object are therefore gone and do not count as repeats in the second.
    auto [target, pointer] = slot();
    *target = std::move(empty);
    m_frames.push_back(Frame{target, std::move(pointer), {}});
    return true;
  }
  bool close() {
    m_frames.pop_back();
    return true;
  }

  StoreJsonDocument& m_document;
  std::vector<Frame> m_frames;
  std::string m_error;
};

std::string type_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

// The handler writes straight into the local document, which is returned only if the whole parse
// succeeded.
std::expected<StoreJsonDocument, std::string> StoreJsonDocument::parse(std::string_view text) {
  StoreJsonDocument document;
  RepeatNotingSax sax(document);
  // The last argument asks for strict parsing, so text left over after the JSON value is an error.
  if (!Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true)) {
    return std::unexpected(sax.error());
  }
  return document;
}

// Finds a struct's field by position when the struct was stored as an array, or by name when it
// was stored as an object. An array must have exactly field_count elements, while extra members of
// an object go unnoticed. The caller must pass an index below field_count.
std::expected<StoreJsonReader, std::string> StoreJsonReader::field(std::string_view type_name, std::string_view name,
                                                                   std::size_t index, std::size_t field_count) const {
  if (m_value->is_array()) {
    if (m_value->size() != field_count) {
      return std::unexpected("invalid length " + std::to_string(m_value->size()) + ", expected struct " +
                             std::string(type_name) + " with " + std::to_string(field_count) + " elements");
    }
    // The length check above is what keeps this index in range.
    return StoreJsonReader(*m_document, (*m_value)[index], m_pointer + "/" + std::to_string(index));
  }
  if (!m_value->is_object()) return std::unexpected(unexpected_text("struct " + std::string(type_name)));
  const std::string pointer = m_pointer + "/" + std::string(name);
  // Checked before the lookup, which would otherwise quietly find the last of the repeated values.
  // A repeat is thus reported only when its field is asked for.
  if (m_document->repeated.contains(pointer)) return std::unexpected("duplicate field `" + std::string(name) + "`");
  const auto found = m_value->find(name);
  if (found == m_value->end()) return std::unexpected("missing field `" + std::string(name) + "`");
  return StoreJsonReader(*m_document, *found, pointer);
}

std::expected<std::int64_t, std::string> StoreJsonReader::as_i64() const {
  // The library also calls unsigned numbers integers, so they are excluded here and get the range
  // check below.
  if (m_value->is_number_integer() && !m_value->is_number_unsigned()) return m_value->get<std::int64_t>();
  if (m_value->is_number_unsigned()) {
    const auto value = m_value->get<std::uint64_t>();
    // 9223372036854775807 is the largest accepted; one more would turn negative in the cast.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
    return std::unexpected("invalid value: integer `" + std::to_string(value) + "`, expected i64");
  }
  return std::unexpected(unexpected_text("i64"));
}

std::expected<std::string, std::string> StoreJsonReader::as_string() const {
  if (m_value->is_string()) return m_value->get<std::string>();
  return std::unexpected(unexpected_text("a string"));
}

// An empty pointer means the document itself and is shown as "/".
std::string StoreJsonReader::unexpected_text(std::string_view expected) const {
  return "invalid type: " + type_text(*m_value) + ", expected " + std::string(expected) + " at " +
         (m_pointer.empty() ? std::string("/") : m_pointer);
}

// The saver is returned by value, so its table must be a shared handle: otherwise what record_save
// writes would not be seen by saver_entry.
GlobalFileSaver once_ref_cell_global_file_save_time_sec() {
  return zoviviroz::crossed_system_const::GlobalRefSync::get_ref_sync_or_default<GlobalFileSaver>();
}

namespace storage_detail {

using zoviviroz::crossed_system_trait::TraitBaseString;
using zoviviroz::crossed_system_trait::TraitItemLockStd;

std::string prefix_of(std::string_view prefix_extra) {
  return zoviviroz::crossed_system_const::get_work_root_cached_directory_path() + "/" + std::string(prefix_extra);
}

std::string file_path_of(const std::string& prefix, const std::string& suffix) {
  const std::string directory = TraitBaseString::s_2_spread(TraitBaseString::s_1_std_path(prefix));
  // A failure is logged but not returned, so the caller gets a path even when the folder could not
  // be created.
  if (auto created = zoviviroz::crossed_system_file::FileSystem::create_directory(directory); !created) {
    zoviviroz::crossed_system_log::BaseLogBuilder::log_message_to_console(created.error().to_string());
  }
  return directory + "/" + suffix;
}

CrateResult<std::string> read_store_text(const std::string& path) {
  std::error_code error;
  // An error from file_size is ignored on purpose: the read below then reports a missing or
  // unreadable file in its own words. A store of exactly 1048576 bytes is still read, and a larger
  // one is refused before it is loaded.
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size > largest_store_bytes) {
    return zoviviroz::crossed_error_system::located_error("read_store_text error: " + std::to_string(size) +
                                                          " bytes is too large for a store: " + path);
  }
  return zoviviroz::crossed_system_file::FileSystem::from_file_result(path);
}

CrateError parse_failure(const std::string& description) { return CrateError::located(description); }

void log_store_failure(const CrateError& error) { NIMBO_LOG_ERROR("{}", error.to_string()); }

std::uint64_t now_unix_sec() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0. A negative count cast to unsigned would be huge, and
  // record_save, which keeps the larger time, would never let go of it.
  return seconds.count() > 0 ? static_cast<std::uint64_t>(seconds.count()) : 0;
}

// Returns a copy, so the caller can use the entry after the lock is released but sees no later
// change to it.
CrateResult<GlobalFileSaverEntry> saver_entry(const std::string& key) {
  const GlobalFileSaver saver = once_ref_cell_global_file_save_time_sec();
  auto table = TraitItemLockStd::write_lock_result(*saver.table);
  if (!table) return std::unexpected(std::move(table.error()));
  // The subscript adds a default entry for a key not seen before, which is why a mere lookup takes
  // the write lock.
  return (**table)[key];
}

CrateVoid record_save(const std::string& key, std::uint64_t now, const std::string& text) {
  const GlobalFileSaver saver = once_ref_cell_global_file_save_time_sec();
  auto table = TraitItemLockStd::write_lock_result(*saver.table);
  if (!table) return std::unexpected(std::move(table.error()));
  GlobalFileSaverEntry& entry = (**table)[key];
  // The time never goes back: with 105 stored, a call with 103 leaves 105. The text, in contrast,
  // is taken from whichever call comes last.
  entry.last_save_sec = std::max(entry.last_save_sec, now);
  entry.last_text = text;
  return {};
}

namespace {

// Flushes the file's (or the folder's) contents to the disk; the system error text when it cannot.
std::optional<std::string> sync_to_disk(const std::string& path, bool folder) {
  // O_DIRECTORY makes the open fail if the path is not a folder, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (descriptor < 0) return zoviviroz::crossed_system_file::system_error_text(errno);
  const int synced = ::fsync(descriptor);
  // Saved at once, because close may overwrite errno.
  const int error = errno;
  ::close(descriptor);
  if (synced != 0) return zoviviroz::crossed_system_file::system_error_text(error);
  return std::nullopt;
}

}  // namespace

// The text reaches the disk before the rename puts it in place, and the rename before this
// returns: a power loss leaves the old store or the new one, never an empty file.
CrateVoid write_store_text(const std::string& path, const std::string& text) {
  // Process and thread ids keep concurrent writers of one store from sharing a temporary file. It
  // lies beside the target because a rename cannot cross file systems and replaces the old file in
  // one step only within one.
  const std::string temporary = path + "." + std::to_string(zoviviroz::crossed_system_smooth::CrossedProcess::process_id()) +
                                "." + std::to_string(zoviviroz::crossed_system_smooth::CrossedProcess::thread_id()) +
                                ".tmp";
  std::error_code error;
  if (auto written = zoviviroz::crossed_system_file::FileSystem::new_file_result(temporary, text); !written) {
    // A partial text (a full disk) is not left behind.
    std::filesystem::remove(temporary, error);
    return written;
  }
  if (auto unsynced = sync_to_disk(temporary, false)) {
    // The outcome of the removal is ignored; the caller gets the flush error that led here.
    std::filesystem::remove(temporary, error);
    return zoviviroz::crossed_error_system::located_error("write_store_text fsync error: " + *unsynced + ": " + temporary);
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    // The text is built before the cleanup, since remove reuses and overwrites `error`.
    const std::string failure = zoviviroz::crossed_system_file::system_error_text(error);
    std::filesystem::remove(temporary, error);
    return zoviviroz::crossed_error_system::located_error("write_store_text error: " + failure + ": " + path);
  }
  // The rename is an entry in the folder, so the folder needs its own flush. A bare file name has
  // an empty parent path, and "." is flushed instead.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (auto unsynced = sync_to_disk(folder.empty() ? "." : folder, true)) {
    // The new text is already in place at this point; the error says only that it may not survive
    // a power loss.
    return zoviviroz::crossed_error_system::located_error("write_store_text fsync error: " + *unsynced + ": " + folder);
  }
  return {};
}

CrateResult<std::string> pretty_text(const nlohmann::ordered_json& json) {
  return zoviviroz::crossed_system_trait::TraitSerdeJsonExtend::pretty_string(json);
}

}  // namespace storage_detail
}  // namespace nimbo_shared_zoviviroz::nimbo_trait_storage
