/*
 * Gathers the crash report and posts it as cards into the crash chats. send_frame_message starts
 * from_log_directory and get_chat_list side by side; from_log_directory in turn starts
 * archive_task and folder_task side by side, then uploads the gzip into the folder and opens it by
 * link. Errors travel as CrateResult values: the first one met ends the function, and its
 * LimitScope then stops whatever sibling task still runs. The upload yields the file token that
 * to_content_card puts into the download link, so a card can only be built once the upload is
 * done.
 */
#include "nimbo_shared_byte_dance/crash_report/messenger_body_card_frame_crash_info.hpp"

#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/task_optimization.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_time_into_string.hpp"
#include "nimbo_shared_byte_dance/crash_report/crash_card_content.hpp"
#include "nimbo_shared_byte_dance/crash_report/directory_compress.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

namespace nimbo_shared_byte_dance::crash_report {

namespace asio = boost::asio;
namespace log = crossed_shared_zoviviroz::crossed_system_log;
using crossed_shared_zoviviroz::crossed_system_const::get_file_processing_directory_path;
using crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path;
using crossed_shared_zoviviroz::crossed_system_run_time::TaskOptimization;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;
using crossed_shared_zoviviroz::crossed_system_trait::TraitSerdeJsonExtend;
using crossed_shared_zoviviroz::crossed_system_trait::TraitTimeIntoString;
using robot_byte_dance_both::messenger_proto::ResponseChangePermission;
using robot_byte_dance_both::messenger_robot_struct::MessengerRobotClient;
using robot_byte_dance_both::messenger_robot_struct::RobotSettings;

namespace {

// Tells file_permission_change_add which kind of drive object the uploaded token stands for.
constexpr std::string_view drive_file_type = "file";

// The gzip path and bytes of the log archive, and the snapshot taken before it.
struct ArchiveOutcome {
  std::pair<std::string, std::vector<std::uint8_t>> archive;
  SystemSnapshot system;
};

// A robot client of the first credential set, bounded by the report's deadline and stop. Without a
// tenant web base the card's link would be broken, so nothing is sent at all.
CrateResult<MessengerRobotClient> robot_client(const ReportLimit& limit) {
  // Settings are loaded anew on each call, so folder_task, from_log_directory, get_chat_list and
  // send_frame_message each hold a client of their own, all with the deadline and stop they pass
  // in.
  auto settings = RobotSettings::load();
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (auto linkable = settings->check_tenant_web_base(); !linkable) return std::unexpected(std::move(linkable.error()));
  auto client = MessengerRobotClient::from_settings(std::make_shared<const RobotSettings>(std::move(*settings)));
  if (!client) return std::unexpected(std::move(client.error()));
  return client->with_deadline(limit.deadline).with_stop(limit.stop);
}

// The crashed process's log: the newest process log of the directory other than this process's
// own, since the crashed process appended its crash lines there just before it started this
// crash server.
std::vector<std::string> crashed_process_log(const std::string& directory) {
  // An entry with this name is skipped below: this process writes to its own log now, which would
  // otherwise tend to be the newest.
  const std::string own = crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::file_log_path();
  std::optional<std::filesystem::directory_entry> newest;
  std::filesystem::file_time_type newest_time;
  std::error_code error;
  // Given an error code, the iterator of a directory that cannot be opened equals the end
  // iterator, so the loop is skipped and the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // A process log has ".log." inside its name and ".txt" at its end: "app.log.1.txt" passes,
    // "app.log" and "app.txt" do not.
    if (name == own || name.find(".log.") == std::string::npos || !name.ends_with(".txt")) continue;
    if (!entry.is_regular_file(error)) continue;
    const auto time = entry.last_write_time(error);
    if (error) continue;
    // Strictly newer wins, so of two logs with equal times the one listed first stays.
    if (!newest || time > newest_time) {
      newest = entry;
      newest_time = time;
    }
  }
  // An empty list is a valid answer: the archive then has no file to prefer after the minidumps.
  if (!newest) return {};
  return {newest->path().filename().string()};
}

asio::awaitable<CrateResult<ArchiveOutcome>> archive_task() {
  // The order matters: print_system_info logs the system text before the log directory is packed,
  // so that text can be part of the archive.
  auto brief = co_await MessengerBodyCardFrameCrashInfo::brief_info();
  if (!brief) co_return std::unexpected(std::move(brief.error()));
  // Steps with arguments are made before their await: GCC 12 mishandles temporaries inside a co_await.
  auto printing = MessengerBodyCardFrameCrashInfo::print_system_info(std::move(brief->first), brief->second);
  auto system = co_await std::move(printing);
  if (!system) co_return std::unexpected(std::move(system.error()));
  auto time = TraitTimeIntoString::to_time_string_file_name(CrossedTimeString::current_time_local_or_utc());
  if (!time) co_return std::unexpected(std::move(time.error()));
  // The job writes "crash-info <time>.tar" and the same path with ".gz" added, both below the file
  // processing directory.
  auto job = DirectoryCompress::from_directory_path(get_log_directory_path(), "crash-info " + *time,
                                                    TarMethod::whole_directory(), get_file_processing_directory_path());
  job.archive_size_cap = DirectoryCompress::archive_size_cap_setting();
  // The list holds names relative to the archived directory; a bare file name is enough because
  // crashed_process_log looks at the top level only.
  job.kept_first = crashed_process_log(job.directory_path);
  // This call has no suspension point, so the limit cannot cut it short once it runs; the size cap
  // set above is what bounds its time.
  auto archive = job.gz_file_output_file_path_and_content();
  if (!archive) co_return std::unexpected(std::move(archive.error()));
  co_return ArchiveOutcome{std::move(*archive), std::move(*system)};
}

// The limit is taken by value, so the coroutine's frame owns its copy for as long as the task runs
// beside its starter.
asio::awaitable<CrateResult<std::string>> folder_task(ReportLimit limit) {
  auto client = robot_client(limit);
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_return co_await client->get_crash_info_target_directory();
}

// "permission add:\n" + the upload reply + "\n" + the permission reply, as pretty JSON.
CrateResult<std::string> permission_debug_text(const std::string& file_token, const ResponseChangePermission& reply) {
  // The client hands back only the token of a reply whose code was 0.
  const nlohmann::ordered_json upload{{"code", 0}, {"msg", ""}, {"data", {{"file_token", file_token}}}};
  const nlohmann::ordered_json permission{
      {"code", reply.code}, {"msg", reply.msg}, {"data", {{"permission_public", reply.permission_public.to_json()}}}};
  auto upload_text = TraitSerdeJsonExtend::pretty_string(upload);
  if (!upload_text) return std::unexpected(std::move(upload_text.error()));
  auto permission_text = TraitSerdeJsonExtend::pretty_string(permission);
  if (!permission_text) return std::unexpected(std::move(permission_text.error()));
  return "permission add:\n" + *upload_text + "\n" + *permission_text;
}

}  // namespace

