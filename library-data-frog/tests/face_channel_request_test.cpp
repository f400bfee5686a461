/*
 * Checks how face channel requests describe themselves and how the cells they need move a context
 * from thread to thread. The first tests walk tables of categories and request kinds, then the
 * debug texts and the sharing between copies. The cell tests switch a cell on its creating thread
 * and on another one, with closures that count or record their calls, so a context run is seen
 * from outside. The last tests join both sides: a request finds the cells its category needs in a
 * shared map and switches them in order.
 */
#include <atomic>
#include <cstdint>
#include <regex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_smooth/thread_number.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/face_thread_container.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace nimbo_shared_frog::nimbo_frog_native::face_system;
using crossed_shared_zoviviroz::crossed_system_run_time::AsyncRwLock;
using crossed_shared_zoviviroz::crossed_system_smooth::current_thread_number;

// A regular expression for the error's source position. The line number is matched as any digits,
// so moving code in that source file does not break the tests.
constexpr std::string_view container_location = R"(frog/src/common/nimbo_shared_frog/nimbo_frog_native/face_system/face_thread_container\.cpp:\d+)";

// A context closure that counts its calls and answers the code it is told.
struct CountingContext {
  // Both counters sit behind shared pointers, so the test can read the count and change the answer
  // after a cell has taken the closure.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<std::int32_t>> code = std::make_shared<std::atomic<std::int32_t>>(0);

  [[nodiscard]] SharedContextClosure closure() const {
    return std::make_shared<const ContextClosure>([calls = calls, code = code] {
      ++*calls;
      return code->load();
    });
  }
};

SharedCellMap empty_cells() { return std::make_shared<AsyncRwLock<ThreadCellTable>>(); }

void insert(const SharedCellMap& cells, const ThreadCommandCell& cell) {
  cells->blocking_write()->emplace(cell.category(), cell);
}

// Runs `work` on a thread of its own and waits for it.
template <typename Work>
void on_other_thread(Work work) {
  // Joining here lets callers capture locals by reference and read, without further locking, what
  // the thread wrote.
  std::thread(std::move(work)).join();
}

TEST(FaceChannelCategory, TableOfNamesDependenciesAndSwitchOrder) {
  // The switch list is the dependencies followed by the category itself: UFace depends on Basic,
  // so it switches Basic, then UFace.
  struct Row {
    ChannelThreadCategory category;
    std::string_view name;
    std::vector<ChannelThreadCategory> dependency;
    std::vector<ChannelThreadCategory> switch_list;
  };
  const std::vector<Row> rows = {
      {ChannelThreadCategory::Basic, "Basic", {}, {ChannelThreadCategory::Basic}},
      {ChannelThreadCategory::UFace, "UFace", {ChannelThreadCategory::Basic}, {ChannelThreadCategory::Basic, ChannelThreadCategory::UFace}},
      {ChannelThreadCategory::BFace, "BFace", {ChannelThreadCategory::Basic}, {ChannelThreadCategory::Basic, ChannelThreadCategory::BFace}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.category.debug_text(), row.name);
    EXPECT_EQ(row.category.dependency(), row.dependency) << row.name;
    EXPECT_EQ(row.category.switch_list(), row.switch_list) << row.name;
  }
  EXPECT_EQ(ChannelThreadCategory::default_enum_vec(),
            (std::vector<ChannelThreadCategory>{ChannelThreadCategory::Basic, ChannelThreadCategory::UFace,
                                                ChannelThreadCategory::BFace}));
  EXPECT_LT(ChannelThreadCategory(ChannelThreadCategory::Basic), ChannelThreadCategory(ChannelThreadCategory::UFace));
  EXPECT_LT(ChannelThreadCategory(ChannelThreadCategory::UFace), ChannelThreadCategory(ChannelThreadCategory::BFace));
}

