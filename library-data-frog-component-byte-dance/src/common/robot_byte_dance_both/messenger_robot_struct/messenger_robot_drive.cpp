/*
 * Keeps the robot's folder tree in the remote drive: it lists, creates, deletes and shares
 * folders, and rotates the dated ones. The crash folder request runs the longest chain: root
 * folder, shared folder, grant to the owner, today's folder, then the crash folder inside it. No
 * folder token is remembered between calls, so each request walks its chain again, including the
 * deletions on the way. Steps run one after another, and the first that fails ends the chain with
 * its error. The member functions hand a copy of the client to the coroutines that do the work.
 */
#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/client_support.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep;
using crossed_shared_zoviviroz::crossed_system_trait::TraitSerdeJsonExtend;
using messenger_proto::RequestChangePermission;
using messenger_proto::RequestPermission;
using messenger_proto::ResponseChangePermission;
using messenger_proto::ResponseCreateFolder;
using messenger_proto::ResponseDeleteFile;
using messenger_proto::ResponseFolderChildren;
using messenger_proto::ResponseFolderChildrenDataChildren;
using messenger_proto::ResponsePermission;
using messenger_proto::ResponseRootFolder;
using messenger_proto::ResponseTaskCheck;
using namespace client_support;
using Kind = MessengerOpenValue::Kind;
using Children = std::vector<ResponseFolderChildrenDataChildren>;
using SystemTime = std::chrono::system_clock::time_point;

namespace {

// 8 hours of 3600 s, the fixed +08:00 offset that daily_folder_name adds.
constexpr std::int64_t system_offset_seconds = 28800;

// A listing and the server's clock reading (its Date header), when it sent one.
struct Listing {
  Children children;
  // Also empty when the header was sent but could not be read as a date.
  std::optional<SystemTime> server_time;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<SystemTime> parse_http_date(const std::string& text) {
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month_name[4] = {};
  // The weekday is skipped without being stored, so a full match counts six values. The width 3
  // leaves room for the terminator in the four-byte month buffer. A date in another layout gives
  // fewer values and so no time.
  if (std::sscanf(text.c_str(), "%*3s, %d %3s %d %d:%d:%d GMT", &day, month_name, &year, &hour, &minute, &second) != 6) {
    return std::nullopt;
  }
  for (unsigned month = 0; month < months.size(); ++month) {
    if (std::strcmp(month_name, months[month]) != 0) continue;
    // "Nov" sits at index 10, so adding 1 gives month 11. A date such as 31 November can be
    // constructed but does not exist; ok() turns it away.
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month + 1), std::chrono::day(day)};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  }
  return std::nullopt;
}

