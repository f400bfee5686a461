#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbo_shared_frog::nimbo_frog_native::export_closure {

// A process-wide map from a key to a shared cell, as kept in the singleton registry: copies of
// the handle share the map. Cells are made on their first lookup and never removed.
template <typename Key, typename Value>
class KeyedSharedCells {
 public:
  // The key's cell, made by `make` when the key has none.
  template <typename Make>
  std::shared_ptr<Value> get_or_make(const Key& key, Make&& make) const {
    std::lock_guard guard(m_cells->lock);
    auto& cell = m_cells->by_key[key];
    if (!cell) cell = std::forward<Make>(make)();
    return cell;
  }

  [[nodiscard]] std::vector<Key> keys() const {
    std::lock_guard guard(m_cells->lock);
    std::vector<Key> keys;
    for (const auto& [key, cell] : m_cells->by_key) keys.push_back(key);
    return keys;
  }

 private:
  struct Cells {
    std::mutex lock;
    std::unordered_map<Key, std::shared_ptr<Value>> by_key;
  };
  std::shared_ptr<Cells> m_cells = std::make_shared<Cells>();
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::export_closure
