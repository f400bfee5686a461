// The render page's state object with a recording page host: engine handles, the service report,
// the Vezudu elements of the open readers and the beauty map.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <set>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/autonomy_manager_wasm/autonomy_wasm_manager.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/shared_memory_ident_extra.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "proto_google_nimbo/business/parameter_launching/vezudu_parameter.pb.h"
#include "support/captured_log.hpp"
#include "support/page_host_stand_in.hpp"

namespace {

namespace asio = boost::asio;
namespace extra = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra;
namespace face = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter_face;
namespace alloc_info = nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::vezudu_alloc_info;
using business::parameter_launching::service_parameter::ServiceParameterResponse;
using business::parameter_launching::vezudu_parameter::VezuduParameterRequest;
using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using page_host::PageHostStandIn;
using page_host::RenderParameterWasm;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Drives one coroutine to its end on the calling thread and returns its result. Temporaries passed
// to the coroutine live until the end of the full expression, so writing the call inside run(...)
// keeps them alive while it works. The awaitable can only be moved, hence the by-value parameter.
template <typename T>
auto run(asio::awaitable<T> future) {
  return ConstRunTimeNative::block_on_future(std::move(future));
}

// Only the port varies. The directory part is the same for each call, so a test can build a second
// response and compare its directory config with what reached the host.
ServiceParameterResponse response_for(std::uint32_t port) {
  ServiceParameterResponse response;
  response.set_current_web_socket_listening_port(port);
  response.mutable_directory_config()->set_service_rooting_directory_path("/tmp/state-root");
  response.mutable_directory_config()->set_log_directory_input_suffix("suffix");
  return response;
}

ProtoSharedMemoryIdent zizud_device(ProtoSharedMemoryIdent::ZizudDeviceSharedProtoEnum kind) {
  return extra::into_proto_memory_ident(kind);
}

// The device is fixed to the camera, so two idents from here differ in the user text, the instance
// or both.
ProtoSharedMemoryIdent tencent_remote(const std::string& user, std::uint32_t instance) {
  extra::RemoteTencentUserIdent remote;
  remote.set_tencent_remote_user_string_field(user);
  remote.set_tencent_device_field(ProtoSharedMemoryIdent::TencentCamera);
  return extra::into_proto_memory_ident(extra::TencentSharedMemoryType(remote), instance);
}

// The channel does not enter the element id: two infos with the same ident and different channels
// name the same element, which the replacement tests rely on.
RenderReaderNecessaryInfo reader_of(const ProtoSharedMemoryIdent& ident, const std::string& channel = "channel") {
  RenderReaderNecessaryInfo info;
  info.set_channel_info(channel);
  *info.mutable_memory_ident() = ident;
  return info;
}

// A page state with a stored report and the stand-in's functions in its cells.
struct HostedPage {
  // Declared before page, so it is destroyed after it. Dropping the last page state removes its
  // elements through the host's functions, and the host must still exist then.
  PageHostStandIn host;
  std::shared_ptr<RenderParameterWasm> page = std::make_shared<RenderParameterWasm>();
  // Uses EXPECT_TRUE because the ASSERT macros return from the function and cannot be used in a
  // constructor. The report is stored here since an insert fails without one.
  HostedPage() {
    host.attach(*page);
    EXPECT_TRUE(run(page->set_service_response(response_for(20104))).has_value());
  }
};

TEST(RenderParameterWasm, AFreshStateHasNothingAndZeroIsAHandle) {
  const RenderParameterWasm page;
  // Six getters are asked before anything has been set, and each has to return an error instead of
  // a default value.
  const std::vector<std::string> failures{
      run(page.get_zizud_engine_pointer()).error().to_string(), run(page.get_tencent_engine_pointer()).error().to_string(),
      run(page.get_face_u_engine_pointer()).error().to_string(), run(page.get_face_b_engine_pointer()).error().to_string(),
      run(page.get_service_response()).error().to_string(), run(page.get_web_socket_business_client()).error().to_string()};
  for (const auto& text : failures) EXPECT_THAT(text, AllOf(HasSubstr(" is empty"), HasSubstr(" at position: "), HasSubstr("render_parameter_wasm")));
  // Zero must be stored as a real value: an empty cell is a separate state, so a getter may not
  // treat 0 as missing. The Tencent cell stays empty, which shows that the engine cells are
  // independent.
  ASSERT_TRUE(run(page.set_zizud_engine_pointer(0)).has_value());
  EXPECT_EQ(run(page.get_zizud_engine_pointer()).value(), 0u);
  EXPECT_FALSE(run(page.get_tencent_engine_pointer()).has_value());
}

TEST(RenderParameterWasm, CopiesAndHandlesShareEveryValue) {
  const RenderParameterWasm page;
  // The handles and the copy are made before any value is set. Whatever they show later must
  // therefore come from shared cells and cannot have been copied along.
  const auto tencent = page.clone_arc_tencent();
  const auto zizud = page.clone_arc_zizud();
  const RenderParameterWasm copy = page.clone();
  ASSERT_TRUE(run(page.set_service_response(response_for(20104))).has_value());
  // The client is derived from the stored report: its port is the 20104 that was set through page,
  // although it is read through copy.
  auto client = run(copy.get_web_socket_business_client());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->client_type, web_socket::proto_client_info::ProtoClientInfo::VideoRenderWebpage);
  EXPECT_EQ(client->remote_info.port_info().static_listening_port(), 20104u);