TEST(FaceChannelRequest, KindsInDeclarationOrderWithTheirCategoriesAndDefaults) {
  struct Row {
    std::string_view name;
    ChannelThreadCategory category;
    bool init;
  };
  const std::vector<Row> rows = {
      {"FaceChannelDataRequestBasicInitRequest", ChannelThreadCategory::Basic, true},
      {"FaceChannelDataRequestBasicCommonRequest", ChannelThreadCategory::Basic, false},
      {"FaceChannelDataRequestUFaceInitRequest", ChannelThreadCategory::UFace, true},
      {"FaceChannelDataRequestUFaceCommonRequest", ChannelThreadCategory::UFace, false},
      {"FaceChannelDataRequestBFaceInitRequest", ChannelThreadCategory::BFace, true},
      {"FaceChannelDataRequestBFaceCommonRequest", ChannelThreadCategory::BFace, false},
  };
  const auto defaults = FaceChannelDataRequest::default_enum_vec();
  ASSERT_EQ(defaults.size(), rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const FaceChannelDataRequest& request = defaults[index];
    const Row& row = rows[index];
    // The kind's index must equal the position in the list, so reordering the kinds means
    // reordering these rows too.
    EXPECT_EQ(request.kind().index(), index);
    EXPECT_EQ(request.category(), row.category) << row.name;
    EXPECT_EQ(request.is_init(), row.init) << row.name;
    EXPECT_EQ(request.body_pointer(), nullptr);
    EXPECT_EQ((*request.body_closure())(&index), -1) << row.name;
    if (row.init) {
      ASSERT_NE(request.context_closure(), nullptr);
      EXPECT_EQ((*request.context_closure())(), -1) << row.name;
    } else {
      EXPECT_EQ(request.context_closure(), nullptr) << row.name;
    }
    // Searching backwards from position 0 can match only at the start, so this asks for a prefix.
    // What follows `::<` is left open.
    EXPECT_EQ(request.get_inner_name().rfind(std::string(row.name) + "::<", 0), 0u) << request.get_inner_name();
    EXPECT_NE(request.debug_message().find("name_closure: \"" + std::string(row.name) + "\" }"), std::string::npos);
  }
  EXPECT_NE(defaults[0].get_inner_name(), defaults[1].get_inner_name());
}

TEST(FaceChannelRequest, DebugMessageNamesPointerClosureAndKind) {
  int data = 0;
  const auto common = FaceChannelDataRequestCommonRequest::from_struct_closure(&data, [](void*) { return 0; });
  const FaceChannelDataRequest request{FaceChannelDataRequestUFaceInitRequest(common, [] { return 0; })};
  const auto hex = [](const void* address) { return fmt::format("0x{:X}", reinterpret_cast<std::uintptr_t>(address)); };
  EXPECT_EQ(request.debug_message(), "DebugStruct { body_pointer: \"" + hex(&data) + "\", body_closure: \"" +
                                         hex(common.body_closure.get()) +
                                         "\", name_closure: \"FaceChannelDataRequestUFaceInitRequest\" }");
  // The debug text is the debug message quoted once more: each inner quotation mark gains a
  // backslash and the whole gains outer quotation marks.
  EXPECT_EQ(request.debug_text(), "\"DebugStruct { body_pointer: \\\"" + hex(&data) + "\\\", body_closure: \\\"" +
                                      hex(common.body_closure.get()) +
                                      "\\\", name_closure: \\\"FaceChannelDataRequestUFaceInitRequest\\\" }\"");

  const FaceChannelDataRequest null_data{FaceChannelDataRequestBFaceCommonRequest(
      FaceChannelDataRequestCommonRequest::from_struct_closure(nullptr, [](void*) { return 0; }))};
  // A null data pointer is printed as 0x0, not left out; the closure's address varies, so the
  // check stops at its prefix.
  EXPECT_EQ(null_data.debug_message().rfind("DebugStruct { body_pointer: \"0x0\", body_closure: \"0x", 0), 0u);
}

