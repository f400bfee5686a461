#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_byte_dance::crash_report {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// How the tar file is produced.
struct TarMethod {
  // An outside program started with tar arguments ("-cf", tar path, directory name).
  struct ExternalCommand {
    std::string program;
  };
  // One recursive walk of the whole tree; the crash report uses it.
  struct WholeDirectory {};
  // Each readable file of a sorted recursive listing, one after another.
  struct FileByFile {};

  std::variant<ExternalCommand, WholeDirectory, FileByFile> variant;

  static TarMethod external_command(std::string program) { return {ExternalCommand{std::move(program)}}; }
  static TarMethod whole_directory() { return {WholeDirectory{}}; }
  static TarMethod file_by_file() { return {FileByFile{}}; }
};

// One archiving job: the directory into "<output>/<file_name>.tar" and that path + ".gz".
struct DirectoryCompress {
  // Bytes of file content a WholeDirectory archive takes at most: about 25 s of archiving and
  // gzip at the 30 MiB/s measured by the archive benchmark, half of the report's 60 s.
  static constexpr std::uint64_t default_archive_size_cap = 768ULL << 20;

  std::string directory_path;
  std::string output_directory_path;
  std::string file_name;
  TarMethod tar_method;
  // Over the cap, minidumps are kept whole, then the files named in `kept_first`, then the newest;
  // a file larger than the room left keeps its last bytes, and the member `cap_note_name` names
  // what was cut or left out.
  std::uint64_t archive_size_cap = default_archive_size_cap;
  // Names below the directory ("a/b.txt") that come right after the minidumps, in this order.
  std::vector<std::string> kept_first{};

  static constexpr std::string_view cap_note_name = "left-out-by-size-cap.txt";

  // The cap of this process: NIMBO_CRASH_ARCHIVE_CAP_MIB (whole MiB) when set and valid, else the
  // default.
  static std::uint64_t archive_size_cap_setting();

  static DirectoryCompress from_directory_path(std::string_view directory_path, std::string_view file_name,
                                               TarMethod tar_method, std::string_view output_directory_path);

  [[nodiscard]] std::string tar_file_path() const { return output_directory_path + "/" + file_name + ".tar"; }
  // Writes the tar file and returns its path.
  [[nodiscard]] CrateResult<std::string> generate_and_save_tar_file_path() const;
  // Writes the tar file and its one-member gzip (level 9); returns the gzip path and bytes.
  [[nodiscard]] CrateResult<std::pair<std::string, std::vector<std::uint8_t>>> gz_file_output_file_path_and_content()
      const;
};

}  // namespace nimbo_shared_byte_dance::crash_report
