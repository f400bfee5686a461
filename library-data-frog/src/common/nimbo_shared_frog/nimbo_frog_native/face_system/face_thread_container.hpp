#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"

// Commands for the thread that owns the OpenGL contexts, and the contexts they run in.
namespace nimbo_shared_frog::nimbo_frog_native::face_system {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;

// The OpenGL context categories of the process, ordered by number (map keys sort so).
class ChannelThreadCategory {
 public:
  enum Value : std::uint8_t { Basic = 0, UFace = 1, BFace = 2 };

  constexpr ChannelThreadCategory(Value value) noexcept : m_value(value) {}  // NOLINT: a category is its value

  [[nodiscard]] constexpr Value value() const noexcept { return m_value; }
  // "Basic", "UFace", "BFace".
  [[nodiscard]] std::string_view debug_text() const noexcept;
  // The categories whose contexts must be current first.
  [[nodiscard]] std::vector<ChannelThreadCategory> dependency() const;
  // The dependencies, then the category itself: the order in which contexts are switched.
  [[nodiscard]] std::vector<ChannelThreadCategory> switch_list() const;
  static std::vector<ChannelThreadCategory> default_enum_vec();

  friend constexpr auto operator<=>(ChannelThreadCategory, ChannelThreadCategory) = default;

 private:
  Value m_value;
};

// A command's body: called with the poster's data pointer; its code is the command's result.
using BodyClosure = std::function<std::int32_t(void*)>;
// Makes a category's OpenGL context current on the calling thread; 0 for success.
using ContextClosure = std::function<std::int32_t()>;
using SharedBodyClosure = std::shared_ptr<const BodyClosure>;
using SharedContextClosure = std::shared_ptr<const ContextClosure>;

// The body part of every command. Copies share the closure; the data is never touched here.
struct FaceChannelDataRequestCommonRequest {
  void* body_pointer = nullptr;
  SharedBodyClosure body_closure = failing_body();

  static FaceChannelDataRequestCommonRequest from_struct_closure(void* data, BodyClosure body);
  // The default body: -1 without looking at its argument.
  static SharedBodyClosure failing_body();
};

// A command that runs in a category whose cell exists already.
template <ChannelThreadCategory::Value C>
class FaceChannelCommonKind {
 public:
  FaceChannelCommonKind() = default;
  explicit FaceChannelCommonKind(FaceChannelDataRequestCommonRequest common) : m_common(std::move(common)) {}

  static constexpr ChannelThreadCategory category() { return C; }
  static constexpr bool is_init() { return false; }
  [[nodiscard]] void* body_pointer() const { return m_common.body_pointer; }
  [[nodiscard]] SharedBodyClosure body_closure() const { return m_common.body_closure; }

 private:
  FaceChannelDataRequestCommonRequest m_common;
};

// A command that first makes its category's cell, with the closure that switches to its context.
template <ChannelThreadCategory::Value C>
class FaceChannelInitKind : public FaceChannelCommonKind<C> {
 public:
  FaceChannelInitKind() = default;
  FaceChannelInitKind(FaceChannelDataRequestCommonRequest common, ContextClosure context)
      : FaceChannelCommonKind<C>(std::move(common)), m_context(std::make_shared<const ContextClosure>(std::move(context))) {}

  static constexpr bool is_init() { return true; }
  [[nodiscard]] SharedContextClosure context_closure() const { return m_context; }