  // Now the write goes through a handle and must replace the report for the others, so they read
  // 20999 and no longer 20104.
  ASSERT_TRUE(run(tencent->set_service_response(response_for(20999))).has_value());
  // The three objects have different static types, and the braced list needs one common type, so
  // each pointer is cast to the shared base.
  for (const auto* state : {static_cast<const nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::
                                            trait_render_generic_parameter::TraitRenderGenericParameter*>(&page),
                            static_cast<const nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::
                                            trait_render_generic_parameter::TraitRenderGenericParameter*>(&copy),
                            static_cast<const nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::
                                            trait_render_generic_parameter::TraitRenderGenericParameter*>(zizud.get())}) {
    EXPECT_EQ(run(state->get_service_response())->current_web_socket_listening_port(), 20999u);
  }
  // Writes through one handle type and reads through the copy, with 41 and 42 chosen to differ so
  // that mixed-up cells would show.
  ASSERT_TRUE(run(zizud->set_zizud_engine_pointer(41)).has_value());
  ASSERT_TRUE(run(tencent->set_tencent_engine_pointer(42)).has_value());
  EXPECT_EQ(run(copy.get_zizud_engine_pointer()).value(), 41u);
  EXPECT_EQ(run(copy.get_tencent_engine_pointer()).value(), 42u);
  EXPECT_EQ(page.cell_zizud_device_user_id(), copy.cell_zizud_device_user_id());
}

TEST(RenderParameterWasm, ElementIdsFollowTheIdentsKind) {
  // An id is built from the message's name followed by field names and values joined by hyphens.
  // For TencentScreen with instance 1 this gives the parts "instance_index-1" and
  // "TencentDeviceField-15"; an instance of 0 is written out as well and not left out as a
  // default.
  struct Case {
    ProtoSharedMemoryIdent ident;
    std::string id;
  };
  const std::vector<Case> cases{
      {zizud_device(ProtoSharedMemoryIdent::ZizudCameraOne), "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1"},
      {extra::into_proto_memory_ident(extra::ZizudSharedMemoryType(extra::ZizudRemoteUserId{1234})),
       "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudRemoteUserIdField-1234"},
      {extra::into_proto_memory_ident(ProtoSharedMemoryIdent::TencentScreen, 1),
       "TencentDataMemoryInfo-instance_index-1-tencent_shared_memory_type-TencentDeviceField-15"},
      {tencent_remote("u_9", 0),
       "TencentDataMemoryInfo-instance_index-0-tencent_shared_memory_type-TencentRemoteUserIdentField-tencent_remote_user_"
       "string_field-u_9-tencent_device_field-14"},
  };
  for (const auto& c : cases) EXPECT_EQ(alloc_info::element_id_of(c.ident).value(), c.id);
  // An ident with no kind chosen has nothing to build an id from and yields an error, not an empty
  // id.
  auto none = alloc_info::element_id_of(ProtoSharedMemoryIdent());
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error().to_string(), HasSubstr(" is empty at position: "));
}

