#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_item_lock_std.hpp"

namespace nimbo_shared_zoviviroz::nimbo_trait_storage {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// A parsed store text that still knows which object members were given more than once.
struct StoreJsonDocument {
  nlohmann::ordered_json value;
  // JSON pointers of members that appeared more than once in their object.
  std::set<std::string> repeated;

  // Strict reading: one JSON value, only white space after it.
  static std::expected<StoreJsonDocument, std::string> parse(std::string_view text);
};

// One value of a store document, read the way a record type reads its fields: an object with
// named members in any order (unknown ones skipped), or an array of the field values in order.
class StoreJsonReader {
 public:
  StoreJsonReader(const StoreJsonDocument& document, const nlohmann::ordered_json& value, std::string pointer)
      : m_document(&document), m_value(&value), m_pointer(std::move(pointer)) {}
  explicit StoreJsonReader(const StoreJsonDocument& document) : StoreJsonReader(document, document.value, "") {}

  // Field `index` of `field_count`, named `name`, of the record `type_name`.
  [[nodiscard]] std::expected<StoreJsonReader, std::string> field(std::string_view type_name, std::string_view name,
                                                                   std::size_t index, std::size_t field_count) const;
  [[nodiscard]] std::expected<std::int64_t, std::string> as_i64() const;
  [[nodiscard]] std::expected<std::string, std::string> as_string() const;

 private:
  [[nodiscard]] std::string unexpected_text(std::string_view expected) const;
  const StoreJsonDocument* m_document;
  const nlohmann::ordered_json* m_value;
  std::string m_pointer;
};

// When this process last wrote each store (Unix second) and what it wrote.
struct GlobalFileSaverEntry {
  std::uint64_t last_save_sec = 0;
  std::string last_text;
};
struct GlobalFileSaver {
  static constexpr std::string_view short_type_name = "GlobalFileSaver";
  std::shared_ptr<crossed_shared_zoviviroz::crossed_system_trait::RwLockStd<
      std::unordered_map<std::string, GlobalFileSaverEntry>>>
      table = std::make_shared<crossed_shared_zoviviroz::crossed_system_trait::RwLockStd<
          std::unordered_map<std::string, GlobalFileSaverEntry>>>();
};

// The process's table (shared with adopting plugins through the registry).
GlobalFileSaver once_ref_cell_global_file_save_time_sec();

// A type T is storable when it provides:
//   static T empty();
//   static constexpr std::string_view prefix_extra, suffix_extra;
//   static std::expected<T, std::string> from_store_json(const StoreJsonReader&);
//   void to_json(nlohmann::ordered_json&, const T&);
template <typename T>
concept BasicStorable = requires(const StoreJsonReader& reader, const T& value, nlohmann::ordered_json& json) {
  { T::empty() } -> std::same_as<T>;
  { T::prefix_extra } -> std::convertible_to<std::string_view>;
  { T::suffix_extra } -> std::convertible_to<std::string_view>;
  { T::from_store_json(reader) } -> std::same_as<std::expected<T, std::string>>;
  to_json(json, value);
};

namespace storage_detail {
std::string prefix_of(std::string_view prefix_extra);
std::string file_path_of(const std::string& prefix, const std::string& suffix);
// The store's text, or the read failure.
CrateResult<std::string> read_store_text(const std::string& path);
CrateError parse_failure(const std::string& description);
void log_store_failure(const CrateError& error);
std::uint64_t now_unix_sec();
// The saver's last write of `key` (0 when none); inserts the key.
CrateResult<GlobalFileSaverEntry> saver_entry(const std::string& key);
CrateVoid record_save(const std::string& key, std::uint64_t now, const std::string& text);
// Writes the text beside the store and renames it into place.
CrateVoid write_store_text(const std::string& path, const std::string& text);
CrateResult<std::string> pretty_text(const nlohmann::ordered_json& json);
}  // namespace storage_detail

// Per-type JSON stores under the data-cached directory: one pretty JSON file per type.
template <BasicStorable T>
struct TraitBasicStorage {
  // <data-cached>/<prefix_extra>
  static std::string prefix() { return storage_detail::prefix_of(T::prefix_extra); }
  // <short type name>-<suffix_extra>.json.txt
  static std::string suffix() {
    return crossed_shared_zoviviroz::crossed_system_trait::last_type_name<T>() + "-" + std::string(T::suffix_extra) +
           ".json.txt";
  }
  // The store's path; creates its folder.
  static std::string file_path() { return storage_detail::file_path_of(prefix(), suffix()); }

  static std::expected<T, std::string> parse_text(std::string_view text) {
    auto document = StoreJsonDocument::parse(text);
    if (!document) return std::unexpected(std::move(document.error()));
    return T::from_store_json(StoreJsonReader(*document));
  }

  // The stored value; a missing, unreadable, malformed or foreign store gives a fresh default,
  // written back at most once a minute per store and process.
  static T load_from_file() {
    const std::string path = file_path();
    auto loaded = read_and_parse(path);
    if (loaded) return std::move(*loaded);
    storage_detail::log_store_failure(loaded.error());
    T fresh = T::empty();
    const std::string key = prefix() + "/" + suffix();
    const std::uint64_t now = storage_detail::now_unix_sec();
    const auto entry = storage_detail::saver_entry(key);
    if (!entry) return write_failed(entry.error());
    if (now < entry->last_save_sec + 60) return recently_saved(path, *entry, std::move(fresh));
    nlohmann::ordered_json json;
    to_json(json, fresh);
    auto text = storage_detail::pretty_text(json);
    if (!text) return write_failed(text.error());
    if (auto written = storage_detail::write_store_text(path, *text); !written) return write_failed(written.error());
    // The file holds `fresh` now: hand it out even when the bookkeeping fails.
    if (auto recorded = storage_detail::record_save(key, now, *text); !recorded) {
      storage_detail::log_store_failure(recorded.error());
    }
    return fresh;
  }

 private:
  static CrateResult<T> read_and_parse(const std::string& path) {
    auto text = storage_detail::read_store_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = parse_text(*text);
    if (!value) return std::unexpected(storage_detail::parse_failure(value.error()));
    return std::move(*value);
  }

  // Saved less than a minute ago: what is in the file now, else what this process wrote.
  static T recently_saved(const std::string& path, const GlobalFileSaverEntry& entry, T fresh) {
    if (auto reread = read_and_parse(path)) return std::move(*reread);
    if (auto written = parse_text(entry.last_text)) return std::move(*written);
    return fresh;
  }

  static T write_failed(const CrateError& error) {
    storage_detail::log_store_failure(error);
    return T::empty();
  }
};

}  // namespace nimbo_shared_zoviviroz::nimbo_trait_storage
