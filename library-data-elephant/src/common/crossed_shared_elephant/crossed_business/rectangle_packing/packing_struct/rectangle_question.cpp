/*
 * Searches for a tight packing, best state first. solve starts solver_task on the runtime and
 * waits on a one-shot channel for its result. The task owns the search state, and solve_inner
 * keeps taking the best-ranked open state, which solve_once either recognises as complete or
 * replaces by one successor per possible placement of its next box. The first complete packing
 * ends the search; once the bound is reached, greedy completion takes over.
 */
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_question.hpp"

#include <algorithm>
#include <string>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_10.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

namespace {

namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;

std::optional<RectangleQuestion> take_first(RectangleSearchState& state) {
  if (state.question_set.empty()) return std::nullopt;
  // Set elements are const, so the node is extracted to let the state be moved out instead of
  // copied.
  auto node = state.question_set.extract(state.question_set.begin());
  return std::move(node.value());
}

// Places every remaining box at the placement that ranks first; none when a box fits nowhere.
std::optional<ContainerRectangle> completed_greedily(RectangleQuestion question) {
  while (auto box = question.pick_idle_box_mut()) {
    auto candidates = question.container_rectangle.insert_rectangle_box(*box);
    // There is no stepping back to an earlier box: one that fits nowhere gives up the whole state,
    // and finish_greedily goes on to the next.
    if (candidates.empty()) return std::nullopt;
    question.container_rectangle = std::move(*std::ranges::min_element(candidates, ContainerLess{}));
  }
  return std::move(question.container_rectangle);
}

// Past the bound, the open states are completed greedily in their order until one completes.
CrateVoid finish_greedily(RectangleSearchState& state) {
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_WARN("packing search stopped after {} states with {} open; the remaining boxes are placed greedily",
                 state.expanded_states, state.question_set.size());
  while (auto question = take_first(state)) {
    if (auto answer = completed_greedily(std::move(*question))) {
      auto stored = state.answers.insert_answer_mut(std::move(*answer));
      if (!stored) return std::unexpected(std::move(stored.error()));
      return {};
    }
  }
  // With no state completed this still reports success; the absent answer becomes "best answer
  // empty" in solver_task.
  return {};
}

// The question, bound and sender are taken by value so that they live in the coroutine frame,
// independent of the caller's.
boost::asio::awaitable<CrateVoid> solver_task(RectangleQuestion question, SearchBound bound,
                                                 run_time::OneshotSender<CrateResult<ContainerRectangle>> sender) {
  RectangleSearchState state;
  state.bound = bound;
  state.question_set.insert(std::move(question));
  // Search errors become part of the result and travel through the channel, so the waiting caller
  // sees them. The task itself fails only when the sending does.
  CrateResult<ContainerRectangle> result = [&]() -> CrateResult<ContainerRectangle> {
    if (auto solved = RectangleQuestion::solve_inner(state); !solved) return std::unexpected(std::move(solved.error()));
    auto best = state.answers.best_answer();
    if (!best) return located_error("best answer empty");
    return std::move(*best);
  }();
  if (!std::move(sender).send(std::move(result))) co_return located_error("rectangle send error");
  co_return CrateVoid{};
}

}  // namespace

RectangleQuestion RectangleQuestion::from_rectangle_box(std::vector<RectangleBox> boxes) {
  std::ranges::stable_sort(boxes, {}, &RectangleBox::max_edge_size);
  return RectangleQuestion{ContainerRectangle{}, std::move(boxes)};
}

std::optional<RectangleBox> RectangleQuestion::pick_idle_box_mut() {
  if (idle_box_vec.empty()) return std::nullopt;
  RectangleBox box = idle_box_vec.back();
  idle_box_vec.pop_back();
  return box;
}

boost::asio::awaitable<CrateResult<ContainerRectangle>> RectangleQuestion::solve(RectangleQuestion question,
                                                                                    SearchBound bound) {
  auto [sender, receiver] = run_time::oneshot_channel<CrateResult<ContainerRectangle>>();
  auto spawned = run_time::base_spawn_result_10_inner(solver_task(std::move(question), bound, std::move(sender)));
  if (!spawned) {
    // The task did not start, so nothing would arrive on the channel; the error is logged and
    // returned before waiting.
    BaseLogBuilder::log_message_for_error(spawned.error().to_string());
    co_return std::unexpected(std::move(spawned.error()));
  }
  auto receive = receiver.recv();
  auto received = co_await std::move(receive);
  if (!received) {
    co_return located_error("rectangle receive error: " + std::string(run_time::recv_error_text(received.error())));
  }
  // What arrived is itself a result: either the packing or the error of the search.
  co_return std::move(*received);
}

CrateVoid RectangleQuestion::solve_inner(RectangleSearchState& state) {
  while (!state.question_set.empty()) {
    // Tested before a state is taken, so the best open one is still in the set for the greedy
    // pass. With the default bound, 500 states are expanded and the next round goes greedy; a
    // bound of 0 goes greedy at once.
    if (state.expanded_states >= state.bound.max_expanded_states) return finish_greedily(state);
    ++state.expanded_states;
    // The loop condition guarantees a state to take, so the dereference is valid. It has left the
    // set before its successors are inserted.
    if (auto complete = solve_once(*take_first(state), state)) {
      auto stored = state.answers.insert_answer_mut(std::move(*complete));
      if (!stored) return std::unexpected(std::move(stored.error()));
    }
    if (state.answers.best_answer()) return {};
  }
  // The open states ran out without a complete packing; as above, solver_task turns the missing
  // answer into an error.
  return {};
}

std::optional<ContainerRectangle> RectangleQuestion::solve_once(RectangleQuestion question, RectangleSearchState& state) {
  auto box = question.pick_idle_box_mut();
  // No box left means the packing is complete. A question built from no boxes therefore ends here
  // in the first round, with the default packing.
  if (!box) return std::move(question.container_rectangle);
  for (auto& candidate : question.container_rectangle.insert_rectangle_box(*box)) {
    // Each successor needs its own copy of the remaining boxes, while its packing can be moved. A
    // successor equivalent to an open state is dropped by the set, and a box without placements
    // adds none, which ends that branch.
    state.question_set.insert(RectangleQuestion{std::move(candidate), question.idle_box_vec});
  }
  return std::nullopt;
}

// The set uses this both to choose the next state and to recognise repeats, so states that compare
// equivalent are kept once. The idle boxes count only when the packings tie.
std::weak_ordering question_order(const RectangleQuestion& a, const RectangleQuestion& b) {
  if (auto order = container_order(a.container_rectangle, b.container_rectangle); order != 0) return order;
  return std::lexicographical_compare_three_way(a.idle_box_vec.begin(), a.idle_box_vec.end(), b.idle_box_vec.begin(),
                                                b.idle_box_vec.end());
}

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
