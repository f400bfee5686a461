#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "nimbo_shared_byte_dance/crash_report/report_limit.hpp"
#include "nimbo_shared_byte_dance/crash_report/system_information.hpp"
#include "robot_byte_dance_both/messenger_content_struct/message_body_card.hpp"
#include "robot_byte_dance_both/messenger_proto/message_proto.hpp"

namespace nimbo_shared_byte_dance::crash_report {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using robot_byte_dance_both::messenger_content_struct::MessageBodyCard;
using robot_byte_dance_both::messenger_proto::ResponseRobotChatListDataItem;

// One crash report: the machine's snapshot and the uploaded log archive.
struct MessengerBodyCardFrameCrashInfo {
  SystemSnapshot system = SystemSnapshot::new_empty();
  std::string file_path;
  std::vector<std::uint8_t> file_content;
  std::string file_token;

  // The snapshot and the CPU, memory, disk and system sections of the system text.
  static boost::asio::awaitable<CrateResult<std::pair<SystemSnapshot, std::string>>> brief_info();
  // Appends the component and process sections, logs the whole text at Info, hands the snapshot back.
  static boost::asio::awaitable<CrateResult<SystemSnapshot>> print_system_info(SystemSnapshot system,
                                                                                std::string text);

  // Archives the log directory, uploads it into today's crash folder and opens it by link. Its
  // tasks end with it, a failure of one ending the other.
  static boost::asio::awaitable<CrateResult<MessengerBodyCardFrameCrashInfo>> from_log_directory(ReportLimit limit);
  // Gathers the report and the crash chats at once, then posts one card to each crash chat. A
  // failure of either ends the other's work too.
  static boost::asio::awaitable<CrateVoid> send_frame_message(ReportLimit limit);
  // The robot's chats whose name or description contains "crash-info", in the service's order.
  static boost::asio::awaitable<CrateResult<std::vector<ResponseRobotChatListDataItem>>> get_chat_list(
      ReportLimit limit);

  // A fresh card: its own time and colour, the build and system information and the archive's
  // link below the tenant's web base.
  [[nodiscard]] CrateResult<MessageBodyCard> to_content_card(std::string_view tenant_web_base,
                                                             const MessageBodyCard::Draw& draw = {}) const;
};

// A report that turns itself into a chat card.
template <typename T>
concept TraitMessengerBodyCardBusiness = requires(const T& report, std::string_view tenant_web_base) {
  { report.to_content_card(tenant_web_base) } -> std::same_as<CrateResult<MessageBodyCard>>;
};
static_assert(TraitMessengerBodyCardBusiness<MessengerBodyCardFrameCrashInfo>);

}  // namespace nimbo_shared_byte_dance::crash_report
