/*
 * Runs git in one project directory and turns its output into names, commit ids and tag clean-up.
 * Methods that call git start from base_git_command, add arguments with with_args and hand the
 * result to child_process. A git that cannot be run and a git that ends with a non-zero status are
 * different cases, and methods treat the second one differently. Tag pruning first brings local
 * and remote tags together, then deletes from the oldest end through remove_tag_both.
 */
#include "nimbo_shared_elephant/elephant_native/git_project_info.hpp"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_file/system_error_text.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace nimbo_shared_elephant::elephant_native::git_project_info {

namespace {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;
namespace text = crossed_shared_zoviviroz::crossed_system_trait;
using child_process::CollectedOutput;
using child_process::ExitStatus;

// The leading colon lets this be appended straight to an existing PATH, where it is searched last.
constexpr std::string_view EXTRA_PATH = ":/opt/homebrew/bin";

// Works on its own copy of the command and replaces the whole argument list.
PreparedCommand with_args(PreparedCommand command, std::vector<std::string> args) {
  command.args = std::move(args);
  return command;
}

// Words at Unicode white space, no empty words.
std::vector<std::string> split_words(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t start = at;
    // utf8_next moves at past one scalar, which is the loop's only step forward. The bytes from
    // start to at are then copied unchanged, so characters of several bytes stay whole.
    const char32_t scalar = text::utf8_next(value, at);
    if (text::is_unicode_white_space(scalar)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(value.substr(start, at - start));
    }
  }
  // Text that does not end in white space still holds its last word here: "v1  v2" gives "v1" and
  // "v2".
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// For messages only: arguments are joined without quoting, as in "git fetch --tags".
std::string command_text(const PreparedCommand& command) {
  return fmt::format("{} {}", command.program, fmt::join(command.args, " "));
}

// A run that must also end well: a non-zero status is an error naming the command.
CrateResult<CollectedOutput> run_checked(const PreparedCommand& command, std::string_view start_error) {
  auto run = child_process::run_collecting(command);
  if (!run) return located_error(fmt::format("{}{}", start_error, run.error().to_string()));
  // start_error is used only when the run itself fails. A bad ending is reported in the form "git
  // fetch error: exit status: 1".
  if (!run->status.success()) {
    return located_error(fmt::format("{} error: {}", command_text(command), run->status.description()));
  }
  return run;
}

// The folder's own name: the last component of its canonical path.
std::string project_folder_name(const std::string& folder) {
  // Resolving the path first gives "." and symbolic links a real folder name. If that fails, the
  // name is taken from the path as given.
  std::error_code error;
  const auto canonical = std::filesystem::canonical(folder, error);
  const std::string path = error ? folder : canonical.string();
  return TraitBaseString::s_2_last_name(TraitBaseString::s_1_std_path(path));
}

// Pushes the deletion to origin and deletes locally; true when both ended with status 0.
CrateResult<bool> remove_tag_both(const GitProjectInfo& info, std::string_view tag) {
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_DEBUG("begin to remove tag: {}", tag);
  // The full reference names a tag and nothing else, so a branch of the same name on origin is not
  // touched.
  const std::string reference = fmt::format("refs/tags/{}", tag);
  auto pushed = child_process::run_collecting(
      with_args(info.base_git_command(), {"push", "origin", "--delete", reference}));
  // Only a push that could not be run stops here. If git refuses the push, the local deletion
  // still goes ahead and the result is false.
  if (!pushed) {
    return located_error(fmt::format("push origin delete tag error: {}, {}", pushed.error().to_string(), reference));
  }
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_INFO("remove_tag info: {}", text::utf8_lossy(pushed->standard_output));
  BaseLogBuilder::check_log_init();
  // git also writes ordinary progress to standard error, so text here does not by itself mean
  // failure.
  NIMBO_LOG_ERROR("remove_tag error: {}", text::utf8_lossy(pushed->standard_error));
  // After --end-of-options a tag that starts with a dash is read as a name, not as an option.
  auto deleted = child_process::run_collecting(
      with_args(info.base_git_command(), {"tag", "--delete", "--end-of-options", std::string(tag)}));
  if (!deleted) return located_error(fmt::format("remove_tag error: {}, {}", deleted.error().to_string(), tag));
  return pushed->status.success() && deleted->status.success();
}

// Two names give ["v1", "v2"], and an empty list gives [].
std::string quoted_list(const std::deque<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& name : names) quoted.push_back(fmt::format("\"{}\"", name));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

CrateResult<GitProjectInfo> GitProjectInfo::from_default() {
  std::error_code error;
  // The error_code form reports a missing or unreadable current directory as a value, so it can be
  // returned as an error instead of thrown.
  const auto current = std::filesystem::current_path(error);
  if (error) {
    return located_error(fmt::format("current directory not found: {}",
                                     crossed_shared_zoviviroz::crossed_system_file::system_error_text(error)));
  }
  return GitProjectInfo{
      TraitBaseString::s_2_spread(TraitBaseString::s_1_std_path(text::utf8_lossy(current.string())))};
}

// A PATH of "/usr/bin" becomes "/usr/bin:/opt/homebrew/bin", so a git found earlier still wins. If
// PATH is unset or does not pass the check, path_value stays empty and the child gets the parent's
// environment unchanged.
PreparedCommand GitProjectInfo::base_git_command() const {
  PreparedCommand command{"git", {}, std::nullopt, project_directory_path};
  if (const char* path = std::getenv("PATH"); path != nullptr && !text::utf8_check(path)) {
    command.path_value = std::string(path) + std::string(EXTRA_PATH);
  }
  return command;
}

// A failure is logged and answered with the folder's name, so callers get no error from here. An
// empty failure text is the sign that the name from the origin address can be used.
CrateResult<std::string> GitProjectInfo::project_name() const {
  auto run = child_process::run_collecting(with_args(base_git_command(), {"remote", "get-url", "origin"}));
  std::string name;
  std::string failure;
  if (!run) {
    failure = CrateError::located(fmt::format("git remote get-url origin error: {}", run.error().to_string())).to_string();
  } else {
    const std::string address = TraitBaseString::s_1_std_path(text::utf8_lossy(run->standard_output));
    name = TraitBaseString::s_2_valid_file_name(TraitBaseString::s_2_last_name(address));
    // Both tests are needed: git may end with an error, or succeed with an address from which no
    // valid name remains.
    if (!run->status.success() || name.empty()) {
      failure = CrateError::located(fmt::format("git remote get-url origin error: {}, name: \"{}\"",
                                                run->status.description(), name))
                    .to_string();
    }
  }
  if (failure.empty()) return name;
  const std::string fallback = TraitBaseString::s_2_valid_file_name(project_folder_name(project_directory_path));
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_ERROR("{}, using: {}", failure, fallback);
  return fallback;
}

// Describes the process's current directory and does not depend on project_directory_path.
std::string GitProjectInfo::current_directory_name() {
  return TraitBaseString::s_2_last_name(TraitBaseString::s_2_spread("."));
}

// Only a git that could not be run is an error here. The exit status is not examined, so empty
// output gives an empty string, in which last_commit_id then finds no id.
CrateResult<std::string> GitProjectInfo::last_commit_info() const {
  auto run = child_process::run_collecting(with_args(base_git_command(), {"log", "-1"}));
  if (!run) return located_error(fmt::format("last_commit error: {}", run.error().to_string()));
  return std::string(text::trim_unicode_white_space(text::utf8_lossy(run->standard_output)));
}

CrateResult<std::string> GitProjectInfo::last_commit_id() const {
  auto info = last_commit_info();
  if (!info) return std::unexpected(std::move(info.error()));
  const auto words = split_words(*info);
  std::optional<std::string> id;
  bool after_commit = false;
  for (const auto& word : words) {
    // Once "commit" has been seen the flag stays set, and the first later word of exactly 40 bytes
    // is taken. Anything git prints between or after them is passed over.
    after_commit = after_commit || word == "commit";
    if (after_commit && word.size() == 40) {
      id = word;
      break;
    }
  }
  // If no such word turned up, the empty optional becomes an error that says what was looked for.
  return text::value_unwrap_position(std::move(id), [] { return CrateError::located("commit id word").to_string(); });
}

// An unknown target is the answer false, not an error. git show accepts any object name, so a tag
// or branch name also gives true.
CrateResult<bool> GitProjectInfo::find_commit_id(std::string_view target) const {
  auto status =
      child_process::run_status(with_args(base_git_command(), {"show", "--end-of-options", std::string(target)}));
  if (!status) return located_error(status.error().to_string());
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_INFO("commit id show, target: {}, {}", target, status->description());
  return status->success();
}

// Success means that both git commands could be run. The bool telling whether both ended with
// status 0 is dropped here.
CrateVoid GitProjectInfo::remove_tag(std::string_view tag) const {
  auto removed = remove_tag_both(*this, tag);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

// Fails only when git cannot be run; unlike retain_last_tag, it does not look at how the two
// commands ended.
CrateVoid GitProjectInfo::sync_tag_to_remote() const {
  auto fetched = child_process::run_collecting(with_args(base_git_command(), {"fetch"}));
  if (!fetched) return located_error(fmt::format("fetch tag error: {}", fetched.error().to_string()));
  auto pushed = child_process::run_collecting(with_args(base_git_command(), {"push", "origin", "--tags"}));
  if (!pushed) return located_error(fmt::format("sync tag to remote error: {}", pushed.error().to_string()));
  return {};
}

// These three steps must end with status 0 before anything is deleted. Pushing sends local tags to
// origin and fetching brings in tags known only there, so the count below covers both sides.
CrateVoid GitProjectInfo::retain_last_tag(std::uint64_t keep) const {
  auto fetched = run_checked(with_args(base_git_command(), {"fetch"}), "fetch tag error: ");
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  auto pushed = run_checked(with_args(base_git_command(), {"push", "origin", "--tags"}), "sync tag to remote error: ");
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  auto tags_fetched = run_checked(with_args(base_git_command(), {"fetch", "--tags"}), "git fetch tag error: ");
  if (!tags_fetched) return std::unexpected(std::move(tags_fetched.error()));
  // Ascending creation order puts the oldest tag first, which is the end the loop removes from.
  // Tag names cannot contain white space, so each word is one whole tag.
  auto listed = child_process::run_collecting(with_args(base_git_command(), {"tag", "--sort=creatordate"}));
  if (!listed) return located_error(fmt::format("git tag error: {}", listed.error().to_string()));
  const auto words = split_words(text::utf8_lossy(listed->standard_output));
  std::deque<std::string> names(words.begin(), words.end());
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_DEBUG("current tag: {}", quoted_list(names));
  // With five tags and a keep of 2, the three oldest go. A keep of 0 removes all of them, and a
  // keep of five or more removes none.
  while (names.size() > keep) {
    const std::string name = std::move(names.front());
    // The name leaves the list before the outcome is known, so the loop ends even if git refuses a
    // deletion.
    names.pop_front();
    auto removed = remove_tag_both(*this, name);
    // Stops at the first tag for which git cannot be run; tags removed before it stay removed.
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (*removed) {
      BaseLogBuilder::check_log_init();
      NIMBO_LOG_DEBUG("remove tag success: {}", name);
    }
  }
  return {};
}

}  // namespace nimbo_shared_elephant::elephant_native::git_project_info