TEST(RenderParameterWasm, TheHostGetsTheElementsArguments) {
  HostedPage hosted;
  const auto info = reader_of(zizud_device(ProtoSharedMemoryIdent::ZizudCameraOne));
  ASSERT_TRUE(run(hosted.page->insert_video_memory_reader_name(info)).has_value());
  const auto allocs = hosted.host.allocs();
  ASSERT_EQ(allocs.size(), 1u);
  EXPECT_EQ(allocs[0].m_div_id, "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1");
  EXPECT_EQ(allocs[0].m_micro_sec, 66666u);
  using nimbo_shared_zoviviroz::nimbo_system_compress::StringByteShip;
  // The arguments travel as URL-safe text around serialized messages, so a check has to decode the
  // text first and then parse the bytes.
  auto arg_bytes = StringByteShip::from_string_url_safe_to_byte(allocs[0].m_vezudu_arg);
  ASSERT_TRUE(arg_bytes.has_value());
  VezuduParameterRequest arg;
  ASSERT_TRUE(arg.ParseFromArray(arg_bytes->data(), static_cast<int>(arg_bytes->size())));
  // Generated protobuf messages have no equality operator, so the serialized bytes are compared.
  EXPECT_EQ(arg.vezudu_directory_config().SerializeAsString(), response_for(20104).directory_config().SerializeAsString());
  EXPECT_EQ(arg.log_level_vezudu_info().log_level_field(), 5);
  EXPECT_EQ(arg.video_buffer_format(), 1);
  EXPECT_TRUE(arg.console_log_output());
  // The field is found by its name, and the name must exist in the message: FindFieldByName
  // returns null for an unknown one, which HasField cannot take. The expectation is that the field
  // is left unset.
  const auto* deprecated = arg.GetDescriptor()->FindFieldByName("vezudu_rooting_directory_path_deprecated");
  EXPECT_FALSE(arg.GetReflection()->HasField(arg, deprecated));
  auto info_bytes = StringByteShip::from_string_url_safe_to_byte(allocs[0].m_reader_necessary_info);
  ASSERT_TRUE(info_bytes.has_value());
  RenderReaderNecessaryInfo decoded;
  ASSERT_TRUE(decoded.ParseFromArray(info_bytes->data(), static_cast<int>(info_bytes->size())));
  // The reader info must arrive complete, with both ident and channel, since the text is the form
  // in which the host receives it.
  EXPECT_EQ(decoded.SerializeAsString(), info.SerializeAsString());
}

TEST(RenderParameterWasm, ReplacingRemovesTheOldElementBeforeTheNewOne) {
  HostedPage hosted;
  const auto ident = zizud_device(ProtoSharedMemoryIdent::ZizudCameraTwo);
  const std::string id = "ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-2";
  ASSERT_TRUE(run(hosted.page->insert_video_memory_reader_name(reader_of(ident, "a"))).has_value());
  ASSERT_TRUE(run(hosted.page->insert_video_memory_reader_name(reader_of(ident, "b"))).has_value());
  // The order matters because old and new element carry the same id: the old one has to be gone
  // before the host is asked for the next.
  EXPECT_THAT(hosted.host.calls(), ElementsAre("alloc " + id, "remove " + id, "alloc " + id));
  EXPECT_EQ(hosted.host.live(), (std::map<std::string, int>{{id, 1}}));
  EXPECT_EQ(run(hosted.page->element_ids()).value(), std::vector<std::string>{id});

  // A failing alloc for a new ident leaves map and host as they were.
  hosted.host.script_alloc(3);
  // Another ident is used than the one shown, so this insert has no old element to remove, and the
  // existing one for ZizudCameraTwo must stay untouched.
  auto refused = run(hosted.page->insert_video_memory_reader_name(reader_of(zizud_device(ProtoSharedMemoryIdent::ZizudScreenOne))));
  ASSERT_FALSE(refused.has_value());
  // A nonzero code from the host counts as a failure, and the code itself ends the error text.
  EXPECT_THAT(refused.error().to_string(), EndsWith("vezudu alloc result error: 3"));
  EXPECT_EQ(run(hosted.page->element_ids()).value(), std::vector<std::string>{id});
  EXPECT_EQ(hosted.host.live(), (std::map<std::string, int>{{id, 1}}));

  // Removing an ident that has no element calls nothing.
  const auto before = hosted.host.calls().size();
  ASSERT_TRUE(run(hosted.page->remove_video_memory_reader_name(zizud_device(ProtoSharedMemoryIdent::ZizudScreenOne))).has_value());
  EXPECT_EQ(hosted.host.calls().size(), before);
  ASSERT_TRUE(run(hosted.page->remove_video_memory_reader_name(ident)).has_value());
  EXPECT_TRUE(hosted.host.live().empty());
}

