/*
 * Declares the records for chat lists, chat members, member removal and sent messages. read_record
 * checks a reply text and its repeated members, then calls the record's `read`, which fills code,
 * msg and, where declared, `data`. The item types have no `type_name`, so they cannot be given to
 * read_record and are read from within their list.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "robot_byte_dance_both/messenger_proto/json_record.hpp"

namespace robot_byte_dance_both::messenger_proto {

// One chat of the robot.
struct ResponseRobotChatListDataItem {
  std::string chat_id;
  std::string avatar;
  std::string name;
  std::string description;
  // `read` turns both a missing member and an explicit null into nullopt, so the two cannot be
  // told apart afterwards.
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_id_type;
  bool external = false;
  std::string tenant_key;

  static ResponseRobotChatListDataItem read(const Json& value);
  // The declared member order; absent options as null.
  [[nodiscard]] OrderedJson to_json() const;
};

// Has to stay an aggregate with code, msg and data in this order, because `read` fills it with
// designated initialisers.
struct ResponseRobotChatList : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseRobotChatList";
  struct Data {
    std::vector<ResponseRobotChatListDataItem> items;
    std::string page_token;
    bool has_more = false;
  };
  // `read` accepts any unsigned value, nonzero ones too, so the caller has to judge it.
  std::uint64_t code = 0;
  std::string msg;
  Data data;
  static ResponseRobotChatList read(const Json& value);
};

struct ResponseChatMemberListDataItem {
  std::string member_id_type;
  std::string member_id;
  std::string name;
  std::string tenant_key;
  static ResponseChatMemberListDataItem read(const Json& value);
};

struct ResponseChatMemberList : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseChatMemberList";
  struct Data {
    std::vector<ResponseChatMemberListDataItem> items;
    std::string page_token;
    bool has_more = false;
    // Taken as sent and not compared with items.size(), so the two may differ.
    std::uint64_t member_total = 0;
  };
  std::uint64_t code = 0;
  std::string msg;
  Data data;
  static ResponseChatMemberList read(const Json& value);
};

// Keeps just code and msg; other members of the reply are skipped without an error.
struct ResponseChatMemberRemovingList : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseChatMemberRemovingList";
  std::uint64_t code = 0;
  std::string msg;
  static ResponseChatMemberRemovingList read(const Json& value);
  // ResponseChatMemberRemovingList { code: 5, msg: "x" }
  [[nodiscard]] std::string debug_string() const;
};

struct ResponseSendMessage : NoDuplicates {
  static constexpr std::string_view type_name = "robot_byte_dance_both::messenger_proto::ResponseSendMessage";
  struct Data {
    std::string message_id;
    std::string msg_type;
    std::string chat_id;
  };
  std::uint64_t code = 0;
  std::string msg;
  Data data;
  static ResponseSendMessage read(const Json& value);
  // ResponseSendMessage { code: 0, msg: "ok", data: ResponseSendMessageData { ... } }
  [[nodiscard]] std::string debug_string() const;
};

}  // namespace robot_byte_dance_both::messenger_proto
