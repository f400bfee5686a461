/*
 * Builds chat, member and message records from parsed JSON and writes some of them back as JSON or
 * debug text. A reply's `read` opens a FieldReader on the top object and, where the record has a
 * `data` part, a second one on that, then passes item arrays to read_items, which calls the item
 * type's own `read`. The first member that is missing or of the wrong kind throws RecordError, so
 * a caller gets a whole record or none.
 */
#include "robot_byte_dance_both/messenger_proto/message_proto.hpp"

#include <fmt/format.h>

namespace robot_byte_dance_both::messenger_proto {

namespace {

// One bad item throws and fails the whole list; no item is skipped. An empty array gives an empty
// vector.
template <typename Item>
std::vector<Item> read_items(const Json& items) {
  std::vector<Item> read;
  read.reserve(items.size());
  for (const auto& item : items) read.push_back(Item::read(item));
  return read;
}

// Both branches name OrderedJson because a string and nullptr have no common type for the
// conditional operator.
OrderedJson optional_value(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

ResponseRobotChatListDataItem ResponseRobotChatListDataItem::read(const Json& value) {
  const FieldReader fields(value, "ResponseRobotChatListDataItem");
  // A braced list is evaluated left to right, so when several members are bad the error names the
  // first in this order: with chat_id and name both missing, it is chat_id.
  return {.chat_id = fields.text("chat_id"),
          .avatar = fields.text("avatar"),
          .name = fields.text("name"),
          .description = fields.text("description"),
          .owner_id = fields.optional_text("owner_id"),
          .owner_id_type = fields.optional_text("owner_id_type"),
          .external = fields.boolean("external"),
          .tenant_key = fields.text("tenant_key")};
}

OrderedJson ResponseRobotChatListDataItem::to_json() const {
  OrderedJson value;
  value["chat_id"] = chat_id;
  value["avatar"] = avatar;
  value["name"] = name;
  value["description"] = description;
  value["owner_id"] = optional_value(owner_id);
  value["owner_id_type"] = optional_value(owner_id_type);
  value["external"] = external;
  value["tenant_key"] = tenant_key;
  return value;
}

ResponseRobotChatList ResponseRobotChatList::read(const Json& value) {
  const FieldReader fields(value, "ResponseRobotChatList");
  // Opened before code and msg are read, so a reply without a `data` object is refused here,
  // whatever its code.
  const FieldReader data(fields.object("data"), "ResponseRobotChatListData");
  ResponseRobotChatList reply{.code = fields.unsigned_number("code"), .msg = fields.text("msg"), .data = {}};
  reply.data.items = read_items<ResponseRobotChatListDataItem>(data.array("items"));
  // Required even when has_more is false; an empty string is enough.
  reply.data.page_token = data.text("page_token");
  reply.data.has_more = data.boolean("has_more");
  return reply;
}

ResponseChatMemberListDataItem ResponseChatMemberListDataItem::read(const Json& value) {
  const FieldReader fields(value, "ResponseChatMemberListDataItem");
  return {.member_id_type = fields.text("member_id_type"),
          .member_id = fields.text("member_id"),
          .name = fields.text("name"),
          .tenant_key = fields.text("tenant_key")};
}

ResponseChatMemberList ResponseChatMemberList::read(const Json& value) {
  const FieldReader fields(value, "ResponseChatMemberList");
  const FieldReader data(fields.object("data"), "ResponseChatMemberListData");
  ResponseChatMemberList reply{.code = fields.unsigned_number("code"), .msg = fields.text("msg"), .data = {}};
  reply.data.items = read_items<ResponseChatMemberListDataItem>(data.array("items"));
  reply.data.page_token = data.text("page_token");
  reply.data.has_more = data.boolean("has_more");
  reply.data.member_total = data.unsigned_number("member_total");
  return reply;
}

ResponseChatMemberRemovingList ResponseChatMemberRemovingList::read(const Json& value) {
  const FieldReader fields(value, "ResponseChatMemberRemovingList");
  return {.code = fields.unsigned_number("code"), .msg = fields.text("msg")};
}

std::string ResponseChatMemberRemovingList::debug_string() const {
  // {:?} quotes and escapes the text, so a line feed in msg prints as \n and the result stays on
  // one line. Doubled braces print as single ones.
  return fmt::format("ResponseChatMemberRemovingList {{ code: {}, msg: {:?} }}", code, msg);
}

ResponseSendMessage ResponseSendMessage::read(const Json& value) {
  const FieldReader fields(value, "ResponseSendMessage");
  const FieldReader data(fields.object("data"), "ResponseSendMessageData");
  return {.code = fields.unsigned_number("code"),
          .msg = fields.text("msg"),
          .data = {.message_id = data.text("message_id"), .msg_type = data.text("msg_type"), .chat_id = data.text("chat_id")}};
}

std::string ResponseSendMessage::debug_string() const {
  // The placeholders are filled by position, so the arguments must keep the order of the names in
  // the text.
  return fmt::format(
      "ResponseSendMessage {{ code: {}, msg: {:?}, data: ResponseSendMessageData {{ message_id: {:?}, msg_type: {:?}, "
      "chat_id: {:?} }} }}",
      code, msg, data.message_id, data.msg_type, data.chat_id);
}

}  // namespace robot_byte_dance_both::messenger_proto