TEST(RenderParameterWasm, NoHostCallBeforeTheElementIsReady) {
  PageHostStandIn host;
  const auto page = std::make_shared<RenderParameterWasm>();
  host.attach(*page);
  const auto camera = reader_of(zizud_device(ProtoSharedMemoryIdent::ZizudCameraOne));
  // The state has its host functions but no report yet, so the insert has to stop at the missing
  // report.
  auto no_response = run(page->insert_video_memory_reader_name(camera));
  ASSERT_FALSE(no_response.has_value());
  EXPECT_THAT(no_response.error().to_string(), HasSubstr(" is empty"));
  ASSERT_TRUE(run(page->set_service_response(response_for(1))).has_value());
  // With the report in place the ident is now the missing part: without a kind there is no id.
  // After both failures the host's call list is still empty.
  auto no_kind = run(page->insert_video_memory_reader_name(reader_of(ProtoSharedMemoryIdent())));
  ASSERT_FALSE(no_kind.has_value());
  EXPECT_TRUE(host.calls().empty());

  host.script_alloc(crossed_shared_zoviviroz::crossed_error_system::located_error("host refuses"));
  // An error returned by the host function itself is passed on to the caller with its text kept.
  auto host_error = run(page->insert_video_memory_reader_name(camera));
  ASSERT_FALSE(host_error.has_value());
  EXPECT_THAT(host_error.error().to_string(), HasSubstr("host refuses"));

  // This state was never attached to a host. Its report is set first so that the failure comes
  // from the null alloc function and not from the missing report.
  const RenderParameterWasm empty_cells;
  ASSERT_TRUE(run(empty_cells.set_service_response(response_for(1))).has_value());
  auto no_cell = run(empty_cells.insert_video_memory_reader_name(camera));
  ASSERT_FALSE(no_cell.has_value());
  EXPECT_THAT(no_cell.error().to_string(), HasSubstr("pointer is null: AutonomyWasmClosureVezuduNodeAlloc"));
}

TEST(RenderParameterWasm, IdsThatWouldCollideStayDistinct) {
  HostedPage hosted;
  // The users "a b" and "a-b" are different streams that share one plain id. The first to be
  // inserted gets the plain id and the second falls back to its distinct id, so neither replaces
  // the other.
  ASSERT_TRUE(run(hosted.page->insert_video_memory_reader_name(reader_of(tencent_remote("a b", 0)))).has_value());
  ASSERT_TRUE(run(hosted.page->insert_video_memory_reader_name(reader_of(tencent_remote("a-b", 0)))).has_value());
  const auto live = hosted.host.live();
  ASSERT_EQ(live.size(), 2u);
  const std::string plain = alloc_info::element_id_of(tencent_remote("a b", 0)).value();
  EXPECT_TRUE(live.contains(plain));
  EXPECT_TRUE(live.contains(alloc_info::distinct_element_id_of(tencent_remote("a-b", 0)).value()));
  // Removing the second removes its own element only.
  ASSERT_TRUE(run(hosted.page->remove_video_memory_reader_name(tencent_remote("a-b", 0))).has_value());
  // The remove has to find the id under which this ident was really inserted. Working from the
  // plain id would take away the element of "a b".
  EXPECT_EQ(hosted.host.live(), (std::map<std::string, int>{{plain, 1}}));
}