 private:
  SharedContextClosure m_context = failing_context();
  static SharedContextClosure failing_context() {
    static const SharedContextClosure failing = std::make_shared<const ContextClosure>([] { return -1; });
    return failing;
  }
};

#define NIMBO_FACE_CHANNEL_KIND(kind_name, base, category_value)                    \
  struct kind_name : base<ChannelThreadCategory::category_value> {                   \
    using base<ChannelThreadCategory::category_value>::base;                         \
    static constexpr std::string_view struct_name() { return #kind_name; }           \
  };
NIMBO_FACE_CHANNEL_KIND(FaceChannelDataRequestBasicInitRequest, FaceChannelInitKind, Basic)
NIMBO_FACE_CHANNEL_KIND(FaceChannelDataRequestBasicCommonRequest, FaceChannelCommonKind, Basic)
NIMBO_FACE_CHANNEL_KIND(FaceChannelDataRequestUFaceInitRequest, FaceChannelInitKind, UFace)
NIMBO_FACE_CHANNEL_KIND(FaceChannelDataRequestUFaceCommonRequest, FaceChannelCommonKind, UFace)
NIMBO_FACE_CHANNEL_KIND(FaceChannelDataRequestBFaceInitRequest, FaceChannelInitKind, BFace)
NIMBO_FACE_CHANNEL_KIND(FaceChannelDataRequestBFaceCommonRequest, FaceChannelCommonKind, BFace)
#undef NIMBO_FACE_CHANNEL_KIND

// The context cell of one category: the context closure and the thread on which the context was
// last made current. Copies are handles on the same cell.
class ThreadCommandCell {
 public:
  // A cell whose context counts as current on the calling thread.
  static ThreadCommandCell from_category_closure(ChannelThreadCategory category, SharedContextClosure context);

  // Makes the context current unless it was last made current on this thread.
  [[nodiscard]] CrateVoid context_switch() const;

  [[nodiscard]] ChannelThreadCategory category() const { return m_category; }
  [[nodiscard]] std::uint64_t last_thread_id() const { return m_last_thread_id->load(); }

 private:
  ThreadCommandCell(ChannelThreadCategory category, SharedContextClosure context, std::uint64_t thread_id)
      : m_context(std::move(context)),
        m_last_thread_id(std::make_shared<std::atomic<std::uint64_t>>(thread_id)),
        m_category(category) {}

  SharedContextClosure m_context;
  std::shared_ptr<std::atomic<std::uint64_t>> m_last_thread_id;
  ChannelThreadCategory m_category;
};

using ThreadCellTable = std::map<ChannelThreadCategory, ThreadCommandCell>;
// The channel's cells, at most one per category, behind an asynchronous reader-writer lock.
using SharedCellMap = std::shared_ptr<crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock<ThreadCellTable>>;

struct TraitThreadChannelRequest {
  // Looks up the cell of every category of the list (under the read lock), then switches them in
  // list order. A missing cell fails before anything is switched; the first failed switch ends it.
  static CrateVoid check_and_switch(const SharedCellMap& cells, std::span<const ChannelThreadCategory> categories);
};

// One command for the context thread: exactly one of the six kinds. Moved whole into the
// channel; copies share the data pointer and the closures.
class FaceChannelDataRequest {
 public:
  using Kind = std::variant<FaceChannelDataRequestBasicInitRequest, FaceChannelDataRequestBasicCommonRequest,
                            FaceChannelDataRequestUFaceInitRequest, FaceChannelDataRequestUFaceCommonRequest,
                            FaceChannelDataRequestBFaceInitRequest, FaceChannelDataRequestBFaceCommonRequest>;

  template <typename K>
    requires std::is_constructible_v<Kind, K>
  FaceChannelDataRequest(K kind) : m_kind(std::move(kind)) {}  // NOLINT: every kind is a request

  [[nodiscard]] const Kind& kind() const { return m_kind; }
  [[nodiscard]] ChannelThreadCategory category() const;
  [[nodiscard]] bool is_init() const;
  [[nodiscard]] void* body_pointer() const;
  [[nodiscard]] SharedBodyClosure body_closure() const;
  // The context closure of an Init kind; null for a Common kind.
  [[nodiscard]] SharedContextClosure context_closure() const;

  // The held kind's name with its type identity.
  [[nodiscard]] std::string get_inner_name() const;
  // DebugStruct { body_pointer: "0x…", body_closure: "0x…", name_closure: "<kind>" }
  [[nodiscard]] std::string debug_message() const;
  // The debug message as a quoted, escaped text.
  [[nodiscard]] std::string debug_text() const;

  [[nodiscard]] CrateVoid check_and_switch(const SharedCellMap& cells) const;

  // One default command of each kind, in declaration order.
  static std::vector<FaceChannelDataRequest> default_enum_vec();

 private:
  Kind m_kind;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::face_system
