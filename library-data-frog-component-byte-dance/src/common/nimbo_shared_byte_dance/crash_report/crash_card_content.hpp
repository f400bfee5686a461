#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_byte_dance/crash_report/system_information.hpp"
#include "proto_google_nimbo/business/information/proto_build_info.pb.h"
#include "proto_google_nimbo/business/information/system_info.pb.h"

// The texts of the crash card's markdown elements.
namespace nimbo_shared_byte_dance::crash_report::crash_card_content {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// "<MiB> Mb(s)"
std::string mib_text(std::uint64_t bytes);
// The card's system information: every member filled from the snapshot, each disk once.
business::information::system_info::SystemInfo system_info_of(const SystemSnapshot& system);
// The message's JSON in its member order, null for an absent member.
nlohmann::ordered_json system_info_json(const business::information::system_info::SystemInfo& info);
nlohmann::ordered_json build_info_json(const business::information::proto_build_info::ProtoBuildTargetInfo& info);
// A markdown element's text: the content with "\n\n" appended, then trimmed of white space.
std::string markdown_text(std::string_view content);
// The pretty JSON (4-space indent) as a markdown text.
CrateResult<std::string> json_markdown(const nlohmann::ordered_json& value);
// "[Dump Download Page](<tenant web base>/file/<file token>)"
std::string download_link_markdown(std::string_view tenant_web_base, std::string_view file_token);

}  // namespace nimbo_shared_byte_dance::crash_report::crash_card_content