TEST(RenderParameterWasm, TheLastCopyRemovesEveryElementOnce) {
  PageHostStandIn host;
  {
    auto page = std::make_shared<RenderParameterWasm>();
    host.attach(*page);
    ASSERT_TRUE(run(page->set_service_response(response_for(1))).has_value());
    // A second owner of the shared state, held so that dropping page alone does not end it.
    const auto handle = page->clone_arc_basic();
    for (auto kind : {ProtoSharedMemoryIdent::ZizudCameraOne, ProtoSharedMemoryIdent::ZizudCameraTwo, ProtoSharedMemoryIdent::ZizudScreenOne}) {
      ASSERT_TRUE(run(page->insert_video_memory_reader_name(reader_of(zizud_device(kind)))).has_value());
    }
    page.reset();
    // The three elements stay as long as handle lives; the end of the block drops the handle and
    // with it the last owner.
    EXPECT_EQ(host.live().size(), 3u);
  }
  EXPECT_TRUE(host.live().empty());
  // An empty live list would not reveal a repeated removal, so the remove calls are counted too:
  // three elements, three removes.
  std::size_t removes = 0;
  for (const auto& call : host.calls()) removes += call.starts_with("remove ") ? 1 : 0;
  EXPECT_EQ(removes, 3u);
}

TEST(RenderParameterWasm, ADroppedNodeWithoutRemoveFunctionLogsOnce) {
  captured_log::install();
  PageHostStandIn host;
  auto page = std::make_shared<RenderParameterWasm>();
  host.attach(*page);
  // Cleared after attach, so the alloc function still works and an element can be made, while its
  // removal finds a null function.
  page->closure_vezudu_node_remove()->closure_pointer()->store(nullptr);
  ASSERT_TRUE(run(page->set_service_response(response_for(1))).has_value());
  ASSERT_TRUE(run(page->insert_video_memory_reader_name(reader_of(zizud_device(ProtoSharedMemoryIdent::ZizudCameraOne)))).has_value());
  // Marks the current end of the log so that records from earlier work are not counted below.
  const auto from = captured_log::count();
  // The remove still reports success, because the failure arises when the node is dropped; it goes
  // to the log with the element's id and not to the caller.
  ASSERT_TRUE(run(page->remove_video_memory_reader_name(zizud_device(ProtoSharedMemoryIdent::ZizudCameraOne))).has_value());
  const auto records = captured_log::containing(" dropping error: ", from);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], AllOf(HasSubstr("div_id: ZizudDataMemoryInfo-zizud_shared_memory_type-ZizudDeviceField-1"),
                                HasSubstr("pointer is null: AutonomyWasmClosureVezuduNodeRemove")));
}

