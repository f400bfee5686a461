#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "robot_byte_dance_both/messenger_content_struct/content_generator.hpp"
#include "robot_byte_dance_both/messenger_proto/file_space_proto.hpp"
#include "robot_byte_dance_both/messenger_proto/message_proto.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/http_exchange.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_open_value.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/robot_settings.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

namespace asio = boost::asio;
using messenger_proto::OrderedJson;

// The folder names of the robot's drive tree.
inline constexpr std::string_view robot_shared_resource_name = "robot-shared-resource";
inline constexpr std::string_view crash_directory_name = "crash-directory";
inline constexpr std::uint32_t daily_folder_window_days = 128;

// Which credential set of the settings.
enum class MessengerOpenApplicationInfo : std::uint8_t { Primary = 0, Secondary = 1 };

class MessengerRobotClient;

// One credential set; its JSON has app_id then app_secret.
struct MessengerOpenInfo {
  std::string app_id;
  std::string app_secret;

  [[nodiscard]] OrderedJson to_json() const;
  [[nodiscard]] MessengerRobotClient get_messenger_robot_client(std::shared_ptr<const RobotSettings> settings) const;
};

// The credential set of the settings; fails, naming only the missing setting, when it is empty.
CrateResult<MessengerOpenInfo> to_messenger_open_info(MessengerOpenApplicationInfo application,
                                                      const RobotSettings& settings);

// What the client reads of the outside world; tests replace them.
struct RobotHooks {
  std::function<std::chrono::system_clock::time_point()> now;  // wall clock (today's folder)
  std::function<double()> random;                              // draws in [0, 1)
};

// A chat-list filter.
using ChatCondition = std::function<bool(const messenger_proto::ResponseRobotChatListDataItem&)>;

// The open-API client: a copyable value holding one credential set, the settings and an optional
// deadline; it keeps no connection. Every operation is a task that copies what it needs, so the
// client may go away while it runs. With a deadline, every exchange, pause and retry loop ends by
// it; a cancelled operation stops its transfer.
class MessengerRobotClient {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  using Deadline = std::chrono::steady_clock::time_point;
  template <typename T>
  using Task = asio::awaitable<CrateResult<T>>;

  MessengerRobotClient(MessengerOpenInfo open_info, std::shared_ptr<const RobotSettings> settings,
                       RobotHooks hooks = {});
  // The primary credential set of the settings.
  static CrateResult<MessengerRobotClient> from_settings(std::shared_ptr<const RobotSettings> settings);

  [[nodiscard]] MessengerRobotClient with_deadline(Deadline deadline) const;
  // A copy for which a stop request counts as its deadline reached: no further exchange or pause
  // starts once the caller has given up on the operation.
  [[nodiscard]] MessengerRobotClient with_stop(std::stop_token stop) const;
  [[nodiscard]] MessengerRobotClient with_hooks(RobotHooks hooks) const;
  // A copy whose exchanges end only by its deadline (an upload's try and block-attempt limits),
  // not by the exchange limit.
  [[nodiscard]] MessengerRobotClient without_exchange_limit() const;

  [[nodiscard]] const MessengerOpenInfo& open_info() const { return m_open_info; }
  [[nodiscard]] const RobotSettings& settings() const { return *m_settings; }
  [[nodiscard]] const std::shared_ptr<const RobotSettings>& settings_ref() const { return m_settings; }
  [[nodiscard]] const std::optional<Deadline>& deadline() const { return m_deadline; }
  [[nodiscard]] bool stop_requested() const { return m_stop.stop_requested(); }
  [[nodiscard]] std::string karvo_owner_open_user_id() const { return m_settings->owner_open_id; }
  // "<tenant web base>/file/<file token>"
  [[nodiscard]] std::string file_link(std::string_view file_token) const;
  // A limit of the timings table divided by the time scale.
  [[nodiscard]] std::chrono::microseconds scaled(std::chrono::microseconds real) const;
  [[nodiscard]] std::chrono::system_clock::time_point now() const;
  [[nodiscard]] double random_f64() const;

