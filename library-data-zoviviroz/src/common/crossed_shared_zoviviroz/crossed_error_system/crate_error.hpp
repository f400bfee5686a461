#pragma once

#include <expected>
#include <memory>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace crossed_shared_zoviviroz::crossed_error_system {

// One owned text element of an error chain; printed as it stands.
struct StringError {
  std::string text;
};

inline constexpr int crate_error_declaration_line = __LINE__ + 3;
inline constexpr const char* crate_error_declaration_file = __FILE__;
// The error of every fallible operation: an ordered chain of texts and nested chains.
class CrateError {
 public:
  CrateError() = default;
  CrateError(const CrateError& other);
  CrateError& operator=(const CrateError& other);
  CrateError(CrateError&&) noexcept = default;
  CrateError& operator=(CrateError&&) noexcept = default;
  ~CrateError() = default;

  static CrateError from_str(std::string_view text);
  // A located error text: this caller's location, ": " and the message.
  static CrateError located(std::string_view message,
                            std::source_location where = std::source_location::current());

  void add_str(std::string_view text);
  CrateError str(std::string_view text) &&;
  CrateError err(CrateError other) &&;
  [[nodiscard]] bool is_empty() const noexcept { return m_elements.empty(); }
  [[nodiscard]] std::size_t err_len() const noexcept { return m_elements.size(); }
  CrateError take_err();
  [[nodiscard]] CrateError clone() const;

  // The printed form: every element's printed form, in order, with no separator.
  [[nodiscard]] std::string to_string() const;
  explicit operator std::string() const { return to_string(); }

  // Whether element `index` is a nested chain rather than a text.
  [[nodiscard]] bool element_is_chain(std::size_t index) const;

  // The type's source facts.
  static std::string_view struct_name() { return "CrateError"; }
  static std::string struct_name_with_id();
  static std::string_view module_path() {
    return "crate_zoviviroz::common::crossed_shared_zoviviroz::crossed_error_system::crate_error";
  }
  static std::string source_path();

 private:
  using Element = std::variant<StringError, std::unique_ptr<CrateError>>;
  void write_to(std::string& out) const;
  std::vector<Element> m_elements;
};

std::ostream& operator<<(std::ostream& out, const CrateError& error);

// The result of every fallible operation.
template <typename T>
using CrateResult = std::expected<T, CrateError>;
using CrateVoid = std::expected<void, CrateError>;

inline std::unexpected<CrateError> located_error(
    std::string_view message, std::source_location where = std::source_location::current()) {
  return std::unexpected(CrateError::located(message, where));
}

}  // namespace crossed_shared_zoviviroz::crossed_error_system

namespace crate_zoviviroz::private_export {

// The text after the last left-to-right, non-overlapping occurrence of `marker`.
std::string suffix_string(std::string_view text, std::string_view marker);
// A source path cut after the user-name marker and after the library marker.
std::string split_file_name(std::string_view path);
// "<shortened source path>:<line>" of a statement.
std::string location_text(std::source_location where = std::source_location::current());

}  // namespace crate_zoviviroz::private_export