asio::awaitable<CrateResult<Listing>> read_listing(MessengerRobotClient client, std::string folder_token) {
  // Uses the basic send because the Date header is needed along with the body; basic_get would
  // return the record alone.
  auto reply_task = client.request_send_basic(
      client.prepare(HttpMethod::Get, MessengerOpenValue{Kind::FolderChildren, std::move(folder_token)}));
  auto reply = co_await std::move(reply_task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  ROBOT_CO_TRY(record, messenger_proto::read_record<ResponseFolderChildren>(reply_text(*reply)));
  if (record->code != 0) co_return std::unexpected(reply_code_error(ResponseFolderChildren::type_name, record->code, record->msg));
  std::optional<SystemTime> server_time;
  // A missing or unreadable date does not fail the listing; today_folder then goes without the
  // clock comparison.
  if (auto date = reply->header("Date")) server_time = parse_http_date(*date);
  co_return Listing{std::move(record->children), server_time};
}

// The client's own deadline still applies inside the listing, so whichever limit comes first ends
// it.
asio::awaitable<CrateResult<Listing>> timed_listing(MessengerRobotClient client, std::string folder_token) {
  const auto limit = client.scaled(client.settings().timings.listing_limit);
  auto returned_task = CrossedAsyncSleep::time_out(read_listing(client, std::move(folder_token)), limit);
  co_return co_await std::move(returned_task);
}

asio::awaitable<CrateResult<Children>> list_children(MessengerRobotClient client, std::string folder_token) {
  ROBOT_CO_AWAIT(listing, timed_listing(client, std::move(folder_token)));
  co_return std::move(listing->children);
}

// Returns only when the entry is gone or the wait has failed. The server may finish a deletion at
// once or answer with a task id, in which case the task is polled until it succeeds, fails or uses
// up its checks.
asio::awaitable<CrateVoid> delete_and_wait(MessengerRobotClient client, std::string token, std::string type) {
  QueryPairs query{{"type", type}};
  // The token is copied and not moved, because the log line in the loop still names it.
  auto request = client.prepare(HttpMethod::Delete, MessengerOpenValue{Kind::DeleteFile, token}, std::move(query));
  ROBOT_CO_AWAIT(deleted, client.request_send<ResponseDeleteFile>(std::move(request)));
  if (!deleted->task_id) co_return CrateVoid{};
  const auto& timings = client.settings().timings;
  std::optional<ResponseTaskCheck> last;
  // The first check is made straight away, and each check that finds the task pending is followed
  // by a pause. A limit of 0 goes directly to the error below.
  for (std::uint32_t check = 0; check < timings.task_check_limit; ++check) {
    ROBOT_CO_AWAIT(status, client.space_task_check(*deleted->task_id));
    // A status that means neither running nor success is an error here and ends the wait without
    // further checks.
    ROBOT_CO_TRY(pending, MessengerRobotClient::is_pending(*status));
    if (!*pending) co_return CrateVoid{};
    last = std::move(*status);
    BaseLogBuilder::check_log_init();
    NIMBO_LOG_DEBUG("deleting file: {}", token);
    ROBOT_CO_AWAIT(paused, pause(client, client.scaled(timings.task_check_pause)));
  }
  // The last status is kept only for this message; it is empty when no check was made.
  const std::string reply = last ? TraitSerdeJsonExtend::pretty_string(last->to_json()).value_or("") : std::string();
  co_return located_error(fmt::format("delete_file error: task still pending after {} checks: {}", timings.task_check_limit, reply));
}

// Both type and name must match, so a plain file with the wanted name does not count and is
// deleted when the others are.
bool is_wanted_folder(const ResponseFolderChildrenDataChildren& child, std::string_view name) {
  return child.type == folder_type_string() && child.name == name;
}

// Say the parent holds two folders "a", a file "a" and a folder "b", and "a" is wanted with
// delete_others set: the first folder "a" is returned, the second stays, and the file and "b" are
// deleted. Without delete_others nothing is removed.
asio::awaitable<CrateResult<std::string>> find_or_create(MessengerRobotClient client, std::string parent, std::string name,
                                                         bool delete_others) {
  ROBOT_CO_AWAIT(children, client.folder_children(parent));
  std::optional<std::string> kept;
  for (const auto& child : *children) {
    if (is_wanted_folder(child, name)) {
      // Other folders of the wanted name may hold another run's uploads: they stay.
      if (!kept) kept = child.token;
      continue;
    }
    if (!delete_others) continue;
    BaseLogBuilder::check_log_init();
    NIMBO_LOG_DEBUG("delete file or folder: {}, {}, {}", child.name, child.token, child.type);
    // Each deletion is waited for before the next starts. A failed one ends the call, even if the
    // wanted folder was already found.
    ROBOT_CO_AWAIT(deleted, client.delete_file(child.token, child.type));
  }
  if (kept) co_return std::move(*kept);
  // Reached only when the listing held no matching folder, after the requested deletions.
  ROBOT_CO_AWAIT(created, client.create_folder(name, parent));
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_DEBUG("folder create token: {}", created->data.token);
  co_return std::move(created->data.token);
}

asio::awaitable<CrateResult<std::string>> shared_folder(MessengerRobotClient client) {
  ROBOT_CO_AWAIT(root, client.root_folder_meta());
  // The true flag clears the root: entries directly below it that are not folders of the shared
  // name are deleted. Whatever else is put there is gone after the next call.
  ROBOT_CO_AWAIT(shared, client.get_delete_other_resource_space_directory(root->data.token,
                                                                                  std::string(robot_shared_resource_name), true));
  // The grant is repeated on every call, and its failure fails the lookup although the folder
  // exists.
  ROBOT_CO_AWAIT(granted, client.file_permission_member_add(*shared, std::string(folder_type_string()),
                                                                   client.karvo_owner_open_user_id()));
  co_return std::move(*shared);
}

// Today and the 127 days before it. For 2024-03-01 the oldest name kept is 2023-10-26. The fixed
// offset has no clock changes, so steps of 24 hours give a different date each time.
std::set<std::string> valid_daily_names(SystemTime now) {
  std::set<std::string> names;
  for (std::uint32_t back = 0; back < daily_folder_window_days; ++back) {
    names.insert(MessengerRobotClient::daily_folder_name(now - std::chrono::days(back)));
  }
  return names;
}

// Tests the shape only, so "2024-99-99" passes. The length is compared first, which keeps the
// indexes below in range.
bool is_date_name(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (name[at] < '0' || name[at] > '9') return false;
  }
  return true;
}

// Whether an out-of-window folder may go: never a date after today.
bool may_delete_folder(std::string_view name, const std::string& today) { return !(is_date_name(name) && name > today); }

std::string children_json(const Children& children) {
  OrderedJson list = OrderedJson::array();
  for (const auto& child : children) list.push_back(child.to_json());
  return TraitSerdeJsonExtend::pretty_string(list).value_or("[]");
}

asio::awaitable<CrateResult<std::string>> today_folder(MessengerRobotClient client) {
  ROBOT_CO_AWAIT(shared, client.get_resource_space_directory());
  // Calls timed_listing and not folder_children, which would drop the server time needed below.
  ROBOT_CO_AWAIT(listing, timed_listing(client, *shared));
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_DEBUG("get_today_resource_drop_directory resource folder children:\n{}", children_json(listing->children));
  // Read once, so today's name, the window and the clock comparison agree even if midnight passes
  // during the work.
  const SystemTime now = client.now();
  const std::string today = MessengerRobotClient::daily_folder_name(now);
  const auto valid = valid_daily_names(now);
  const auto skew_limit = client.settings().timings.clock_skew_limit;
  // A wrong local clock would shift the window and delete folders that are still inside it. Both
  // differences are tested because one of them is negative; a gap of exactly the limit is
  // accepted, and so is a reply without a server time.
  const bool clock_trusted = !listing->server_time || (now - *listing->server_time <= skew_limit &&
                                                       *listing->server_time - now <= skew_limit);
  if (!clock_trusted) NIMBO_LOG_WARN("daily folder rotation skipped: the local clock differs from the server's by more than {} s", skew_limit.count());
  std::optional<std::string> today_token;
  for (const auto& child : listing->children) {
    const bool folder = child.type == folder_type_string();
    if (folder && child.name == today) {
      // If several folders carry today's name, the last one listed is used and none of them is
      // deleted.
      today_token = child.token;
      continue;
    }
    // While the local clock is not trusted, the rotation deletes nothing.
    if (!clock_trusted) continue;
    if (!folder) {
      // Plain files directly in the shared folder are removed whatever their name or age.
      ROBOT_CO_AWAIT(deleted, client.delete_file(child.token, child.type));
      NIMBO_LOG_INFO("delete file: {}, {}", child.name, child.type);
    } else if (!valid.contains(child.name) && may_delete_folder(child.name, today)) {
      // With today at 2024-03-01, the folder 2023-10-25 is deleted as too old, 2024-03-05 stays as
      // a later date, and "notes", not shaped like a date, is deleted. Comparing the names as text
      // works because fixed-width year-month-day sorts in date order.
      ROBOT_CO_AWAIT(deleted, client.delete_file(child.token, child.type));
      NIMBO_LOG_INFO("delete folder not valid: {}, {}", child.name, child.type);
    }
  }
  if (today_token) co_return std::move(*today_token);
  // The folder is created from the local date even when the rotation was skipped.
  ROBOT_CO_AWAIT(created, client.create_folder(today, *shared));
  co_return std::move(created->data.token);
}

asio::awaitable<CrateResult<std::string>> crash_folder(MessengerRobotClient client) {
  ROBOT_CO_AWAIT(today, client.get_today_resource_drop_directory());
  // The false flag leaves the other entries of today's folder in place.
  auto returned_task = client.get_delete_other_resource_space_directory(*today, std::string(crash_directory_name), false);
  co_return co_await std::move(returned_task);
}

}  // namespace

MessengerRobotClient::Task<ResponseRootFolder> MessengerRobotClient::root_folder_meta() const {
  return basic_get<ResponseRootFolder>({Kind::RootFolderMeta, {}});
}

// Gives the children without the server time; today_folder reads that through timed_listing.
MessengerRobotClient::Task<Children> MessengerRobotClient::folder_children(std::string folder_token) const {
  return list_children(*this, std::move(folder_token));
}

MessengerRobotClient::Task<ResponseCreateFolder> MessengerRobotClient::create_folder(std::string name,
                                                                                     std::string folder_token) const {
  OrderedJson body;
  body["name"] = std::move(name);
  body["folder_token"] = std::move(folder_token);
  return basic_post<ResponseCreateFolder>({Kind::CreateFolder, {}}, std::move(body));
}

MessengerRobotClient::Task<void> MessengerRobotClient::delete_file(std::string token, std::string type) const {
  return delete_and_wait(*this, std::move(token), std::move(type));
}

MessengerRobotClient::Task<ResponseTaskCheck> MessengerRobotClient::space_task_check(std::string task_id) const {
  return basic_get<ResponseTaskCheck>({Kind::TaskCheck, {}}, {{"task_id", std::move(task_id)}});
}

// Looks for parts of the status text, so "processing" counts as running. Running is tested first
// and wins if both words occur. Any other status is an error that carries the whole reply, or the
// bare status if the reply cannot be printed.
CrateResult<bool> MessengerRobotClient::is_pending(const ResponseTaskCheck& reply) {
  if (reply.status.find("process") != std::string::npos) return true;
  if (reply.status.find("success") != std::string::npos) return false;
  return located_error(TraitSerdeJsonExtend::pretty_string(reply.to_json()).value_or(reply.status));
}

MessengerRobotClient::Task<std::string> MessengerRobotClient::get_delete_other_resource_space_directory(
    std::string parent, std::string name, bool delete_others) const {
  return find_or_create(*this, std::move(parent), std::move(name), delete_others);
}

MessengerRobotClient::Task<std::string> MessengerRobotClient::get_resource_space_directory() const { return shared_folder(*this); }

MessengerRobotClient::Task<std::string> MessengerRobotClient::get_today_resource_drop_directory() const {
  return today_folder(*this);
}

MessengerRobotClient::Task<std::string> MessengerRobotClient::get_crash_info_target_directory() const {
  return crash_folder(*this);
}

// 2024-02-29 16:30 UTC plus 8 hours is 00:30 on the next day, so the name is "2024-03-01".
// Rounding with floor stays right for instants before 1970, where truncation would go to the
// following day. The zero padding keeps text order equal to date order, on which the rotation
// relies.
std::string MessengerRobotClient::daily_folder_name(SystemTime instant) {
  const auto shifted = std::chrono::floor<std::chrono::seconds>(instant) + std::chrono::seconds(system_offset_seconds);
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(shifted)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// The token goes into the URL and the type into the query, while the body grants the member full
// access. A reply code other than 0 comes back as an error.
MessengerRobotClient::Task<ResponsePermission> MessengerRobotClient::file_permission_member_add(
    std::string token, std::string type, std::string member_open_id) const {
  return basic_post<ResponsePermission>({Kind::PermissionMemberAdd, std::move(token)},
                                        RequestPermission::full_access(std::move(member_open_id)).to_json(),
                                        {{"type", std::move(type)}});
}

// Only the Anyone profile selects the default access; any other value falls to the tenant one. The
// change is sent as PATCH, unlike the member grant above, which is a POST.
MessengerRobotClient::Task<ResponseChangePermission> MessengerRobotClient::file_permission_change_add(std::string token,
                                                                                                    std::string type) const {
  const auto access = m_settings->public_link_profile == PublicLinkProfile::Anyone ? RequestChangePermission::default_access()
                                                                                  : RequestChangePermission::tenant_access();
  return basic_post<ResponseChangePermission>({Kind::PermissionPublic, std::move(token)}, access.to_json(),
                                              {{"type", std::move(type)}}, HttpMethod::Patch);
}

}  // namespace robot_byte_dance_both::messenger_robot_struct
