/*
 * Copies a directory tree by collecting the accepted files, then recreating each one's relative
 * path under the target. Directories are made only for files that are copied, so empty ones do not
 * appear in the target. The first failed copy ends the run and leaves earlier copies in place.
 */
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"

namespace crossed_shared_zoviviroz::crossed_system_file {

using crossed_error_system::CrateVoid;
using crossed_error_system::located_error;
using crossed_system_trait::TraitBaseString;

CrateVoid FileSystem::copy_directory_with_filter(std::string_view source, std::string_view target,
                                                 const FileAccept& filter) {
  const std::string source_root = TraitBaseString::s_2_spread(TraitBaseString::s_1_std_path(source));
  const std::string target_root =
      TraitBaseString::s_3_and_create_dir(TraitBaseString::s_2_spread(TraitBaseString::s_1_std_path(target)));

  std::set<std::string> files;
  // The walk finishes before any copy, so files written to a target inside the source are not
  // picked up.
  if (auto walked = mut_file_set_extended(source_root, files, filter); !walked) return walked;

  for (const std::string& file : files) {
    // Every collected path begins with source_root: with roots "in" and "out", "in/x/y.txt"
    // becomes "out/x/y.txt".
    const std::string target_file = target_root + file.substr(source_root.size());
    TraitBaseString::s_3_and_create_dir(TraitBaseString::s_2_drop_name(target_file));
    if (auto copied = copy_file(file, target_file); !copied) {
      return located_error("copy_directory_generic copy file error: " + copied.error().to_string() + ", " + file +
                           ", " + target_file);
    }
  }
  return {};
}

CrateVoid FileSystem::copy_directory_common(std::string_view source, std::string_view target) {
  return copy_directory_with_filter(source, target, default_copy_filter);
}

bool FileSystem::default_copy_filter(const std::string& path) {
  const std::string std_path = TraitBaseString::s_1_std_path(path);
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Only this last part is
  // tested: "a/.env" is refused, "a/.cache/b" is accepted.
  const std::string_view name = std::string_view(std_path).substr(std_path.rfind('/') + 1);
  return name.empty() || name.front() != '.';
}

}  // namespace crossed_shared_zoviviroz::crossed_system_file