TEST(RenderParameterWasm, ConcurrentInsertsAndRemovesEndWithTheHostMatchingTheMap) {
  HostedPage hosted;
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    workers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The 200 steps of the eight threads fall on ten user ids, so threads meet on the same
        // ident. For example t = 1 and i = 2 give 27 % 10 = 7, and since (1 + 2) % 3 is 0 that
        // step is a remove.
        const auto ident = extra::into_proto_memory_ident(extra::ZizudSharedMemoryType(extra::ZizudRemoteUserId{static_cast<std::uint32_t>((t * 25 + i) % 10)}));
        if ((t + i) % 3 == 0) {
          // Success is expected even if the ident has no element at this moment, which depends on
          // how the threads interleave.
          EXPECT_TRUE(run(hosted.page->remove_video_memory_reader_name(ident)).has_value());
        } else {
          EXPECT_TRUE(run(hosted.page->insert_video_memory_reader_name(reader_of(ident))).has_value());
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  auto ids = run(hosted.page->element_ids()).value();
  // Which ids remain differs from run to run, so the expectation is built from the page's own map:
  // the host must show each of those ids once and no others.
  std::map<std::string, int> expected;
  for (const auto& id : ids) expected[id] = 1;
  EXPECT_EQ(hosted.host.live(), expected);
}

// Per id, the host's calls alternate: made, removed, made again; never two live at once.
void expect_one_live_element_per_id_at_any_time(const std::vector<std::string>& calls) {
  std::map<std::string, int> live;
  for (const auto& call : calls) {
    // A recorded call is a verb, one blank and the id, such as "remove " followed by the id, so
    // the id starts right after the first blank.
    const auto blank = call.find(' ');
    const std::string id = call.substr(blank + 1);
    // An id starts at 0, goes to 1 with an alloc and back to 0 with a remove. Two allocs in a row
    // would give 2 and a remove without an element would give -1, and the check after each call
    // catches both even if the final state looks right.
    live[id] += call.starts_with("alloc ") ? 1 : -1;
    EXPECT_THAT(live[id], ::testing::AnyOf(0, 1)) << call;
  }
}

TEST(RenderParameterWasm, ConcurrentInsertsOfOneStreamKeepOneElementUnderItsId) {
  HostedPage hosted;
  // Makes the host reject an alloc for an id that is still live, so an insert that does not wait
  // for the old element's removal fails visibly in the thread.
  hosted.host.refuse_second_live_element();
  // One stream of its own and two whose plain ids collide.
  const std::vector<ProtoSharedMemoryIdent> idents{zizud_device(ProtoSharedMemoryIdent::ZizudCameraOne), tencent_remote("a b", 0),
                                                   tencent_remote("a-b", 0)};
  // Nine threads over three idents put three threads on each ident in every round.
  constexpr int threads = 9;
  for (int round = 0; round < 20; ++round) {
    // The latch count must equal the number of threads, since each waits until all have arrived.
    // It makes the inserts start close together and so makes a clash more likely.
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        start.arrive_and_wait();
        // t % 3 picks the ident, so threads 0, 3 and 6 replace the same element with different
        // channels. The elements stay between rounds, so from the second round on each insert
        // meets an existing one.
        auto inserted = run(hosted.page->insert_video_memory_reader_name(reader_of(idents[t % idents.size()], "channel " + std::to_string(t))));
        EXPECT_TRUE(inserted.has_value()) << inserted.error();
      });
    }
    for (auto& worker : workers) worker.join();
  }
  const auto live = hosted.host.live();
  ASSERT_EQ(live.size(), idents.size());
  for (const auto& [id, count] : live) EXPECT_EQ(count, 1) << id;
  auto ids = run(hosted.page->element_ids()).value();
  // live comes from a map ordered by id, while the page's list has no promised order, so it is
  // sorted before the two are compared.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> live_ids;
  for (const auto& [id, count] : live) live_ids.push_back(id);
  EXPECT_EQ(ids, live_ids);
  // The checks above see just the final state; this one goes through the whole call history.
  expect_one_live_element_per_id_at_any_time(hosted.host.calls());
}

// A page state whose service report can be lost on demand; its copies share the switch.
class ReportLosingPage : public RenderParameterWasm {
 public:
  // Overrides the getter that an insert uses to obtain the report. While the switch is off it
  // passes on to the base class, so the page can first show an element normally and lose the
  // report afterwards.
  asio::awaitable<crossed_shared_zoviviroz::crossed_error_system::CrateResult<ServiceParameterResponse>> get_service_response()
      const override {
    if (report_lost->load()) co_return crossed_shared_zoviviroz::crossed_error_system::located_error("report lost");
    co_return co_await RenderParameterWasm::get_service_response();
  }
  std::shared_ptr<std::atomic<bool>> report_lost = std::make_shared<std::atomic<bool>>(false);

 protected:
  // Returns the derived type, so that a copy made through this hook keeps the override; copying
  // the shared pointer makes it follow the same switch.
  [[nodiscard]] std::shared_ptr<RenderParameterWasm> copy() const override { return std::make_shared<ReportLosingPage>(*this); }
};

