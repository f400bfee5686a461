/*
 * Builds the texts shown on a crash card. A system snapshot is first copied into a protobuf
 * message, with sizes already turned into text and repeated disks dropped, and that message is
 * then rendered as ordered JSON. Build information goes straight from its message to JSON. Either
 * JSON value becomes card text through the pretty printer and the shared markdown trimming, which
 * the download link also passes through. No state is kept between calls, and the JSON printing
 * step is the one that can return an error.
 */
#include "nimbo_shared_byte_dance/crash_report/crash_card_content.hpp"

#include <algorithm>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"
#include "nimbo_shared_byte_dance/crash_report/system_information_text.hpp"

namespace nimbo_shared_byte_dance::crash_report::crash_card_content {

using business::information::proto_build_info::ProtoBuildTargetInfo;
using business::information::system_info::SystemInfo;
using nlohmann::ordered_json;

namespace {

// The caller passes the presence flag because a protobuf getter returns an empty string for an
// unset field, so the value alone cannot tell absent from empty.
ordered_json text_or_null(bool present, const std::string& value) {
  return present ? ordered_json(value) : ordered_json(nullptr);
}

// Host strings can hold bytes that are not UTF-8, while protobuf string fields must hold UTF-8,
// hence the conversion before the assignment.
void set_if(const std::optional<std::string>& value, std::string* target) {
  if (value) *target = crossed_shared_zoviviroz::crossed_system_trait::utf8_lossy(*value);
}

// Comparing the serialized bytes covers every field of the entry: two disks with the same name but
// different free sizes stay two disks.
bool same_disk(const SystemInfo::DiskInfo& left, const SystemInfo::DiskInfo& right) {
  return left.SerializeAsString() == right.SerializeAsString();
}

}  // namespace

std::string mib_text(std::uint64_t bytes) { return std::to_string(system_information_text::mib(bytes)) + " Mb(s)"; }

SystemInfo system_info_of(const SystemSnapshot& system) {
  SystemInfo info;
  info.set_cpu_brand_name(system.global_cpu().brand);
  set_if(SystemSnapshot::name(), info.mutable_name());
  set_if(SystemSnapshot::os_version(), info.mutable_version());
  set_if(SystemSnapshot::kernel_version(), info.mutable_kernel());
  set_if(SystemSnapshot::host_name(), info.mutable_host());
  info.set_total_memory(mib_text(system.total_memory()));
  info.set_available_memory(mib_text(system.available_memory()));
  for (const auto& disk : system.disks()) {
    SystemInfo::DiskInfo entry;
    entry.set_total_size(mib_text(disk.total_space));
    entry.set_free_size(mib_text(disk.available_space));
    entry.set_kind(disk.kind.debug_name());
    entry.set_removable(disk.removable);
    entry.set_name(crossed_shared_zoviviroz::crossed_system_trait::utf8_lossy(disk.name));
    const auto& kept = info.disk();
    // The check runs on the finished entry, so disks that differ only in what the conversion to
    // text drops count as one. The first one stays, and the snapshot's order is kept.
    if (std::none_of(kept.begin(), kept.end(), [&](const auto& other) { return same_disk(other, entry); })) {
      *info.add_disk() = std::move(entry);
    }
  }
  return info;
}

ordered_json system_info_json(const SystemInfo& info) {
  ordered_json disks = ordered_json::array();
  for (const auto& disk : info.disk()) {
    // The keys come out in the order written here, because ordered_json keeps insertion order;
    // moving a line changes the card.
    disks.push_back(ordered_json{
        {"total_size", text_or_null(disk.has_total_size(), disk.total_size())},
        {"free_size", text_or_null(disk.has_free_size(), disk.free_size())},
        {"kind", text_or_null(disk.has_kind(), disk.kind())},
        {"removable", disk.has_removable() ? ordered_json(disk.removable()) : ordered_json(nullptr)},
        {"name", text_or_null(disk.has_name(), disk.name())},
    });
  }
  return ordered_json{
      {"cpu_brand_name", text_or_null(info.has_cpu_brand_name(), info.cpu_brand_name())},
      {"name", text_or_null(info.has_name(), info.name())},
      {"version", text_or_null(info.has_version(), info.version())},
      {"kernel", text_or_null(info.has_kernel(), info.kernel())},
      {"host", text_or_null(info.has_host(), info.host())},
      {"total_memory", text_or_null(info.has_total_memory(), info.total_memory())},
      {"available_memory", text_or_null(info.has_available_memory(), info.available_memory())},
      {"disk", std::move(disks)},
  };
}

ordered_json build_info_json(const ProtoBuildTargetInfo& info) {
  // No presence checks here, unlike the system information: an unset field appears with its type's
  // default value.
  return ordered_json{
      {"proto_build_time_stamp", info.proto_build_time_stamp()},
      {"compiled_target_string", info.compiled_target_string()},
      {"compiled_time_stamp_from_binary", info.compiled_time_stamp_from_binary()},
      {"compiled_time_stamp_from_proto", info.compiled_time_stamp_from_proto()},
  };
}

std::string markdown_text(std::string_view content) {
  // The appended newlines are white space themselves, so the trim takes them off again: "a"
  // becomes "a\n\n" and returns as "a".
  const std::string padded = std::string(content) + "\n\n";
  return std::string(crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(padded));
}

CrateResult<std::string> json_markdown(const ordered_json& value) {
  auto text = crossed_shared_zoviviroz::crossed_system_trait::TraitSerdeJsonExtend::pretty_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return markdown_text(*text);
}

// The base is expected without a trailing slash, since "/file/" brings its own.
std::string download_link_markdown(std::string_view tenant_web_base, std::string_view file_token) {
  return markdown_text("[Dump Download Page](" + std::string(tenant_web_base) + "/file/" + std::string(file_token) + ")");
}

}  // namespace nimbo_shared_byte_dance::crash_report::crash_card_content