TEST(FaceChannelRequest, CopiesShareDataAndClosures) {
  int data = 0;
  auto calls = std::make_shared<int>(0);
  const FaceChannelDataRequest original{FaceChannelDataRequestBasicInitRequest(
      FaceChannelDataRequestCommonRequest::from_struct_closure(&data, [calls](void* pointer) {
        ++*static_cast<int*>(pointer);
        return ++*calls;
      }),
      [] { return 0; })};
  const FaceChannelDataRequest copy = original;
  // Equal addresses prove the sharing. The counter alone would not, as it is a shared pointer that
  // a copied closure would also advance.
  EXPECT_EQ(copy.body_closure(), original.body_closure());
  EXPECT_EQ(copy.context_closure(), original.context_closure());
  EXPECT_EQ(copy.body_pointer(), &data);
  EXPECT_EQ((*copy.body_closure())(copy.body_pointer()), 1);
  EXPECT_EQ((*original.body_closure())(original.body_pointer()), 2);
  EXPECT_EQ(data, 2);
}

TEST(ThreadCommandCell, SwitchOnItsOwnThreadRunsNothing) {
  auto& log = log_capture::LogCapture::instance();
  // The log capture is one shared instance, so records of earlier tests have to go before anything
  // is counted.
  log.clear();
  CountingContext context;
  const auto cell = ThreadCommandCell::from_category_closure(ChannelThreadCategory::BFace, context.closure());
  const std::uint64_t here = current_thread_number();
  // A new cell takes the thread that created it as its last thread, which is why a switch here has
  // nothing to do.
  EXPECT_EQ(cell.last_thread_id(), here);
  ASSERT_TRUE(cell.context_switch().has_value());
  EXPECT_EQ(context.calls->load(), 0);
  EXPECT_EQ(cell.last_thread_id(), here);
  // The trace record is written even though nothing is switched; the `changed` record is not.
  EXPECT_EQ(log.count({"TRACE", fmt::format("context_switch last: {}, current: {}", here, here)}), 1u);
  EXPECT_EQ(log.count({"context_switch_changed"}), 0u);
}

TEST(ThreadCommandCell, FailedSwitchKeepsTheOldThreadAndIsTriedAgain) {
  auto& log = log_capture::LogCapture::instance();
  log.clear();
  CountingContext context;
  context.code->store(7);
  const auto cell = ThreadCommandCell::from_category_closure(ChannelThreadCategory::UFace, context.closure());
  const std::uint64_t creator = current_thread_number();
  std::uint64_t other = 0;
  on_other_thread([&] {
    other = current_thread_number();
    auto failed = cell.context_switch();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(std::regex_match(failed.error().to_string(),
                                 std::regex(std::string(container_location) + ": context switch error: 7, UFace")))
        << failed.error().to_string();
    EXPECT_EQ(cell.last_thread_id(), creator);
    // The last thread is still the creator, so the second attempt runs the closure again and the
    // count reaches 2.
    EXPECT_FALSE(cell.context_switch().has_value());
    EXPECT_EQ(context.calls->load(), 2);

    // The cell's closure reads the code through the shared pointer, so this changes the answer of
    // a closure already stored.
    context.code->store(0);
    EXPECT_TRUE(cell.context_switch().has_value());
    EXPECT_EQ(context.calls->load(), 3);
    EXPECT_EQ(cell.last_thread_id(), other);
    // The successful switch recorded this thread, so another call finds nothing to change and the
    // count stays 3.
    EXPECT_TRUE(cell.context_switch().has_value());
    EXPECT_EQ(context.calls->load(), 3);
  });
  EXPECT_NE(other, creator);
  // Two failures and one success make three records, so an attempt is logged whether or not the
  // closure succeeds. The later switch back swaps both numbers and would not match.
  EXPECT_EQ(log.count({"INFO", fmt::format("context_switch_changed last: {}, current: {}", creator, other)}), 3u);
  // Back on the creating thread the context is switched again.
  EXPECT_TRUE(cell.context_switch().has_value());
  EXPECT_EQ(context.calls->load(), 4);
  EXPECT_EQ(cell.last_thread_id(), creator);
}