  // --- request pipeline ---
  [[nodiscard]] HttpRequest prepare(HttpMethod method, const MessengerOpenValue& value, QueryPairs query = {}) const;
  [[nodiscard]] HttpLimits limits() const;
  // The token, "Bearer " + token, the exchange; the reply unread.
  [[nodiscard]] Task<HttpReply> request_send_basic(HttpRequest request) const;
  // request_send_basic and the body as text (charset of the reply, bad bytes replaced).
  [[nodiscard]] Task<std::string> request_send_text(HttpRequest request) const;
  // The reply read strictly as R; a code other than 0 is an error.
  template <typename R>
  [[nodiscard]] Task<R> request_send(HttpRequest request) const;
  template <typename R>
  [[nodiscard]] Task<R> basic_get(MessengerOpenValue value, QueryPairs query = {}) const;
  // Body: pretty JSON, no Content-Type.
  template <typename R>
  [[nodiscard]] Task<R> basic_post(MessengerOpenValue value, OrderedJson body, QueryPairs query = {},
                                   HttpMethod method = HttpMethod::Post) const;
  template <typename R>
  [[nodiscard]] Task<R> basic_form_post(MessengerOpenValue value, std::vector<FormPart> form) const;

  // --- tenant token ---
  // The cached token, or a fetched one (retried every pause, bounded by the attempts setting and
  // the deadline).
  [[nodiscard]] Task<std::string> generate_tenant_access_token() const;

  // --- chats ---
  [[nodiscard]] Task<std::vector<messenger_proto::ResponseRobotChatListDataItem>> robot_in_open_chat_list() const;
  // The robot's chats the condition keeps, in order; with `verify_owner`, each chat is checked
  // in the background for its owner first.
  [[nodiscard]] Task<std::vector<messenger_proto::ResponseRobotChatListDataItem>> get_filtered_chat_list_with_condition(
      bool verify_owner, ChatCondition condition) const;
  // The crash road's condition: name or description contains "crash-info".
  static bool crash_info_condition(const messenger_proto::ResponseRobotChatListDataItem& chat);
  [[nodiscard]] Task<std::vector<messenger_proto::ResponseChatMemberListDataItem>> get_open_chat_member_list(
      std::string chat_id) const;
  [[nodiscard]] Task<bool> check_member_in_chat(std::string open_id, std::string chat_id) const;
  [[nodiscard]] Task<void> leave_self_from_chat(std::string chat_id) const;
  [[nodiscard]] Task<void> verify_same_with_creator_in_chat(std::string chat_id) const;

  // --- messages ---
  [[nodiscard]] Task<messenger_proto::ResponseSendMessage> send_chat_message(
      std::string chat_id, const messenger_content_struct::TraitMessengerRobotContentGenerator& content) const;

  // --- drive ---
  [[nodiscard]] Task<messenger_proto::ResponseRootFolder> root_folder_meta() const;
  // The entries of a folder in key order, under the listing limit (which covers the token).
  [[nodiscard]] Task<std::vector<messenger_proto::ResponseFolderChildrenDataChildren>> folder_children(
      std::string folder_token) const;
  [[nodiscard]] Task<messenger_proto::ResponseCreateFolder> create_folder(std::string name,
                                                                          std::string folder_token) const;
  // Deletes and waits for the deletion task (bounded checks).
  [[nodiscard]] Task<void> delete_file(std::string token, std::string type) const;
  [[nodiscard]] Task<messenger_proto::ResponseTaskCheck> space_task_check(std::string task_id) const;
  // Whether the task still runs; an error for a failed task.
  static CrateResult<bool> is_pending(const messenger_proto::ResponseTaskCheck& reply);