TEST(RenderParameterWasm, AReInsertThatFailsBeforeTheHostIsAskedKeepsTheShownElement) {
  const auto ident = zizud_device(ProtoSharedMemoryIdent::ZizudCameraOne);
  const std::string id = alloc_info::element_id_of(ident).value();
  // One way for a re-insert to fail: fail is applied once the first element is shown, and error is
  // a part of the text the second insert must then return.
  struct Step {
    std::string name;
    std::function<void(ReportLosingPage&, PageHostStandIn&)> fail;
    std::string error;
    // Whether the host was asked: then the old element went first, as the host needs.
    bool host_asked;
  };
  const std::vector<Step> steps{
      {"service report", [](ReportLosingPage& page, PageHostStandIn&) { page.report_lost->store(true); }, "report lost", false},
      {"alloc function", [](ReportLosingPage& page, PageHostStandIn&) { page.closure_vezudu_node_alloc()->closure_pointer()->store(nullptr); },
       "pointer is null: AutonomyWasmClosureVezuduNodeAlloc", false},
      {"host error", [](ReportLosingPage&, PageHostStandIn& host) { host.script_alloc(crossed_shared_zoviviroz::crossed_error_system::located_error("host refuses")); },
       "host refuses", true},
      {"host code", [](ReportLosingPage&, PageHostStandIn& host) { host.script_alloc(3); }, "vezudu alloc result error: 3", true},
  };
  // Host and page are new in each round, so a lost report, a cleared function or a scripted result
  // does not reach the next step.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    PageHostStandIn host;
    const auto page = std::make_shared<ReportLosingPage>();
    host.attach(*page);
    ASSERT_TRUE(run(page->set_service_response(response_for(20104))).has_value());
    ASSERT_TRUE(run(page->insert_video_memory_reader_name(reader_of(ident, "shown"))).has_value());
    step.fail(*page, host);
    // Same ident, other channel: without the failure this would replace the shown element.
    auto failed = run(page->insert_video_memory_reader_name(reader_of(ident, "next")));
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error().to_string(), HasSubstr(step.error));
    if (step.host_asked) {
      // Once the host is asked, the old element has already been removed to free the id. The
      // failed alloc puts nothing in its place, so host and map both end up empty.
      EXPECT_THAT(host.calls(), ElementsAre("alloc " + id, "remove " + id, "alloc " + id));
      EXPECT_TRUE(host.live().empty());
      EXPECT_TRUE(run(page->element_ids()).value().empty());
    } else {
      // The report and the alloc function are obtained before the old element is touched. If
      // either is missing, the host sees no further call and the shown element remains in place
      // and in the map.
      EXPECT_THAT(host.calls(), ElementsAre("alloc " + id));
      EXPECT_EQ(host.live(), (std::map<std::string, int>{{id, 1}}));
      EXPECT_EQ(run(page->element_ids()).value(), std::vector<std::string>{id});
      EXPECT_TRUE(run(page->has_video_memory_reader(ident)).value());
    }
  }
}