TEST(CheckAndSwitch, MissingCellNamesTheFirstMissingCategoryAndSwitchesNothing) {
  struct Row {
    std::vector<ChannelThreadCategory> present;
    FaceChannelDataRequest request;
    std::string_view missing;
  };
  const std::vector<Row> rows = {
      {{ChannelThreadCategory::Basic}, FaceChannelDataRequestUFaceCommonRequest{}, "UFace"},
      {{}, FaceChannelDataRequestUFaceCommonRequest{}, "Basic"},
      {{ChannelThreadCategory::UFace}, FaceChannelDataRequestUFaceInitRequest{}, "Basic"},
      {{}, FaceChannelDataRequestBasicCommonRequest{}, "Basic"},
      {{ChannelThreadCategory::Basic, ChannelThreadCategory::UFace}, FaceChannelDataRequestBFaceCommonRequest{}, "BFace"},
  };
  for (const Row& row : rows) {
    CountingContext context;
    const auto cells = empty_cells();
    // Cells made elsewhere would be switched, so a switch before the failure would show.
    on_other_thread([&] {
      for (const auto category : row.present) insert(cells, ThreadCommandCell::from_category_closure(category, context.closure()));
    });
    auto checked = row.request.check_and_switch(cells);
    ASSERT_FALSE(checked.has_value()) << row.missing;
    const std::string text = checked.error().to_string();
    EXPECT_TRUE(std::regex_search(
        text, std::regex("ThreadCommandCell> is empty at position: " + std::string(container_location) + ": " +
                         std::string(row.missing) + " not found$")))
        << text;
    // In the first row the Basic cell is present and comes before the missing UFace cell, yet its
    // closure has not run: the lookups must all succeed before the first switch.
    EXPECT_EQ(context.calls->load(), 0) << row.missing;
  }
}

TEST(CheckAndSwitch, SwitchesInListOrderAndStopsAtTheFirstFailure) {
  // The closures hold a reference to this vector, so it is declared before the maps whose cells
  // keep them. They run on the test's thread, so it needs no lock.
  std::vector<std::string> order;
  const auto recording = [&order](std::string name, std::int32_t code) {
    return std::make_shared<const ContextClosure>([&order, name, code] {
      order.push_back(name);
      return code;
    });
  };
  const auto cells = empty_cells();
  on_other_thread([&] {
    insert(cells, ThreadCommandCell::from_category_closure(ChannelThreadCategory::BFace, recording("BFace", 0)));
    insert(cells, ThreadCommandCell::from_category_closure(ChannelThreadCategory::Basic, recording("Basic", 0)));
  });
  // A BFace command needs no UFace cell.
  ASSERT_TRUE(FaceChannelDataRequest(FaceChannelDataRequestBFaceCommonRequest{}).check_and_switch(cells).has_value());
  EXPECT_EQ(order, (std::vector<std::string>{"Basic", "BFace"}));

  // A fresh map is needed: the first request has already moved its cells to this thread, and they
  // would not run again.
  const auto failing = empty_cells();
  on_other_thread([&] {
    // Basic fails with 3 and UFace would succeed, so UFace missing from the list shows that the
    // first failure ends the walk.
    insert(failing, ThreadCommandCell::from_category_closure(ChannelThreadCategory::Basic, recording("Basic", 3)));
    insert(failing, ThreadCommandCell::from_category_closure(ChannelThreadCategory::UFace, recording("UFace", 0)));
  });
  order.clear();
  auto checked = FaceChannelDataRequest(FaceChannelDataRequestUFaceCommonRequest{}).check_and_switch(failing);
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().to_string().find("context switch error: 3, Basic"), std::string::npos);
  EXPECT_EQ(order, (std::vector<std::string>{"Basic"}));
}

}  // namespace
