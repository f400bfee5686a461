/*
 * Lists the robot's chats and their members, filters chats, leaves a chat whose owner is absent,
 * and sends messages to a chat. The public methods are thin: they pass a copy of the client and
 * owned arguments to coroutines in the unnamed namespace, so a task does not depend on the client
 * object it was made from. Those coroutines call back into public methods, as the owner check
 * does: it reads the member list, then leaves when the owner is not in it.
 */
#include <set>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/client_support.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_log::LogFacade;
using crossed_shared_zoviviroz::crossed_system_log::LogLevel;
using messenger_proto::ResponseChatMemberList;
using messenger_proto::ResponseChatMemberListDataItem;
using messenger_proto::ResponseChatMemberRemovingList;
using messenger_proto::ResponseRobotChatList;
using messenger_proto::ResponseRobotChatListDataItem;
using messenger_proto::ResponseSendMessage;
using namespace client_support;

namespace {

using ChatList = std::vector<ResponseRobotChatListDataItem>;
using MemberList = std::vector<ResponseChatMemberListDataItem>;

// Reads every page of a paged list: the first without a query, later ones with only the
// previous page's token; bounded in pages, and a token that comes back is an error.
template <typename Reply, typename Item>
asio::awaitable<CrateResult<std::vector<Item>>> read_pages(MessengerRobotClient client, MessengerOpenValue value) {
  std::vector<Item> items;
  std::optional<std::string> page_token;
  std::set<std::string> sent_tokens;
  // A configured limit of 0 still allows one page.
  const std::uint32_t page_limit = std::max<std::uint32_t>(1, client.settings().timings.page_limit);
  for (std::uint32_t page = 0; page < page_limit; ++page) {
    QueryPairs query;
    if (page_token) query.emplace_back("page_token", *page_token);
    ROBOT_CO_TRY(reply, co_await client.basic_get<Reply>(value, std::move(query)));
    items.insert(items.end(), std::make_move_iterator(reply->data.items.begin()), std::make_move_iterator(reply->data.items.end()));
    if (!reply->data.has_more) co_return items;
    // The set remembers every token received, not just the last, so a longer cycle is caught too:
    // tokens A, B, A stop at the third page. Without this the same pages would be appended again
    // until the page limit.
    if (!sent_tokens.insert(reply->data.page_token).second) {
      co_return located_error(fmt::format("{} paging error: page_token {:?} repeats while has_more is true", Reply::type_name,
                                          reply->data.page_token));
    }
    page_token = reply->data.page_token;
  }
  // Reached only when the last allowed page still reports more. With a limit of 3, a list ending
  // on page 3 succeeds, while one needing a fourth page fails and its collected items are dropped,
  // so callers never mistake a partial list for a full one.
  co_return located_error(fmt::format("{} paging error: more than {} pages", Reply::type_name, page_limit));
}

std::string chat_list_json(const ChatList& chats) {
  OrderedJson list = OrderedJson::array();
  for (const auto& chat : chats) list.push_back(chat.to_json());
  return crossed_shared_zoviviroz::crossed_system_trait::TraitSerdeJsonExtend::pretty_string(list).value_or("[]");
}

// The level is tested before the list is serialized, so a large chat list costs no JSON work when
// debug logging is off.
void log_chat_list(std::string_view title, const ChatList& chats) {
  BaseLogBuilder::check_log_init();
  if (!LogFacade::enabled(LogLevel::Debug)) return;
  NIMBO_LOG_DEBUG("{}{}", title, chat_list_json(chats));
}

// With verify_owner set, an owner check is spawned for each chat and the list is then read again,
// because a check can make the robot leave a chat. The condition is applied to the second list.
asio::awaitable<CrateResult<ChatList>> filtered_chats(MessengerRobotClient client, bool verify_owner, ChatCondition condition) {
  ROBOT_CO_TRY(chats, co_await client.robot_in_open_chat_list());
  log_chat_list("origin chat list: ", *chats);
  if (verify_owner) {
    for (const auto& chat : *chats) {
      auto spawned = crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::spawn_future_result(
          client.verify_same_with_creator_in_chat(chat.chat_id));
      // A failed spawn is logged and the loop goes on to the next chat.
      if (!spawned) BaseLogBuilder::log_message_for_error(spawned.error().to_string());
    }
    ROBOT_CO_TRY(again, co_await client.robot_in_open_chat_list());
    *chats = std::move(*again);
  }
  log_chat_list("filtered chat list: ", *chats);
  ChatList kept;
  for (auto& chat : *chats) {
    // An empty condition keeps no chat at all rather than all of them. Kept chats stay in list
    // order.
    if (condition && condition(chat)) {
      kept.push_back(std::move(chat));
    } else {
      NIMBO_LOG_TRACE("skip send message: title: {}, description: {}", chat.name, chat.description);
    }
  }
  co_return kept;
}

asio::awaitable<CrateResult<bool>> member_check(MessengerRobotClient client, std::string open_id, std::string chat_id) {
  // An empty id must be an error and not a plain false: verify_owner_in_chat takes false as the
  // owner being absent and would make the robot leave the chat.
  if (open_id.empty()) co_return located_error("check_member_in_chat error: the owner open id is empty");
  ROBOT_CO_TRY(members, co_await client.get_open_chat_member_list(std::move(chat_id)));
  co_return std::any_of(members->begin(), members->end(), [&](const auto& member) { return member.member_id == open_id; });
}

// The robot leaves by removing itself as a member: member_id_type says that id_list holds app ids,
// and the list contains only the client's own app id. The two must agree.
asio::awaitable<CrateVoid> leave_chat(MessengerRobotClient client, std::string chat_id) {
  QueryPairs query{{"member_id_type", "app_id"}};
  auto request = client.prepare(HttpMethod::Delete, MessengerOpenValue{MessengerOpenValue::Kind::ChatMemberRemove, std::move(chat_id)},
                                std::move(query));
  OrderedJson body;
  body["id_list"] = OrderedJson::array({client.open_info().app_id});
  // The replace handler substitutes invalid UTF-8 bytes, where the default strict handler would
  // throw out of dump.
  request.body = body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  request.content_type = "application/json";
  ROBOT_CO_TRY(reply, co_await read_unchecked<ResponseChatMemberRemovingList>(client, std::move(request)));
  // The body's code is tested here, since a reply can be read successfully and still report a
  // refusal; any nonzero code fails the task with the reply's text.
  if (reply->code != 0) co_return located_error("leave_self_from_chat error: " + reply->debug_string());
  co_return CrateVoid{};
}

// Does nothing when the owner is a member, otherwise leaves the chat. chat_id is copied into the
// member check because it is still needed for leaving, where it is moved.
asio::awaitable<CrateVoid> verify_owner_in_chat(MessengerRobotClient client, std::string chat_id) {
  ROBOT_CO_TRY(present, co_await client.check_member_in_chat(client.karvo_owner_open_user_id(), chat_id));
  if (*present) co_return CrateVoid{};
  co_return co_await client.leave_self_from_chat(std::move(chat_id));
}

// content arrives as already rendered text and is stored as a JSON string, so any JSON inside it
// is escaped and not nested as an object. receive_id_type tells the API that receive_id is a chat
// id.
asio::awaitable<CrateResult<ResponseSendMessage>> send_message(MessengerRobotClient client, std::string chat_id,
                                                               std::string msg_type, std::string content) {
  OrderedJson body;
  body["msg_type"] = std::move(msg_type);
  body["content"] = std::move(content);
  body["receive_id"] = std::move(chat_id);
  QueryPairs query{{"receive_id_type", "chat_id"}};
  // Named, not a temporary of the co_await expression: GCC 12 frees such temporaries wrongly.
  MessengerOpenValue value{MessengerOpenValue::Kind::MessageSend, {}};
  co_return co_await client.basic_post<ResponseSendMessage>(std::move(value), std::move(body), std::move(query));
}

}  // namespace

