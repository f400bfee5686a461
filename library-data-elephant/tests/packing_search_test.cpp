/*
 * Drives the rectangle packing search through the native runtime and also checks its parts alone:
 * the order of a question's boxes, one expansion step, the limited answer container and the error
 * texts. A test builds sized boxes with ids, turns them into a question, blocks until the solve
 * future is done and compares the answer with the input boxes. The data root is set before any
 * search can log, and the runtime is ended once, after the last test of the suite.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/answer_container.hpp"
#include "crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/rectangle_question.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "support/test_process.hpp"

namespace {

namespace packing = crossed_shared_elephant::crossed_business::rectangle_packing::packing_struct;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using packing::AnswerContainer;
using packing::ContainerRectangle;
using packing::PointU64;
using packing::RectangleBox;
using packing::RectangleBoxPlaced;
using packing::RectangleExtraInfo;
using packing::RectangleQuestion;
using packing::SearchBound;
using packing::StateScore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using U64 = std::uint64_t;

// Set-up and tear-down run per suite, not per test, because ending the runtime is a final step and
// later tests still need to block on futures.
class PackingSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { elephant_test::temporary_data_root(); }
  static void TearDownTestSuite() { elephant_test::end_run_time(); }
};

RectangleBox box(U64 width, U64 height, U64 id) { return RectangleBox(PointU64{width, height}, RectangleExtraInfo::from_id(id)); }

packing::CrateResult<ContainerRectangle> solved(RectangleQuestion question, SearchBound bound = {}) {
  return ConstRunTimeNative::block_on_future(RectangleQuestion::solve(std::move(question), bound));
}

// Every box placed once, none overlapping, each at its own size.
void expect_valid_packing(const ContainerRectangle& answer, const std::vector<RectangleBox>& boxes) {
  // A failing ASSERT leaves only this helper, so the calling test goes on after it.
  ASSERT_EQ(answer.placed_box_set.size(), boxes.size());
  std::set<U64> ids;
  for (const auto& placed : answer.placed_box_set) {
    ids.insert(placed.info().rectangle_indexed_id);
    // The id doubles as the index into boxes, so callers must number their boxes 0, 1, 2 and so on
    // in vector order; at() throws for an id beyond the end. Width and height are compared
    // unswapped, so a turned box would fail unless it is square.
    EXPECT_EQ(placed.size(), boxes.at(placed.info().rectangle_indexed_id).size());
  }
  // The set drops repeated ids, so a box placed twice in the stead of another shows up here
  // although the count above is right.
  EXPECT_EQ(ids.size(), boxes.size());
  for (auto a = answer.placed_box_set.begin(); a != answer.placed_box_set.end(); ++a) {
    // Starting after a compares each pair once and keeps a box from being tested against itself.
    for (auto b = std::next(a); b != answer.placed_box_set.end(); ++b) {
      ASSERT_FALSE(a->crossed(*b)) << a->debug_string() << " / " << b->debug_string();
    }
  }
}

TEST_F(PackingSearch, QuestionSortsByTheLongerSideStably) {
  // The longer sides are 5, 3, 5 and 4. Ascending order gives ids 1, 3 and then 0 and 2, which tie
  // at 5 and keep their input order.
  auto question = RectangleQuestion::from_rectangle_box({box(5, 1, 0), box(2, 3, 1), box(1, 5, 2), box(4, 4, 3)});
  EXPECT_EQ(question.container_rectangle, ContainerRectangle{});
  std::vector<U64> order;
  for (const auto& idle : question.idle_box_vec) order.push_back(idle.info().rectangle_indexed_id);
  EXPECT_THAT(order, ElementsAre(1, 3, 0, 2));
  // The pick takes the last entry and removes it, so the box with the longest side is placed first
  // and three boxes stay idle.
  EXPECT_EQ(question.pick_idle_box_mut()->info().rectangle_indexed_id, 2u);
  EXPECT_EQ(question.idle_box_vec.size(), 3u);
  RectangleQuestion empty;
  // With nothing idle the pick gives an empty optional rather than failing.
  EXPECT_FALSE(empty.pick_idle_box_mut().has_value());
}

TEST_F(PackingSearch, SmallCases) {
  // No boxes is a solved question whose answer is the default container, not an error.
  auto nothing = solved(RectangleQuestion::from_rectangle_box({}));
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_EQ(*nothing, ContainerRectangle{});

  auto single = solved(RectangleQuestion::from_rectangle_box({box(7, 3, 0)}));
  ASSERT_TRUE(single.has_value()) << single.error();
  ASSERT_EQ(single->placed_box_set.size(), 1u);
  EXPECT_EQ(single->placed_box_set.begin()->origin(), (PointU64{0, 0}));

  // Equal keys: the box given later is placed first, at the origin.
  auto pair = solved(RectangleQuestion::from_rectangle_box({box(6, 6, 0), box(6, 2, 1)}));
  // Both longer sides are 6, so the stable order stays 0, 1 and the pick from the back takes id 1
  // first.
  ASSERT_TRUE(pair.has_value());
  for (const auto& placed : pair->placed_box_set) {
    if (placed.info().rectangle_indexed_id == 1) {
      EXPECT_EQ(placed.origin(), (PointU64{0, 0}));
    }
  }
}

TEST_F(PackingSearch, RandomBoxesArePackedWithoutOverlap) {
  // The fixed seed repeats the same engine values on each run, but the distribution may map them
  // differently in another standard library. The checks below therefore rely on properties and a
  // bound, not on exact places.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<U64> side(10, 120);
  for (const std::size_t count : {5u, 17u, 33u}) {
    std::vector<RectangleBox> boxes;
    // Ids follow the vector index, as expect_valid_packing requires.
    for (U64 id = 0; id < count; ++id) boxes.push_back(box(side(random), side(random), id));
    auto answer = solved(RectangleQuestion::from_rectangle_box(boxes));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_valid_packing(*answer, boxes);
    // A lower rate is a better score, so this is an upper limit on how loose the packing may get,
    // the same for 5, 17 and 33 boxes.
    EXPECT_LT(answer->state_score.used_rectangle_rate_box, 300u) << count;
  }
}

TEST_F(PackingSearch, BoundedSearchFinishesGreedilyAndSaysSo) {
  std::vector<RectangleBox> boxes;
  for (U64 id = 0; id < 64; ++id) boxes.push_back(box(330, 250, id));
  // An expansion places one box, so 40 states cannot complete a packing of 64 boxes. The answer
  // can only be whole if the rest is placed after the search has stopped.
  auto answer = solved(RectangleQuestion::from_rectangle_box(boxes), SearchBound{40});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  expect_valid_packing(*answer, boxes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The warning may reach the log file later than the answer reaches this thread, so the file is
  // polled for up to ten seconds. If the time runs out, the check below fails and shows the text.
  while (elephant_test::logged_text().find("packing search stopped after 40 states") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // MatchesRegex has to match the entire text, so (.|\n)* at both ends admits other log lines. The
  // number of open states is left free, while the 40 is fixed by the bound given above.
  EXPECT_THAT(elephant_test::logged_text(), MatchesRegex("(.|\n)*\"rank\": \"WARN\"(.|\n)*packing search stopped after 40 states "
                                                         "with [0-9]+ open; the remaining boxes are placed greedily(.|\n)*"));
}

TEST_F(PackingSearch, NoCompletePackingIsAnError) {
  // A packing whose one free point is blocked for the remaining box.
  RectangleQuestion blocked;
  // The fields are set by hand to skip the normal start. The only free point is (2, 0); a box of 2
  // x 2 there would cover x from 2 to 4 and cross the tall box that begins at x = 3. No successor
  // exists, so the search ends without any answer.
  blocked.container_rectangle.placed_box_set = {RectangleBoxPlaced::at({0, 0}, box(2, 2, 0)),
                                                RectangleBoxPlaced::at({3, 0}, box(2, 10, 1))};
  blocked.container_rectangle.available_point_set = {packing::PointAvailable({2, 0})};
  blocked.idle_box_vec = {box(2, 2, 2)};
  auto answer = solved(blocked);
  ASSERT_FALSE(answer.has_value());
  // The source path is pinned but the number after it is not, so the test survives edits that move
  // the failing statement.
  EXPECT_THAT(answer.error().to_string(),
              MatchesRegex("elephant/src/common/crossed_shared_elephant/crossed_business/rectangle_packing/packing_struct/"
                           "rectangle_question\\.cpp:[0-9]+: best answer empty"));
}

TEST_F(PackingSearch, SolveOnceExpandsIntoTheSet) {
  packing::RectangleSearchState state;
  auto question = RectangleQuestion::from_rectangle_box({box(4, 4, 0), box(4, 4, 1)});
  // An empty result means that the question was not complete; its successors have been added to
  // state.question_set instead.
  EXPECT_FALSE(RectangleQuestion::solve_once(question, state).has_value());
  // An empty container offers a single place, the origin, so the first box yields one successor
  // with one box left idle.
  ASSERT_EQ(state.question_set.size(), 1u);
  EXPECT_EQ(state.question_set.begin()->idle_box_vec.size(), 1u);
  EXPECT_FALSE(RectangleQuestion::solve_once(*state.question_set.begin(), state).has_value());
  // The placed 4 x 4 box leaves two free points, to its right and below it, which give two
  // successors. The expanded question itself stays in the set, hence 1 + 2 = 3.
  EXPECT_EQ(state.question_set.size(), 3u);
  // A question without idle boxes is complete.
  RectangleQuestion done;
  EXPECT_EQ(RectangleQuestion::solve_once(done, state), ContainerRectangle{});
}

// The last two score parts are constant, so the order of these answers rests on rate alone, while
// id lets two answers of equal rate differ in content.
ContainerRectangle answer_with(U64 rate, U64 id) {
  ContainerRectangle answer;
  answer.placed_box_set = {RectangleBoxPlaced::at({0, 0}, box(5, 5, id))};
  answer.state_score = StateScore{rate, 5, 5};
  return answer;
}

TEST_F(PackingSearch, AnswersKeepTheBestFew) {
  AnswerContainer answers;
  EXPECT_FALSE(answers.best_answer().has_value());
  // True means stored. These three answers fill a container with the default limit.
  for (const U64 rate : {300u, 200u, 400u}) EXPECT_TRUE(answers.insert_answer_mut(answer_with(rate, rate)).value());
  EXPECT_EQ(answers.best_answer()->state_score.used_rectangle_rate_box, 200u);
  // Full: a score equal to the last one's is dropped, a better one is stored.
  EXPECT_FALSE(answers.insert_answer_mut(answer_with(400, 1)).value());
  // 250 beats the last held rate of 400, so it is stored at once and the container holds one
  // answer more than its limit until the next insertion.
  EXPECT_TRUE(answers.insert_answer_mut(answer_with(250, 2)).value());
  EXPECT_EQ(answers.answer_set.size(), 4u);
  // The next insertion first trims the greatest.
  EXPECT_FALSE(answers.insert_answer_mut(answer_with(350, 3)).value());
  ASSERT_EQ(answers.answer_set.size(), 3u);
  std::vector<U64> rates;
  for (const auto& held : answers.answer_set) rates.push_back(held.state_score.used_rectangle_rate_box);
  EXPECT_THAT(rates, ElementsAre(200, 250, 300));
  // An answer equal to a held one is not stored again.
  AnswerContainer roomy;
  EXPECT_TRUE(roomy.insert_answer_mut(answer_with(100, 9)).value());
  // There is room here, so false comes from the equal answer already held and not from the limit.
  EXPECT_FALSE(roomy.insert_answer_mut(answer_with(100, 9)).value());
  EXPECT_EQ(roomy.answer_set.size(), 1u);

  AnswerContainer none;
  // With a limit of zero there is no last answer to compare with, and the insertion reports an
  // error instead of false.
  none.max_answer_count = 0;
  auto failed = none.insert_answer_mut(answer_with(100, 1));
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().to_string(),
              HasSubstr(" is empty at position: elephant/src/common/crossed_shared_elephant/crossed_business/rectangle_packing/"
                        "packing_struct/answer_container.cpp:"));
}

}  // namespace