asio::awaitable<CrateResult<MessengerBodyCardFrameCrashInfo>> MessengerBodyCardFrameCrashInfo::from_log_directory(
    ReportLimit outer) {
  // Each co_return below, early or not, destroys this scope, and its destructor requests the stop
  // that ends a task still running. The tasks must therefore get the scope's limit, not the outer
  // one.
  const LimitScope scope(outer);
  const ReportLimit limit = scope.limit();
  // Packing the logs and finding the folder do not depend on each other, so both are handed over
  // before either is awaited.
  auto archive_waiter = TaskOptimization::spawn_and_wait(within_limit(archive_task(), limit));
  auto folder_waiter = TaskOptimization::spawn_and_wait(within_limit(folder_task(limit), limit));
  // Awaited first, so when both tasks fail the archive's error is the one returned.
  auto archived = co_await std::move(archive_waiter);
  if (!archived) co_return std::unexpected(std::move(archived.error()));
  // Its result is checked only after the folder's: if both failed, the folder's error is returned.
  auto client = robot_client(limit);
  auto folder = co_await std::move(folder_waiter);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  if (!client) co_return std::unexpected(std::move(client.error()));

  // These are references into the archive outcome, not copies. They are read for the upload and
  // moved into the report only at the end, so nothing in between may move from them.
  auto& [gz_path, gz_bytes] = archived->archive;
  const std::string upload_name = TraitBaseString::s_2_valid_file_name(TraitBaseString::s_2_last_name(gz_path));
  // The upload shares its own copy of the bytes, because the originals still have to become the
  // report's file_content.
  auto shared = std::make_shared<const std::string>(gz_bytes.begin(), gz_bytes.end());
  auto uploading = client->upload_file_block(upload_name, std::move(shared), *folder);
  auto token = co_await std::move(uploading);
  if (!token) co_return std::unexpected(std::move(token.error()));
  // Needs the token, so it can only follow the upload. An error here ends the report even though
  // the archive is already uploaded.
  auto opening = client->file_permission_change_add(*token, std::string(drive_file_type));
  auto permission = co_await std::move(opening);
  if (!permission) co_return std::unexpected(std::move(permission.error()));
  // The level is tested first so that the JSON texts are built only when they will be logged.
  if (log::LogFacade::enabled(log::LogLevel::Debug)) {
    auto text = permission_debug_text(*token, *permission);
    if (!text) co_return std::unexpected(std::move(text.error()));
    NIMBO_LOG_DEBUG("{}", *text);
  }
  co_return MessengerBodyCardFrameCrashInfo{std::move(archived->system), std::move(gz_path), std::move(gz_bytes),
                                            std::move(*token)};
}

asio::awaitable<CrateResult<std::vector<ResponseRobotChatListDataItem>>> MessengerBodyCardFrameCrashInfo::get_chat_list(
    ReportLimit limit) {
  auto client = robot_client(limit);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The member pointer is the filter that decides which chats are kept. The client lives in this
  // coroutine's frame, so it outlasts the listing awaited below.
  auto listing = client->get_filtered_chat_list_with_condition(false, &MessengerRobotClient::crash_info_condition);
  co_return co_await std::move(listing);
}

asio::awaitable<CrateVoid> MessengerBodyCardFrameCrashInfo::send_frame_message(ReportLimit outer) {
  // A failed chat list ends the report too, rather than leaving it to upload for nobody.
  const LimitScope scope(outer);
  // from_log_directory builds its own scope on this limit, so a stop requested here reaches its
  // archive and folder tasks as well.
  const ReportLimit limit = scope.limit();
  auto report_waiter = TaskOptimization::spawn_and_wait(within_limit(from_log_directory(limit), limit));
  auto chat_waiter = TaskOptimization::spawn_and_wait(within_limit(get_chat_list(limit), limit));
  auto poster = robot_client(limit);
  // The chats are awaited before the report, so an error in the list is acted on without waiting
  // for the upload.
  auto chats = co_await std::move(chat_waiter);
  if (!chats) co_return std::unexpected(std::move(chats.error()));
  auto report = co_await std::move(report_waiter);
  if (!report) co_return std::unexpected(std::move(report.error()));
  if (!poster) co_return std::unexpected(std::move(poster.error()));
  // With no matching chat the loop does nothing and the call still succeeds, with the archive
  // uploaded.
  for (const auto& chat : *chats) {
    auto card = report->to_content_card(poster->settings().tenant_web_base);
    if (!card) co_return std::unexpected(std::move(card.error()));
    // Cards go out one after another under the same limit, so the deadline covers all posts
    // together, not each one.
    auto posting = within_limit(poster->send_chat_message(chat.chat_id, *card), limit);
    auto reply = co_await std::move(posting);
    // The first failed post ends the loop: earlier chats already have their card, later ones get
    // none.
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    NIMBO_LOG_INFO("send_chat_message:\n{}", reply->debug_string());
  }
  co_return CrateVoid{};
}

CrateResult<MessageBodyCard> MessengerBodyCardFrameCrashInfo::to_content_card(std::string_view tenant_web_base,
                                                                              const MessageBodyCard::Draw& draw) const {
  namespace content = crash_card_content;
  // The time is that of this call, not of the crash or the snapshot, so cards for different chats
  // can differ in it.
  auto time = TraitTimeIntoString::to_time_string_trim_point(CrossedTimeString::current_time_local_or_utc());
  if (!time) return std::unexpected(std::move(time.error()));
  auto card = MessageBodyCard::from_title("New Crash Found: " + *time, draw);
  auto build = nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::AutoProtoBuildInfoExtra::
      get_compiled_time_stamp_target();
  if (!build) return std::unexpected(std::move(build.error()));
  auto build_text = content::json_markdown(content::build_info_json(*build));
  if (!build_text) return std::unexpected(std::move(build_text.error()));
  card.push_markdown(std::move(*build_text));
  card.push_line();
  auto system_text = content::json_markdown(content::system_info_json(content::system_info_of(system)));
  if (!system_text) return std::unexpected(std::move(system_text.error()));
  card.push_markdown(std::move(*system_text));
  card.push_line();
  // Needs file_token, so the report must have come through the upload; a default-made one has an
  // empty token.
  card.push_markdown(content::download_link_markdown(tenant_web_base, file_token));
  return card;
}

}  // namespace nimbo_shared_byte_dance::crash_report
