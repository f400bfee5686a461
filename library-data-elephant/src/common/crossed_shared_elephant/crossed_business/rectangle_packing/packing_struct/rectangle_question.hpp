#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/answer_container.hpp"
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/container_rectangle.hpp"

namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct {

// How far the best-first search may go: once it has taken this many states without finishing,
// the best open state is completed greedily (each remaining box at its best placement). Past a
// few hundred states the packings found hardly get tighter while time and the open states (a
// full packing each) keep growing: 64 equal boxes need 4,387 states and leave 60,000 open.
struct SearchBound {
  std::uint64_t max_expanded_states = 500;
};

struct RectangleSearchState;

// One search state: a partial packing and the boxes still to place, the next one last.
struct RectangleQuestion {
  ContainerRectangle container_rectangle;
  std::vector<RectangleBox> idle_box_vec;

  // The default packing with the boxes sorted by their longer side, a stable sort, so that the
  // longest are placed first and, among equals, the one given last.
  static RectangleQuestion from_rectangle_box(std::vector<RectangleBox> boxes);
  std::optional<RectangleBox> pick_idle_box_mut();

  // Packs the boxes best-first in a recorded task on the runtime and gives the first complete
  // packing found.
  static boost::asio::awaitable<CrateResult<ContainerRectangle>> solve(RectangleQuestion question,
                                                                        SearchBound bound = {});
  // The search loop: takes the first open state until one is complete.
  static CrateVoid solve_inner(RectangleSearchState& state);
  // Expands one state: its complete packing, or none after its successors went into the set.
  static std::optional<ContainerRectangle> solve_once(RectangleQuestion question, RectangleSearchState& state);

  friend bool operator==(const RectangleQuestion&, const RectangleQuestion&) = default;
};

// Container order first, then the idle boxes element by element (a prefix first).
std::weak_ordering question_order(const RectangleQuestion& a, const RectangleQuestion& b);

struct QuestionLess {
  bool operator()(const RectangleQuestion& a, const RectangleQuestion& b) const { return question_order(a, b) < 0; }
};

// What one search works on: the open states, held once each, and the answers.
struct RectangleSearchState {
  std::set<RectangleQuestion, QuestionLess> question_set;
  AnswerContainer answers;
  SearchBound bound;
  std::uint64_t expanded_states = 0;
};

}  // namespace crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct
