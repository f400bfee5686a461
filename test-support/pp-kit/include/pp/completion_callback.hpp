#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "pp/pp_c.hpp"

namespace pp {

class CompletionCallback {
 public:
  CompletionCallback() = default;
  CompletionCallback(PP_CompletionCallback_Func func, void* user_data,
                     std::int32_t flags = PP_COMPLETIONCALLBACK_FLAG_NONE)
      : m_callback{func, user_data, flags} {}

  [[nodiscard]] bool IsOptional() const {
    return m_callback.func == nullptr || (m_callback.flags & PP_COMPLETIONCALLBACK_FLAG_OPTIONAL) != 0;
  }
  [[nodiscard]] const PP_CompletionCallback& pp_completion_callback() const { return m_callback; }
  // Hands a call's synchronous result on: a required callback gets it later on the main thread
  // (the call then reports PP_OK_COMPLETIONPENDING); an optional one is left to the caller.
  [[nodiscard]] std::int32_t MayForce(std::int32_t result) const;

 private:
  PP_CompletionCallback m_callback{nullptr, nullptr, PP_COMPLETIONCALLBACK_FLAG_NONE};
};

// The factory may be used and destroyed from any thread.
struct ThreadSafeThreadTraits {
  using Lock = std::recursive_mutex;
};
// All use on one thread.
struct NonThreadSafeThreadTraits {
  struct Lock {
    void lock() {}
    void unlock() {}
  };
};

// Makes callbacks that call a method of one object. Destroying the factory (or CancelAll)
// cancels every callback it made that has not run yet: such a callback, when the host runs it,
// only frees itself.
template <typename T, typename ThreadTraits = ThreadSafeThreadTraits>
class CompletionCallbackFactory {
 public:
  explicit CompletionCallbackFactory(T* object = nullptr) : m_back(std::make_shared<BackPointer>(object)) {}
  CompletionCallbackFactory(const CompletionCallbackFactory&) = delete;
  CompletionCallbackFactory& operator=(const CompletionCallbackFactory&) = delete;
  ~CompletionCallbackFactory() { CancelAll(); }

  void Initialize(T* object) {
    std::lock_guard guard(m_back->lock);
    m_back->object = object;
  }

  void CancelAll() {
    std::shared_ptr<BackPointer> old;
    {
      std::lock_guard guard(m_lock);
      old = m_back;
      m_back = std::make_shared<BackPointer>(old->object);
    }
    std::lock_guard guard(old->lock);
    old->object = nullptr;
  }

  CompletionCallback NewCallback(void (T::*method)(std::int32_t)) {
    std::lock_guard guard(m_lock);
    return CompletionCallback(&Pending::thunk, new Pending{m_back, method});
  }

 private:
  struct BackPointer {
    explicit BackPointer(T* target) : object(target) {}
    typename ThreadTraits::Lock lock;
    T* object;
  };
  struct Pending {
    std::shared_ptr<BackPointer> back;
    void (T::*method)(std::int32_t);

    static void thunk(void* user_data, std::int32_t result) {
      std::unique_ptr<Pending> pending(static_cast<Pending*>(user_data));
      // The record keeps the back pointer (and its lock) alive even when the method destroys
      // the factory.
      const std::shared_ptr<BackPointer> back = pending->back;
      std::lock_guard guard(back->lock);
      if (back->object != nullptr) (back->object->*(pending->method))(result);
    }
  };

  typename ThreadTraits::Lock m_lock;
  std::shared_ptr<BackPointer> m_back;
};

}  // namespace pp
