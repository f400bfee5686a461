/*
 * Checks at compile time that a type offers the static file operations with the result types given
 * here. The expressions are only examined, never run, and a type that lacks one or returns another
 * type does not satisfy the concept. Contents are required as bytes only; text overloads are an
 * operator's own addition.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_file {

// The blocking file operations, as associated functions without a receiver.
template <typename F>
concept TraitFileOperator = requires(std::string_view path, std::span<const std::uint8_t> contents) {
  { F::read_path(path) } -> std::same_as<crossed_error_system::CrateVoid>;
  { F::from_file_result(path) } -> std::same_as<crossed_error_system::CrateResult<std::string>>;
  { F::from_file_byte_result(path) } -> std::same_as<crossed_error_system::CrateResult<std::vector<std::uint8_t>>>;
  { F::create_directory_ignoring_exist(path) } -> std::same_as<crossed_error_system::CrateVoid>;
  { F::new_file_result(path, contents) } -> std::same_as<crossed_error_system::CrateVoid>;
  // No result type is demanded, so each operator may return a handle type of its own.
  F::new_read_write_result(path);
  { F::append_to_file_result(path, contents) } -> std::same_as<crossed_error_system::CrateVoid>;
  { F::remove_directory(path) } -> std::same_as<crossed_error_system::CrateVoid>;
  { F::remove_file(path) } -> std::same_as<crossed_error_system::CrateVoid>;
  { F::copy_file(path, path) } -> std::same_as<crossed_error_system::CrateVoid>;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_file