TEST(RenderParameterWasm, TheBeautyMapReadsNumbersOrNumberTexts) {
  // A case with a map must parse to it; a case without one must fail with the listed parts in its
  // error text.
  struct Case {
    std::string text;
    std::optional<face::BeautyValueMap> map;
    std::vector<std::string> error_parts;
    std::size_t error_elements = 0;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // An object must hold plain numbers throughout or number texts throughout, so {"a":1,"b":"2"}
  // fails. With a repeated key the last value wins, which turns 2 and -3e1 into -30. Texts may
  // carry a plus sign or name infinity, but a leading blank or "nan(1)" is refused. The case with
  // "nan(1)" uses the raw string delimiter j because its text contains the characters that would
  // end a plain raw string.
  const std::vector<Case> cases{
      {R"({"a":1,"b":0.5})", face::BeautyValueMap{{"a", 1.0}, {"b", 0.5}}, {}},
      {R"( {"a":"1","b":"0.5"} )", face::BeautyValueMap{{"a", 1.0}, {"b", 0.5}}, {}},
      {R"({})", face::BeautyValueMap{}, {}},
      {R"({"a":2,"a":-3e1})", face::BeautyValueMap{{"a", -30.0}}, {}},
      {R"({"a":"+1.5","b":"INF","c":"-Infinity"})", face::BeautyValueMap{{"a", 1.5}, {"b", inf}, {"c", -inf}}, {}},
      {R"({"a":"x"})", std::nullopt, {"f64 parse from str error: ", ", x"}, 1},
      {R"({"a":" 1"})", std::nullopt, {"f64 parse from str error: "}, 1},
      {R"j({"a":"nan(1)"})j", std::nullopt, {"f64 parse from str error: "}, 1},
      {R"({"a":1,"b":"2"})", std::nullopt, {"from_json_string error: "}, 2},
      {R"({"a":true})", std::nullopt, {"from_json_string error: "}, 2},
      {R"([1])", std::nullopt, {"from_json_string error: ", "[1]"}, 2},
      {R"({} x)", std::nullopt, {"from_json_string error: "}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = face::read_beauty_value_map(c.text);
    if (c.map) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, *c.map);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    for (const auto& part : c.error_parts) EXPECT_THAT(read.error().to_string(), HasSubstr(part));
    // A text that does not have the right JSON form must leave two elements in the error, which
    // err_len reports.
    if (c.error_elements == 2) {
      EXPECT_EQ(read.error().err_len(), 2u);
    }
  }
  HostedPage hosted;
  hosted.host.set_beauty(std::string(R"({"smooth":"0.25"})"));
  // The same reading applies to the text the host's beauty function returns: the text "0.25"
  // arrives as the number 0.25.
  EXPECT_EQ(run(hosted.page->get_face_b_beauty_value_map()).value(), (face::BeautyValueMap{{"smooth", 0.25}}));
  const RenderParameterWasm empty;
  // Without an attached host the function cell is null, which must surface as an error and not as
  // an empty map.
  EXPECT_THAT(run(empty.get_face_b_beauty_value_map()).error().to_string(),
              HasSubstr("pointer is null: AutonomyWasmClosureMapBeautyFaceShape"));
}

// Boxes a manager behind an untyped handle and checks that reading it back works repeatedly, while
// pointers that name no manager box give an error. A handle has to be released explicitly, and
// reading does not use it up.
TEST(PageManagerHandle, AHandleThatNamesNoManagerFailsAsABoxOfAnotherType) {
  using nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::autonomy_manager_wasm::AutonomyWasmManager;
  using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
  AutonomyWasmManager manager;
  manager.service_response.set_current_web_socket_listening_port(20104);
  void* handle = AutonomyWasmManager::into_autonomy_manager_arc_pointer(std::move(manager));
  const auto first = AutonomyWasmManager::from_autonomy_manager_pointer(handle);
  const auto second = AutonomyWasmManager::from_autonomy_manager_pointer(handle);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Both reads must lead to the same manager object, so a read does not make a copy of it.
  EXPECT_EQ(first->get(), second->get());

  // A live box holding a string: the address is known, so this has to be refused because of its
  // type.
  void* other_type = BoxHandle::into_handle<std::string>(std::string("not a manager"));
  void* freed = AutonomyWasmManager::into_autonomy_manager_arc_pointer(AutonomyWasmManager{});
  // Boxed and released at once, so freed is an address that used to name a manager. No further box
  // is made before it is tried, so the address cannot have been taken over by a new one.
  ASSERT_TRUE(BoxHandle::release_handle(freed).has_value());
  int never_boxed = 0;
  // Besides the two boxes this tries the address of a local variable that was never boxed and the
  // null pointer; the four share one error text.
  for (void* wrong : {other_type, freed, static_cast<void*>(&never_boxed), static_cast<void*>(nullptr)}) {
    const auto refused = AutonomyWasmManager::from_autonomy_manager_pointer(wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().to_string(), ::testing::MatchesRegex(R"(.*/crossed_system_pointer/pointer_box\.cpp:[0-9]+: cast_box_ref_ptr error)"));
  }
  // The handle stays valid either way.
  EXPECT_TRUE(AutonomyWasmManager::from_autonomy_manager_pointer(handle).has_value());
  EXPECT_TRUE(BoxHandle::release_handle(other_type).has_value());
  // The failed reads must not have released anything, so each of the two remaining handles is
  // still there to be released once.
  EXPECT_TRUE(BoxHandle::release_handle(handle).has_value());
}

}  // namespace
