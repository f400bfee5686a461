#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

// The complete packings a search found, in container order, each once.
struct AnswerContainer {
  std::uint64_t max_answer_count = 3;
  std::set<ContainerRectangle, ContainerLess> answer_set;

  // A copy of the first answer in container order.
  [[nodiscard]] std::optional<ContainerRectangle> best_answer() const;
  // Trims the set to `max_answer_count`, then stores the answer while there is room, or when its
  // score beats the last answer's. True when the answer was stored: false when it was dropped or
  // an equal answer is held already.
  CrateResult<bool> insert_answer_mut(ContainerRectangle answer);
};

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