MessengerRobotClient::Task<ChatList> MessengerRobotClient::robot_in_open_chat_list() const {
  return read_pages<ResponseRobotChatList, ResponseRobotChatListDataItem>(*this, {MessengerOpenValue::Kind::ChatList, {}});
}

MessengerRobotClient::Task<ChatList> MessengerRobotClient::get_filtered_chat_list_with_condition(bool verify_owner,
                                                                                                  ChatCondition condition) const {
  return filtered_chats(*this, verify_owner, std::move(condition));
}

// Matches the mark anywhere in the name or the description, case-sensitively: "prod crash-info"
// passes, "Crash-Info" does not.
bool MessengerRobotClient::crash_info_condition(const ResponseRobotChatListDataItem& chat) {
  constexpr std::string_view mark = "crash-info";
  return chat.name.find(mark) != std::string::npos || chat.description.find(mark) != std::string::npos;
}

MessengerRobotClient::Task<MemberList> MessengerRobotClient::get_open_chat_member_list(std::string chat_id) const {
  return read_pages<ResponseChatMemberList, ResponseChatMemberListDataItem>(
      *this, {MessengerOpenValue::Kind::ChatMemberList, std::move(chat_id)});
}

MessengerRobotClient::Task<bool> MessengerRobotClient::check_member_in_chat(std::string open_id, std::string chat_id) const {
  return member_check(*this, std::move(open_id), std::move(chat_id));
}

MessengerRobotClient::Task<void> MessengerRobotClient::leave_self_from_chat(std::string chat_id) const {
  return leave_chat(*this, std::move(chat_id));
}

MessengerRobotClient::Task<void> MessengerRobotClient::verify_same_with_creator_in_chat(std::string chat_id) const {
  return verify_owner_in_chat(*this, std::move(chat_id));
}

MessengerRobotClient::Task<ResponseSendMessage> MessengerRobotClient::send_chat_message(
    std::string chat_id, const messenger_content_struct::TraitMessengerRobotContentGenerator& content) const {
  // The content is rendered before any coroutine is created, so the referenced generator need only
  // live until this call returns, not until the task is awaited. A rendering error is still
  // delivered through the returned task, which lets callers handle it like a failed send.
  auto text = content.to_message_content();
  if (!text) {
    return failed_task<ResponseSendMessage>(std::move(text.error()));
  }
  return send_message(*this, std::move(chat_id), content.msg_type(), std::move(*text));
}

}  // namespace robot_byte_dance_both::messenger_robot_struct