  // --- the robot's drive tree ---
  // The first folder named `name` in `parent` (created when none); with `delete_others`, every
  // other entry that is not such a folder is deleted.
  [[nodiscard]] Task<std::string> get_delete_other_resource_space_directory(std::string parent, std::string name,
                                                                            bool delete_others) const;
  // "robot-shared-resource" below the root, granted to the owner.
  [[nodiscard]] Task<std::string> get_resource_space_directory() const;
  // Today's (+08:00) date folder, after the rotation of the shared folder.
  [[nodiscard]] Task<std::string> get_today_resource_drop_directory() const;
  // "crash-directory" inside today's folder.
  [[nodiscard]] Task<std::string> get_crash_info_target_directory() const;
  // "YYYY-MM-DD" of the instant at +08:00.
  static std::string daily_folder_name(std::chrono::system_clock::time_point instant);

  // --- upload ---
  // Uploads the bytes as a new file in the folder; its file token.
  [[nodiscard]] Task<std::string> upload_file_block(std::string file_name, Bytes bytes, std::string parent) const;
  // One try of the upload, ending by `try_deadline`.
  [[nodiscard]] Task<std::string> upload_file_block_inner(std::string file_name, Bytes bytes, std::string parent,
                                                          Deadline try_deadline) const;
  using TryFactory = std::function<Task<std::string>(Deadline try_deadline)>;
  // Tries up to `max_count` times, each within `limit`, backing off between tries.
  [[nodiscard]] Task<std::string> future_retry_with_time_limited(std::chrono::microseconds limit,
                                                                 std::uint32_t max_count, TryFactory make_try) const;

  // --- permissions ---
  [[nodiscard]] Task<messenger_proto::ResponsePermission> file_permission_member_add(std::string token,
                                                                                     std::string type,
                                                                                     std::string member_open_id) const;
  // Opens the object to readers with the settings' public-link profile.
  [[nodiscard]] Task<messenger_proto::ResponseChangePermission> file_permission_change_add(std::string token,
                                                                                           std::string type) const;

 private:
  MessengerOpenInfo m_open_info;
  std::shared_ptr<const RobotSettings> m_settings;
  RobotHooks m_hooks;
  std::optional<Deadline> m_deadline;
  std::stop_token m_stop;
  bool m_exchange_limited = true;
};

// A reply's code other than 0, as an error naming the record, the code and the msg.
CrateError reply_code_error(std::string_view type_name, std::uint64_t code, std::string_view msg,
                            std::source_location where = std::source_location::current());

namespace client_detail {
// Owns its copy of the client, so the task outlives the caller's value.
template <typename R>
MessengerRobotClient::Task<R> read_reply(MessengerRobotClient client, HttpRequest request) {
  auto text_task = client.request_send_text(std::move(request));
  auto text = co_await std::move(text_task);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto record = messenger_proto::read_record<R>(*text);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (record->code != 0) co_return std::unexpected(reply_code_error(R::type_name, record->code, record->msg));
  co_return std::move(*record);
}
}  // namespace client_detail

template <typename R>
MessengerRobotClient::Task<R> MessengerRobotClient::request_send(HttpRequest request) const {
  return client_detail::read_reply<R>(*this, std::move(request));
}

template <typename R>
MessengerRobotClient::Task<R> MessengerRobotClient::basic_get(MessengerOpenValue value, QueryPairs query) const {
  return request_send<R>(prepare(HttpMethod::Get, value, std::move(query)));
}

template <typename R>
MessengerRobotClient::Task<R> MessengerRobotClient::basic_post(MessengerOpenValue value, OrderedJson body,
                                                               QueryPairs query, HttpMethod method) const {
  auto request = prepare(method, value, std::move(query));
  request.body = body.dump(4, ' ', false, OrderedJson::error_handler_t::replace);
  return request_send<R>(std::move(request));
}

template <typename R>
MessengerRobotClient::Task<R> MessengerRobotClient::basic_form_post(MessengerOpenValue value,
                                                                    std::vector<FormPart> form) const {
  auto request = prepare(HttpMethod::Post, value);
  request.form = std::move(form);
  return request_send<R>(std::move(request));
}

}  // namespace robot_byte_dance_both::messenger_robot_struct
