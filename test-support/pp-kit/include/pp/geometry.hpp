/*
 * Wraps the C interface's point, size and rectangle structs in small value classes. Each class
 * holds just the C struct, so a caller can hand it to a C call by reference without converting
 * fields. Rect hands out its corner and extent as separate Point and Size copies, which stay valid
 * after the Rect is gone.
 */
#pragma once

#include <cstdint>

#include "pp/pp_c.hpp"

namespace pp {

class Point {
 public:
  Point() = default;
  Point(std::int32_t x, std::int32_t y) : m_point{x, y} {}
  explicit Point(const PP_Point& point) : m_point(point) {}
  [[nodiscard]] std::int32_t x() const { return m_point.x; }
  [[nodiscard]] std::int32_t y() const { return m_point.y; }
  [[nodiscard]] const PP_Point& pp_point() const { return m_point; }

 private:
  PP_Point m_point{0, 0};
};

class Size {
 public:
  Size() = default;
  Size(std::int32_t width, std::int32_t height) : m_size{width, height} {}
  explicit Size(const PP_Size& size) : m_size(size) {}
  [[nodiscard]] std::int32_t width() const { return m_size.width; }
  [[nodiscard]] std::int32_t height() const { return m_size.height; }
  // One side at or below zero is enough: 0 x 5 and -1 x 5 are empty, 1 x 1 is not. The
  // constructors accept such sizes unchecked.
  [[nodiscard]] bool IsEmpty() const { return m_size.width <= 0 || m_size.height <= 0; }
  [[nodiscard]] const PP_Size& pp_size() const { return m_size; }
  bool operator==(const Size& other) const { return width() == other.width() && height() == other.height(); }

 private:
  PP_Size m_size{0, 0};
};

class Rect {
 public:
  Rect() = default;
  Rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) : m_rect{{x, y}, {width, height}} {}
  explicit Rect(const PP_Rect& rect) : m_rect(rect) {}
  [[nodiscard]] std::int32_t x() const { return m_rect.point.x; }
  [[nodiscard]] std::int32_t y() const { return m_rect.point.y; }
  [[nodiscard]] std::int32_t width() const { return m_rect.size.width; }
  [[nodiscard]] std::int32_t height() const { return m_rect.size.height; }
  [[nodiscard]] Point point() const { return Point(m_rect.point); }
  [[nodiscard]] Size size() const { return Size(m_rect.size); }
  // The reference points into this object, so it must not outlive the Rect.
  [[nodiscard]] const PP_Rect& pp_rect() const { return m_rect; }

 private:
  PP_Rect m_rect{{0, 0}, {0, 0}};
};

}  // namespace pp
