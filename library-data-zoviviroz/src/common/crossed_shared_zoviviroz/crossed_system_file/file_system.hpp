/*
 * Passes path-based file operations on to FileOperatorNative, so that callers need to know one
 * type only. Nothing is stored here: the functions are static, and those with a body return the
 * native result unchanged, so an error reaches the caller just as the native operator made it. The
 * directory copies have no body here and differ in how files are chosen, by a caller's filter or
 * by the dot-name rule.
 */
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_operator_native.hpp"

namespace crossed_shared_zoviviroz::crossed_system_file {

// The file interface callers use.
struct FileSystem {
  // The result tells only success or failure and carries no contents; from_file_result and
  // from_file_byte_result are the calls that return them.
  static crossed_error_system::CrateVoid read_file(std::string_view path) {
    return FileOperatorNative::read_path(path);
  }
  static crossed_error_system::CrateResult<std::string> from_file_result(std::string_view path) {
    return FileOperatorNative::from_file_result(path);
  }
  static crossed_error_system::CrateResult<std::vector<std::uint8_t>> from_file_byte_result(std::string_view path) {
    return FileOperatorNative::from_file_byte_result(path);
  }
  static crossed_error_system::CrateVoid create_directory(std::string_view path) {
    return FileOperatorNative::create_directory_ignoring_exist(path);
  }
  static crossed_error_system::CrateVoid new_file_result(std::string_view path,
                                                         std::span<const std::uint8_t> contents) {
    return FileOperatorNative::new_file_result(path, contents);
  }
  // Text lands here and bytes in the overload above: a std::string or a literal converts to a
  // string_view but not to a span of uint8_t, so a call is never ambiguous.
  static crossed_error_system::CrateVoid new_file_result(std::string_view path, std::string_view contents) {
    return FileOperatorNative::new_file_result(path, contents);
  }
  // The one operation here that gives the caller a FileHandle; the others return data or bare
  // success.
  static crossed_error_system::CrateResult<FileHandle> new_read_write_result(std::string_view path) {
    return FileOperatorNative::new_read_write_result(path);
  }
  static crossed_error_system::CrateVoid append_to_file_result(std::string_view path,
                                                               std::span<const std::uint8_t> contents) {
    return FileOperatorNative::append_to_file_result(path, contents);
  }
  static crossed_error_system::CrateVoid append_to_file_result(std::string_view path, std::string_view contents) {
    return FileOperatorNative::append_to_file_result(path, contents);
  }
  static crossed_error_system::CrateVoid remove_directory(std::string_view path) {
    return FileOperatorNative::remove_directory(path);
  }
  static crossed_error_system::CrateVoid remove_file(std::string_view path) {
    return FileOperatorNative::remove_file(path);
  }
  // Both arguments have the same type, so swapped paths still compile: the source comes first.
  static crossed_error_system::CrateVoid copy_file(std::string_view source, std::string_view target) {
    return FileOperatorNative::copy_file(source, target);
  }

  // Copies every file below `source` that `filter` accepts to the same place below `target`.
  static crossed_error_system::CrateVoid copy_directory_with_filter(std::string_view source, std::string_view target,
                                                                    const FileAccept& filter);
  // The same, leaving out files whose names begin with ".".
  static crossed_error_system::CrateVoid copy_directory_common(std::string_view source, std::string_view target);
  // Takes a std::string, unlike the other calls, so a string_view must be converted explicitly
  // first.
  static bool default_copy_filter(const std::string& path);
};

}  // namespace crossed_shared_zoviviroz::crossed_system_file
