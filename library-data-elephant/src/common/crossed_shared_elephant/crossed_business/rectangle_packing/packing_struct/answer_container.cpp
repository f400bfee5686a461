/*
 * Keeps a small ordered set of the packings found so far, from which the first is handed out as
 * the best.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/answer_container.hpp"

#include <functional>
#include <iterator>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

std::optional<ContainerRectangle> AnswerContainer::best_answer() const {
  if (answer_set.empty()) return std::nullopt;
  return *answer_set.begin();
}

// Trimming happens before the insert, so with a limit of 3 a better fourth answer is stored and
// the set holds 4 until the next call drops its last. With a limit of 0 the set is empty after
// trimming and there is no last answer to compare with, which gives an error.
CrateResult<bool> AnswerContainer::insert_answer_mut(ContainerRectangle answer) {
  while (answer_set.size() > max_answer_count) answer_set.erase(std::prev(answer_set.end()));
  if (answer_set.size() < max_answer_count) return answer_set.insert(std::move(answer)).second;
  std::optional<std::reference_wrapper<const ContainerRectangle>> last;
  if (!answer_set.empty()) last = std::cref(*std::prev(answer_set.end()));
  auto compared = crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      last, [] { return crate_zoviviroz::private_export::location_text(); });
  if (!compared) return std::unexpected(std::move(compared.error()));
  if (!(answer.state_score < compared->get().state_score)) return false;
  return answer_set.insert(std::move(answer)).second;
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
