/*
 * Keeps an error as an ordered list of elements, each a text or a nested error owned through a
 * unique_ptr, and renders it depth first with no separator. The builders append to the list and
 * pass the object on by move. The helpers at the end shorten a source path for the "file:line: "
 * prefix of located errors.
 */
#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

#include <typeinfo>

#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace crossed_shared_zoviviroz::crossed_error_system {
CrateError::CrateError(const CrateError& other) { *this = other; }

CrateError& CrateError::operator=(const CrateError& other) {
  if (this == &other) return *this;
  // The copy is built aside, so an exception leaves this error unchanged, and other may even be
  // nested inside this one, as the old elements live until the move.
  std::vector<Element> copy;
  copy.reserve(other.m_elements.size());
  for (const auto& element : other.m_elements) {
    if (const auto* text = std::get_if<StringError>(&element)) {
      copy.emplace_back(*text);
    } else {
      // Recurses through the copy constructor, so the nesting is kept and no element is shared.
      copy.emplace_back(std::make_unique<CrateError>(*std::get<std::unique_ptr<CrateError>>(element)));
    }
  }
  m_elements = std::move(copy);
  return *this;
}

CrateError CrateError::from_str(std::string_view text) {
  CrateError error;
  error.add_str(text);
  return error;
}

CrateError CrateError::located(std::string_view message, std::source_location where) {
  std::string text = crate_zoviviroz::private_export::location_text(where);
  text += ": ";
  text += message;
  return from_str(text);
}

void CrateError::add_str(std::string_view text) { m_elements.emplace_back(StringError{std::string(text)}); }

CrateError CrateError::str(std::string_view text) && {
  add_str(text);
  return std::move(*this);
}

CrateError CrateError::err(CrateError other) && {
  m_elements.emplace_back(std::make_unique<CrateError>(std::move(other)));
  return std::move(*this);
}

CrateError CrateError::take_err() {
  CrateError taken;
  taken.m_elements = std::move(m_elements);
  // A moved-from vector has no specified content; clearing makes this error surely empty and
  // reusable.
  m_elements.clear();
  return taken;
}

CrateError CrateError::clone() const {
  CrateError copy;
  for (const auto& element : m_elements) {
    if (const auto* text = std::get_if<StringError>(&element)) {
      copy.add_str(text->text);
    } else {
      // Unlike the copy constructor, this flattens: "a" followed by a nested error of "b" and "c"
      // becomes the texts "a" and "bc". The rendered string stays equal, but element_is_chain(1)
      // turns false.
      copy.add_str(std::get<std::unique_ptr<CrateError>>(element)->to_string());
    }
  }
  return copy;
}

void CrateError::write_to(std::string& out) const {
  for (const auto& element : m_elements) {
    if (const auto* text = std::get_if<StringError>(&element)) {
      out += text->text;
    } else {
      std::get<std::unique_ptr<CrateError>>(element)->write_to(out);
    }
  }
}

std::string CrateError::to_string() const {
  std::string out;
  write_to(out);
  return out;
}

// An index past the end answers false.
bool CrateError::element_is_chain(std::size_t index) const {
  return index < m_elements.size() && std::holds_alternative<std::unique_ptr<CrateError>>(m_elements[index]);
}

std::string CrateError::struct_name_with_id() {
  return std::string(struct_name()) + "::<" + typeid(CrateError).name() + ">";
}

std::string CrateError::source_path() {
  return std::string(crate_error_declaration_file) + ":" + std::to_string(crate_error_declaration_line);
}

std::ostream& operator<<(std::ostream& out, const CrateError& error) { return out << error.to_string(); }

}  // namespace crossed_shared_zoviviroz::crossed_error_system

namespace crate_zoviviroz::private_export {

std::string suffix_string(std::string_view text, std::string_view marker) {
  // An empty marker is found at position 0 without shortening the text, so the loop below would
  // not end.
  if (marker.empty()) return std::string(text);
  // Cuts through each marker in turn, leaving what follows the last: "a-b-c" with "-" gives "c".
  for (auto found = text.find(marker); found != std::string_view::npos; found = text.find(marker)) {
    text.remove_prefix(found + marker.size());
  }
  return std::string(text);
}

// For example "/w/orvel-x/library-data-y/a.cpp" becomes "x/library-data-y/a.cpp", then "y/a.cpp";
// a path with neither marker stays whole.
std::string split_file_name(std::string_view path) {
  return suffix_string(suffix_string(path, "orvel-"), "library-data-");
}

std::string location_text(std::source_location where) {
  return split_file_name(crossed_shared_zoviviroz::crossed_system_trait::trim_unicode_white_space(where.file_name())) +
         ":" + std::to_string(where.line());
}

}  // namespace crate_zoviviroz::private_export
