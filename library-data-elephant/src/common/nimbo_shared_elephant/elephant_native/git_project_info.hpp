#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nimbo_shared_elephant/elephant_native/child_process.hpp"

namespace nimbo_shared_elephant::elephant_native::git_project_info {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using child_process::PreparedCommand;

// Facts about a source project and tidying of its tags, by running "git" in the project's folder.
// Every command is a fresh child with separate arguments, never a shell; "git" is looked up on
// the child's own PATH by absolute path.
struct GitProjectInfo {
  std::string project_directory_path;

  static CrateResult<GitProjectInfo> from_default();
  static GitProjectInfo from_project_directory_path(std::string_view path) { return {std::string(path)}; }

  [[nodiscard]] PreparedCommand base_git_command() const;
  // The last component of the origin's address in its file-name-safe form; when git cannot run,
  // fails or names nothing, the project folder's own name, with an Error record.
  [[nodiscard]] CrateResult<std::string> project_name() const;
  static std::string current_directory_name();
  [[nodiscard]] CrateResult<std::string> last_commit_info() const;
  [[nodiscard]] CrateResult<std::string> last_commit_id() const;
  [[nodiscard]] CrateResult<bool> find_commit_id(std::string_view target) const;
  [[nodiscard]] CrateVoid remove_tag(std::string_view tag) const;
  [[nodiscard]] CrateVoid sync_tag_to_remote() const;
  // Keeps the `keep` newest tags (by creation date), locally and on origin; stops before deleting
  // when fetching or pushing the tags failed.
  [[nodiscard]] CrateVoid retain_last_tag(std::uint64_t keep) const;
};

}  // namespace nimbo_shared_elephant::elephant_native::git_project_info
