#pragma once

#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_pointer {

// A type-erased owning pointer: the value's address and its type descriptor.
class BoxAny {
 public:
  template <typename T, typename... Args>
  static BoxAny make(Args&&... args) {
    return BoxAny(new T(std::forward<Args>(args)...), typeid(T), [](void* value) { delete static_cast<T*>(value); });
  }

  BoxAny(BoxAny&& other) noexcept
      : m_value(std::exchange(other.m_value, nullptr)), m_type(other.m_type), m_destroy(other.m_destroy) {}
  BoxAny& operator=(BoxAny&& other) noexcept {
    if (this != &other) {
      reset();
      m_value = std::exchange(other.m_value, nullptr);
      m_type = other.m_type;
      m_destroy = other.m_destroy;
    }
    return *this;
  }
  BoxAny(const BoxAny&) = delete;
  BoxAny& operator=(const BoxAny&) = delete;
  ~BoxAny() { reset(); }

  [[nodiscard]] const std::type_info& type() const noexcept { return *m_type; }
  [[nodiscard]] void* raw() noexcept { return m_value; }
  [[nodiscard]] const void* raw() const noexcept { return m_value; }

 private:
  using Destroy = void (*)(void*);
  BoxAny(void* value, const std::type_info& type, Destroy destroy)
      : m_value(value), m_type(&type), m_destroy(destroy) {}
  void reset() noexcept {
    if (m_value != nullptr) m_destroy(std::exchange(m_value, nullptr));
  }

  void* m_value;
  const std::type_info* m_type;
  Destroy m_destroy;
};

// Opaque handles given to C callers: the address of a heap cell holding a BoxAny. Every live cell
// is recorded, so a null, unknown or released handle is refused instead of read. A caller holds
// a share of the cell while it uses it: a release meanwhile only unregisters the handle, and the
// value goes with the last share.
struct BoxHandle {
  template <typename T>
  static void* into_handle(T value) {
    return into_handle_box(BoxAny::make<T>(std::move(value)));
  }
  static void* into_handle_box(BoxAny value);
  // A share of the cell behind a live handle.
  static crossed_error_system::CrateResult<std::shared_ptr<BoxAny>> from_handle(void* handle);
  // Unregisters the handle; the value is destroyed once no caller uses it any more.
  static crossed_error_system::CrateVoid release_handle(void* handle);
  // Takes the value out of the cell and frees the cell; refused while another caller uses it.
  static crossed_error_system::CrateResult<BoxAny> take_handle(void* handle);
};

// A boxed value and the share of its cell that keeps it alive.
template <typename T>
class BoxShare {
 public:
  BoxShare(std::shared_ptr<BoxAny> cell, T& value) : m_cell(std::move(cell)), m_value(&value) {}
  [[nodiscard]] T& get() const { return *m_value; }

 private:
  std::shared_ptr<BoxAny> m_cell;
  T* m_value;
};

// Typed access to a boxed value, checked against the value's type identity on every use.
struct PointerBox {
  template <typename T>
  static crossed_error_system::CrateResult<std::reference_wrapper<const T>> cast_box_raw_pointer_ref(
      const BoxAny& boxed) {
    if (boxed.type() != typeid(T)) return std::unexpected(cast_ref_error());
    return std::cref(*static_cast<const T*>(boxed.raw()));
  }

  template <typename T>
  static crossed_error_system::CrateResult<std::reference_wrapper<T>> cast_box_raw_pointer_mut(BoxAny& boxed) {
    if (boxed.type() != typeid(T)) return std::unexpected(cast_mut_error());
    return std::ref(*static_cast<T*>(boxed.raw()));
  }

  // The value behind a live handle that boxes a T, with a share of its cell.
  template <typename T>
  static crossed_error_system::CrateResult<BoxShare<const T>> shared_handle_value(const void* handle) {
    auto cell = BoxHandle::from_handle(const_cast<void*>(handle));
    if (!cell) return std::unexpected(std::move(cell.error()));
    auto value = cast_box_raw_pointer_ref<T>(**cell);
    if (!value) return std::unexpected(std::move(value.error()));
    return BoxShare<const T>(std::move(*cell), value->get());
  }

 private:
  static crossed_error_system::CrateError cast_ref_error();
  static crossed_error_system::CrateError cast_mut_error();
};

}  // namespace crossed_shared_zoviviroz::crossed_system_pointer
