#pragma once

// The events of a host run on another thread, kept in order and waited for by predicate.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace vezudu_test {

class EventRecorder {
 public:
  using Event = nlohmann::ordered_json;

  // The host's event sink; any thread.
  void add(const Event& event);
  // Index of the first event from `from` on that satisfies `wanted`, within 30 s.
  std::optional<std::size_t> wait_for(const std::function<bool(const Event&)>& wanted, std::size_t from = 0);
  [[nodiscard]] std::size_t size();
  [[nodiscard]] Event at(std::size_t index);
  // The events that satisfy `wanted`, in order.
  [[nodiscard]] std::vector<Event> matching(const std::function<bool(const Event&)>& wanted);

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

}  // namespace vezudu_test
