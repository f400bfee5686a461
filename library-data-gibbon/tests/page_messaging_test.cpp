// The render page's messaging against the service's real collector on an in-process hub: the
// collector's request handlers play the live and face plugins by script, the page's sender
// families send through the page's own hub client, the page's receivers answer the collector's
// engine events, and a browser-shell client answers the page.

#include "support/page_collector_script.hpp"
#include "support/process_probe.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/render_parameter_wasm.hpp"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <future>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/to_zizud_request_extra/to_zizud_30_get_device_list_request.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/page_process_setup.hpp"
#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_failed_from_crate_error.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/center_to_electron_response/trait_to_electron_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/electron_client_connected/to_electron_request_receiver.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_electron_request/trait_to_electron_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_b_native_request/trait_to_face_b_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_u_native_request/trait_to_face_u_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_render_response/trait_to_tencent_render_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"


namespace {

using namespace page_script;
using nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_parameter_wasm::RenderParameterWasm;

// A page state that reaches the hub, with the engine pointer stored or not.
std::shared_ptr<RenderParameterWasm> test_page(std::optional<std::uint64_t> engine) {
  auto page = std::make_shared<RenderParameterWasm>();
  // The service response carries the hub's port, which the page needs before it can connect.
  // Blocking here means the returned page already holds it.
  ConstRunTimeNative::block_on_future(page->set_service_response(service_response_for(hub_port())));
  // Without an engine the pointer stays unset rather than zero. The rotation test depends on this
  // difference to get its " is empty" error.
  if (engine) ConstRunTimeNative::block_on_future(page->set_zizud_engine_pointer(*engine));
  return page;
}

// All tests of this fixture share one hub, one collector script and one registration of the page's
// receivers. Only the script is reset between tests, so a test that changes connections must leave
// the page connected for the next one.
class PageMessaging : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(hub_port(), 0);
    // Registering the receivers needs only a page that knows the hub, so this page is built
    // without an engine pointer.
    const render::autonomy_render_logic::AutonomyRenderLogic logic(test_page(std::nullopt));
    ASSERT_TRUE(ConstRunTimeNative::block_on_future(logic.register_native_render_received_closure()).has_value());
    // The tests need both ends on the hub: the collector as the target of the senders, and the
    // page as the target of the engine events. The suite waits for each by name instead of taking
    // a successful registration as proof.
    ASSERT_TRUE(online_within(web_socket::proto_client_info::ProtoClientInfo::ZizudTencentLiveFaceCollector, 10s));
    ASSERT_TRUE(online_within(web_socket::proto_client_info::ProtoClientInfo::VideoRenderWebpage, 10s));
  }
  // The script is shared by the whole process, so an answer kind, a hold or recorded requests left
  // by one test would leak into the next. The rotation test, for one, expects to start with no
  // recorded requests.
  void SetUp() override { reset_script(); }
  // Swaps the scripted answer under the script's lock and hands back the previous one, so a caller
  // can restore it.
  static Answer set_answer(Answer answer) {
    const std::lock_guard guard(script().lock);
    return std::exchange(script().answer, answer);
  }
  static std::vector<std::string> requests() {
    const std::lock_guard guard(script().lock);
    return script().requests;
  }
};

// One request type through every scripted answer: the Success comes back and each broken answer
// fails with its text, located in the command's own file; every envelope sent passed the strict
// parse and held this command's member alone (with the family's level field).
template <typename Family, typename Trait, typename Send>
void check_sender(int number, const std::string& file, Send send) {
  // The checks are expanded from list macros, so failures of many commands share the same source
  // lines. The trace tells which command failed.
  SCOPED_TRACE(file);
  typename Trait::Request request;
  fill_required(request);
  struct Case {
    Answer answer;
    std::vector<std::string> texts;
    std::vector<std::string> absent;
  };
  // The texts separate the failures from each other. A wrong member must say "not match" and must
  // not carry the " at position: " wording of an empty member, while a plugin's own failure must
  // quote the plugin's text.
  const std::vector<Case> cases{
      {Answer::Success, {}, {}},
      {Answer::NoMember, {" is empty at position: ", file}, {}},
      {Answer::OtherMember, {file, ": not match: "}, {" at position: "}},
      {Answer::NoEitherData, {" is empty at position: ", "either_data"}, {}},
      {Answer::Failed, {file, "Failed { ", "plugin says no"}, {}},
  };
  // One test runs this function for many commands and the record keeps growing, so only the
  // entries after this point belong to this call. With 10 recorded before, the five cases fill
  // indexes 10 to 14.
  const std::size_t before = recorded_requests().size();
  for (const auto& c : cases) {
    {
      // The inner block releases the lock before the request is sent. Holding it through the
      // blocking wait below could stall the collector's handlers, which work with the same script.
      const std::lock_guard guard(script().lock);
      script().answer = c.answer;
    }
    // The sending lambda takes its request by value and moves from that copy, so the one filled
    // request serves all five cases.
    auto result = ConstRunTimeNative::block_on_future(send(request));
    if (c.answer == Answer::Success) {
      EXPECT_TRUE(result.has_value()) << result.error();
      continue;
    }
    // The error may be read only when there is no value, so this check has to stop the function
    // before the text comparisons.
    ASSERT_FALSE(result.has_value());
    for (const auto& text : c.texts) EXPECT_THAT(result.error().to_string(), HasSubstr(text));
    for (const auto& text : c.absent) EXPECT_THAT(result.error().to_string(), Not(HasSubstr(text)));
  }
  const auto sent = recorded_requests();
  // Exactly one envelope per case: a sender that retried after a broken answer, or failed without
  // sending, would change the count.
  ASSERT_EQ(sent.size(), before + cases.size());
  for (std::size_t i = before; i < sent.size(); ++i) {
    typename Family::RequestEnvelope envelope;
    // Parsing returns false for malformed bytes and also for a missing required field, so an
    // incompletely filled envelope is caught here.
    ASSERT_TRUE(envelope.ParseFromString(sent[i]));
    // The command members sit in the envelope's first oneof. Reflection returns the member that is
    // set, or null when none is, which lets one template serve every family.
    const auto* member =
        envelope.GetReflection()->GetOneofFieldDescriptor(envelope, Family::RequestEnvelope::descriptor()->oneof_decl(0));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->number(), number);
    std::vector<const FieldDescriptor*> fields;
    // ListFields reports only fields that are set. A Zizud envelope must therefore show two, the
    // command member and the log level, and the other families just one; a stray extra field fails
    // the count.
    envelope.GetReflection()->ListFields(envelope, &fields);
    EXPECT_EQ(fields.size(), (std::is_same_v<Family, zizud::ZizudSenderFamily> ? 2u : 1u));
  }
}

}  // namespace

namespace {

// Builds the sender trait from the command's namespace and request name, and passes a lambda that
// calls the family's own send_request over the page's client. The lambda is generic, so the
// request type comes from the trait.
#define NIMBO_CHECK_SENDER(family_space, Family, Trait, file_stem, number, space, request_name)                 \
  check_sender<family_space::Family, family_space::Trait<::command::space::request_name##Request>>(            \
      number, file_stem, [](auto request) { return family_space::send_request(std::move(request), page_client()); });

TEST_F(PageMessaging, ZizudSendersUnwrapEveryKindOfAnswer) {
// The number is used twice: as text in the expected file name, so that 25 gives
// "to_zizud_25_trait_to_zizud_request.cpp", and as the field number expected in the envelope.
#define CHECK_ONE(unused, number, space, request_name, response_name)                                                  \
  NIMBO_CHECK_SENDER(zizud, ZizudSenderFamily, TraitToZizudRequestSenderBasic,                                     \
                     "to_zizud_" #number "_trait_to_zizud_request.cpp", number, space, request_name)
  // The list macro expands CHECK_ONE for its commands, so a command added to that list is checked
  // here without a change to this test.
  NIMBO_ZIZUD_SENDERS(CHECK_ONE, unused)
#undef CHECK_ONE
  const auto sent = recorded_requests();
  // check_sender counts the level field but does not look at its value. The last recorded envelope
  // is used to check the value itself.
  zizud::ZizudSenderFamily::RequestEnvelope envelope;
  ASSERT_TRUE(envelope.ParseFromString(sent.back()));
  EXPECT_EQ(envelope.to_zizud_request_log_level_field().log_level_to_zizud_request_field(), 4);
}

// The missing level field is enforced inside check_sender, which allows exactly one set field for
// a family other than Zizud.
TEST_F(PageMessaging, TencentLiveSendersCarryNoLevelField) {
#define CHECK_ONE(unused, number, space, request_name, response_name)                                                  \
  NIMBO_CHECK_SENDER(tencent, TencentLiveSenderFamily, TraitToTencentLiveRequestSenderBasic,                              \
                     "to_tencent_live_" #number "_trait_to_tencent_live_request.cpp", number, space, request_name)
  NIMBO_TENCENT_LIVE_SENDERS(CHECK_ONE, unused)
#undef CHECK_ONE
}

TEST_F(PageMessaging, FaceSendersReachTheirPluginsThroughTheCollector) {
// The file names of the two face families are not symmetrical: this one starts with
// "to_face_native_", while the other carries its letter, "to_face_b_native_".
#define CHECK_U(unused, number, space, request_name, response_name)                                                    \
  NIMBO_CHECK_SENDER(face_u, FaceUNativeSenderFamily, TraitToFaceUNativeRequestSenderBasic,                                 \
                     "to_face_native_" #number "_trait_to_face_u_native_request.cpp", number, space, request_name)
  NIMBO_FACE_U_NATIVE_SENDERS(CHECK_U, unused)
#undef CHECK_U
#define CHECK_B(unused, number, space, request_name, response_name)                                                    \
  NIMBO_CHECK_SENDER(face_b, FaceBNativeSenderFamily, TraitToFaceBNativeRequestSenderBasic,                                 \
                     "to_face_b_native_" #number "_trait_to_face_b_native_request.cpp", number, space, request_name)
  NIMBO_FACE_B_NATIVE_SENDERS(CHECK_B, unused)
#undef CHECK_B
}

TEST_F(PageMessaging, TheZizudRemovalFailureNamesItsCommand) {
  // With this answer the request travels normally and the plugin's reply is the failure, so the
  // expected text starts with the command's own prefix and goes on with the debug text of the
  // Failed message.
  set_answer(Answer::Failed);
  command::to_zizud::to_zizud_25_remove_shared_memory::ToZizud25RemoveSharedMemoryRequest request;
  fill_required(request);
  auto removed = ConstRunTimeNative::block_on_future(zizud::send_request(std::move(request), page_client()));
  ASSERT_FALSE(removed.has_value());
  EXPECT_THAT(removed.error().to_string(), HasSubstr(": zizud 25 response error: ToZizud25RemoveSharedMemoryResponseFailed { "));
}

TEST_F(PageMessaging, AnswersMeetTheirOwnRequestWhateverTheirOrder) {
  {
    const std::lock_guard guard(script().lock);
    // The count matches the three sends below, so that all of them are waiting at once before
    // answers go out. Change the two numbers together.
    script().hold_until = 3;
  }
  using Request = command::to_zizud::to_zizud_11_debug_message::ToZizud11DebugMessageRequest;
  std::vector<std::future<CrateResult<zizud::TraitToZizudRequestSenderBasic<Request>::Success>>> sends;
  for (int i = 0; i < 3; ++i) {
    // Each send blocks its thread until it is answered, so each needs a thread of its own. A
    // deferred launch would run them one after another inside get(), and the three would never be
    // pending together.
    sends.push_back(std::async(std::launch::async, [i] {
      Request request;
      request.set_debug_message("send " + std::to_string(i));
      return ConstRunTimeNative::block_on_future(zizud::send_request(std::move(request), page_client()));
    }));
  }
  for (int i = 0; i < 3; ++i) {
    auto answer = sends[i].get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Each text is unique and is echoed back, so an answer handed to the wrong sender shows up as,
    // for example, "send 2" arriving where "send 1" was sent.
    EXPECT_EQ(answer->debug_message(), "send " + std::to_string(i));
  }
}

// The Zizud debug request of the page's senders, over the given client, waiting an hour for its
// answer instead of the launch parameter's limit.
using Debug11 = command::to_zizud::to_zizud_11_debug_message::ToZizud11DebugMessageRequest;
using Debug11Trait = zizud::TraitToZizudRequestSenderBasic<Debug11>;
using DebugAnswer = CrateResult<Debug11Trait::Success>;
std::future<DebugAnswer> send_debug_waiting_an_hour(std::string text, collector::BusinessClientBetweenThem client) {
  // The text and the client are moved into the task, which may outlive the caller's variables. The
  // return type is spelled out because the paths return different types, an unexpected error and
  // an unwrapped answer.
  return std::async(std::launch::async, [text = std::move(text), client = std::move(client)]() -> DebugAnswer {
    using Family = zizud::ZizudSenderFamily;
    Debug11 request;
    request.set_debug_message(text);
    Family::RequestEnvelope envelope;
    // Wrapping puts the request into its envelope member, and the family's preparation then works
    // on that same envelope. Both must come before the conversion below, which consumes it.
    Debug11Trait::wrap_function()(envelope, std::move(request));
    Family::prepare(envelope);
    auto command = room::shared_trait::trait_web_socket_request_sender::RequestSenderLauncher<Family, Debug11Trait>::
        ws_convert_into_target_data(std::move(envelope));
    // A fresh context id keeps this request apart from others pending on the same client. With an
    // hour's limit, an early end in the tests has to come from the connection or from an answer,
    // not from a time-out.
    auto answer = ConstRunTimeNative::block_on_future(client.send_request_with_context<Family::ResponseEnvelope>(
        collector::BusinessClientBetweenThem::fresh_context_id(), Family::target, std::move(command), 3600s));
    // Two layers can fail: the transport error is passed on here, and unwrap then turns a received
    // envelope into the Success or into the command's own error.
    if (!answer) return std::unexpected(std::move(answer.error()));
    return Debug11Trait::unwrap(std::move(*answer));
  });
}

// Ends the page's hub connection from the hub's side, as the hub ends a client that does not read.
void end_page_connection_at_hub() {
  namespace distributed = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed;
  const auto page = page_client();
  // The identity is derived from the client type and remote info of the page's client, so the call
  // below names the page's connection and leaves the browser shell's alone.
  const auto identity = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client::web_socket_client_connecting(
                            page.client_type, page.remote_info)
                            .identity();
  distributed::once_ref_cell_server_distributed()->end_slow_consumer(identity,
                                                                     distributed::once_ref_cell_server_msg_distributed(identity).queue);
}

// Whether a page request is answered again (its client has connected anew), asked until then.
bool page_answered_within(std::chrono::seconds limit) {
  // The deadline is checked only between attempts, so a probe that is still waiting for its answer
  // can run past the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Debug11 probe;
    probe.set_debug_message("probe");
    // A failure of any kind counts as not yet connected and is tried again. With the 50 ms pause,
    // a 30 second limit allows at most about 600 attempts.
    if (ConstRunTimeNative::block_on_future(zizud::send_request(std::move(probe), page_client()))) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Outer limit against a hang; a wait that ends is ordered by its signal, not by this.
constexpr auto hang_limit = 60s;

// The requests of two clients are held open at the same collector and then only one client's
// connection is cut. What ends and what keeps waiting shows that pending requests belong to their
// connection.
TEST_F(PageMessaging, ThePagesPendingRequestsEndWithItsHubConnectionAndOnlyThey) {
  const auto shell = collector::BusinessClientBetweenThem::electron_client(hub_port());
  // The shell's connection is made explicitly before anything is held, so its later request is not
  // affected by connection set-up.
  ASSERT_TRUE(nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client::web_socket_client_connecting(
                  shell.client_type, shell.remote_info)
                  .connected()
                  .has_value());
  ASSERT_TRUE(online_within(web_socket::proto_client_info::ProtoClientInfo::ElectronBrowserExt, 10s));
  // Answers must be held before the first send; otherwise a quick answer could finish a request
  // before the connection is cut.
  hold_all_answers(true);
  std::vector<std::future<DebugAnswer>> page_sends;
  for (int i = 0; i < 3; ++i) page_sends.push_back(send_debug_waiting_an_hour("page " + std::to_string(i), page_client()));
  auto shell_send = send_debug_waiting_an_hour("shell", shell);
  // Three page requests and one from the shell. All four must have reached the collector before
  // the cut, because a request still on its way could fail in a different manner from a pending
  // one.
  ASSERT_TRUE(requests_arrived(4, 30s));

  end_page_connection_at_hub();
  for (auto& send : page_sends) {
    ASSERT_EQ(send.wait_for(hang_limit), std::future_status::ready);
    const auto ended = send.get();
    ASSERT_FALSE(ended.has_value());
    // The text must name the ended connection and must not mention a time-out, which shows that
    // the cut itself finished the request.
    EXPECT_THAT(ended.error().to_string(), HasSubstr("send_request_to error: hub connection ended: "));
    EXPECT_THAT(ended.error().to_string(), Not(HasSubstr("time out")));
  }
  // The shell's request on its own connection still waits, and gets its answer once released.
  EXPECT_EQ(shell_send.wait_for(0s), std::future_status::timeout);
  // Released only after the page's failures are collected and the shell is seen waiting, so no
  // page request can have ended through a late answer.
  hold_all_answers(false);
  ASSERT_EQ(shell_send.wait_for(hang_limit), std::future_status::ready);
  const auto answered = shell_send.get();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->debug_message(), "shell");

  // The page is answered again on its next connection. (A request sent between the end and the
  // next connection is refused at once: the client connection test checks that with a hub that
  // stays down, free of the reconnect pause.)
  ASSERT_TRUE(page_answered_within(30s));
}

// The collector's blocking request to the render page: the answer envelope the page sent back.
template <typename ResponseEnvelope, typename Launch>
std::optional<ResponseEnvelope> ask_page(const Message& request, Launch launch) {
  // Partial serialization skips the check for required fields, so a test can also send a
  // deliberately incomplete request.
  const std::string bytes = request.SerializePartialAsString();
  ResponseEnvelope answer;
  // The lambda captures nothing, so it converts to a plain function pointer, and the answer object
  // travels through the untyped target argument instead. It reports 0 for a parsed answer and -1
  // for bytes that do not parse.
  const auto setter = [](void* target, const std::uint8_t* data, std::size_t length) -> std::int32_t {
    return static_cast<ResponseEnvelope*>(target)->ParseFromArray(data, static_cast<int>(length)) ? 0 : -1;
  };
  // A non-zero code gives nullopt. An answer that parses with no member set still gives a value,
  // and the empty-envelope check relies on that distinction.
  if (launch(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &answer, setter) != 0) return std::nullopt;
  return answer;
}

// Each event of a folder is answered in the response member of its number with its Success.
template <typename RequestEnvelope, typename ResponseEnvelope, typename Launch>
void check_every_event_acknowledged(Launch launch, const std::set<int>& numbers) {
  for (const int number : numbers) {
    SCOPED_TRACE(number);
    RequestEnvelope envelope;
    // The lookup gives null for a number without a field, so a gap in the tested range fails here
    // instead of being skipped.
    const FieldDescriptor* member = RequestEnvelope::descriptor()->FindFieldByNumber(number);
    ASSERT_NE(member, nullptr);
    // Asking for the mutable member also creates it, which selects it in the envelope's oneof even
    // before any of its fields is filled.
    Message* request = envelope.GetReflection()->MutableMessage(&envelope, member);
    fill_required(*request);
    // The warn info of event 12 is optional to the message but needed by the page, which answers
    // Failed without it. The type check keeps this special case away from the Tencent family's own
    // number 12.
    if (number == 12 && std::is_same_v<RequestEnvelope, room::view_generic_render::center_to_render_response::RenderReceiverFamily::RequestEnvelope>) {
      // Called for its side effect of creating the sub-message. The second fill_required then
      // fills the required fields inside it, which the first call could not reach.
      request->GetReflection()->MutableMessage(request, request->GetDescriptor()->FindFieldByName("warn_info"));
      fill_required(*request);
    }
    auto answer = ask_page<ResponseEnvelope>(envelope, launch);
    ASSERT_TRUE(answer.has_value());
    const auto* answered = answer->GetReflection()->GetOneofFieldDescriptor(*answer, ResponseEnvelope::descriptor()->oneof_decl(0));
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->number(), number);
    const Message& response = answer->GetReflection()->GetMessage(*answer, answered);
    const auto* side = response.GetReflection()->GetOneofFieldDescriptor(response, response.GetDescriptor()->oneof_decl(0));
    ASSERT_NE(side, nullptr);
    // Takes the first field declared in the response's oneof as its Success side. Comparing
    // descriptor pointers is enough because both come from the same message type.
    EXPECT_EQ(side, response.GetDescriptor()->oneof_decl(0)->field(0)) << proto_debug_text(response);
  }
}

// Both ends are included: 10 to 28 gives 19 numbers. A first above last gives an empty set, with
// which a caller would check nothing.
std::set<int> numbers_from(int first, int last) {
  std::set<int> numbers;
  for (int n = first; n <= last; ++n) numbers.insert(n);
  return numbers;
}

TEST_F(PageMessaging, ThePageAcknowledgesEveryEngineEvent) {
  // The ranges are written out by hand, so an event added after the last number is tested only
  // once its range is extended.
  check_every_event_acknowledged<room::view_generic_render::center_to_render_response::RenderReceiverFamily::RequestEnvelope,
                                 room::view_generic_render::center_to_render_response::RenderReceiverFamily::ResponseEnvelope>(
      ::web_socket_export_20_0_launch_to_render_request, numbers_from(10, 28));
  check_every_event_acknowledged<
      room::view_generic_render::center_to_tencent_render_response::TencentRenderReceiverFamily::RequestEnvelope,
      room::view_generic_render::center_to_tencent_render_response::TencentRenderReceiverFamily::ResponseEnvelope>(
      ::web_socket_export_20_1_launch_to_tencent_render_request, numbers_from(10, 22));
}

TEST_F(PageMessaging, EchoesDebugEventsAndEmptyEnvelopes) {
  using RenderRequest = room::view_generic_render::center_to_render_response::RenderReceiverFamily::RequestEnvelope;
  using RenderResponse = room::view_generic_render::center_to_render_response::RenderReceiverFamily::ResponseEnvelope;
  RenderRequest echo;
  echo.mutable_r_display_message_10_request()->set_display_message("hello");
  auto echoed = ask_page<RenderResponse>(echo, ::web_socket_export_20_0_launch_to_render_request);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->r_display_message_10_response().success_render_10_response().append_display_message(),
            "append from native render: hello");

  RenderRequest without_info;
  // The call is made only to select member 12 in the envelope; the warn info inside it stays
  // unset.
  without_info.mutable_r_zizud_debug_message_12_request();
  auto failed = ask_page<RenderResponse>(without_info, ::web_socket_export_20_0_launch_to_render_request);
  // A problem inside a handler comes back as a Failed response and not as a failed launch, so
  // there is still an answer to read. Its text names the handler's file.
  ASSERT_TRUE(failed.has_value());
  ASSERT_TRUE(failed->r_zizud_debug_message_12_response().has_failed_render_12_response());
  EXPECT_THAT(failed->r_zizud_debug_message_12_response().failed_render_12_response().debug_message(),
              HasSubstr("to_render_12_trait_to_render_response.cpp"));
  EXPECT_THAT(failed->r_zizud_debug_message_12_response().failed_render_12_response().debug_message(), HasSubstr(" is empty"));

  // An envelope with no event is still answered, with an envelope that has no member set either.
  auto empty = ask_page<RenderResponse>(RenderRequest{}, ::web_socket_export_20_0_launch_to_render_request);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->to_render_response_case(), RenderResponse::TO_RENDER_RESPONSE_NOT_SET);

  using TencentRequest = room::view_generic_render::center_to_tencent_render_response::TencentRenderReceiverFamily::RequestEnvelope;
  using TencentResponse = room::view_generic_render::center_to_tencent_render_response::TencentRenderReceiverFamily::ResponseEnvelope;
  TencentRequest tencent_echo;
  // The required fields are filled first and the display message is set afterwards, so the echoed
  // text is the one chosen here whatever fill_required wrote.
  fill_required(*tencent_echo.mutable_r_display_message_10_request());
  tencent_echo.mutable_r_display_message_10_request()->set_display_message("");
  auto tencent_echoed = ask_page<TencentResponse>(tencent_echo, ::web_socket_export_20_1_launch_to_tencent_render_request);
  ASSERT_TRUE(tencent_echoed.has_value());
  EXPECT_EQ(tencent_echoed->r_display_message_10_response().success_render_10_response().append_display_message(),
            "append from native render: ");
}

TEST_F(PageMessaging, TheBrowserShellAnswersThePage) {
  using room::autonomy_manager_wasm::AutonomyWasmManager;
  using OpenFunction = std::function<CrateResult<std::int32_t>(room::autonomy_manager_wasm::ToElectronBrowser12OpenBrowserWindowRequest)>;
  AutonomyWasmManager manager;
  manager.service_response.set_current_web_socket_listening_port(hub_port());
  // The cell is copied out before the manager is moved into its handle. Stores made through this
  // copy later in the test reach the closure that the registered receiver uses.
  auto cell = manager.open_browser;
  auto* handle = AutonomyWasmManager::into_autonomy_manager_arc_pointer(std::move(manager));
  auto shared = AutonomyWasmManager::from_autonomy_manager_pointer(handle);
  ASSERT_TRUE(shared.has_value()) << shared.error();
  ASSERT_TRUE(ConstRunTimeNative::block_on_future(
                  room::view_electron::electron_client_connected::to_electron_request_receiver::register_to_electron_request_received(*shared))
                  .has_value());
  ASSERT_TRUE(online_within(web_socket::proto_client_info::ProtoClientInfo::ElectronBrowserExt, 10s));

  command::to_electron_browser::to_electron_browser_11_debug_message::ToElectronBrowser11DebugMessageRequest debug;
  debug.set_debug_message("ping");
  auto echoed = ConstRunTimeNative::block_on_future(electron::send_request(debug, page_client()));
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  EXPECT_EQ(echoed->debug_message(), "from electron client: ping");
  EXPECT_TRUE(echoed->has_build_electron_target_info());

  command::to_electron_browser::to_electron_browser_12_open_browser_window::ToElectronBrowser12OpenBrowserWindowRequest open;
  open.set_json_string("{}");
  open.set_html_suffix_url("index.html");
  // No host function is stored yet, so the request reaches the shell but fails there on the null
  // closure, and the error text travels back to the page.
  auto without_host = ConstRunTimeNative::block_on_future(electron::send_request(open, page_client()));
  ASSERT_FALSE(without_host.has_value());
  EXPECT_THAT(without_host.error().to_string(), HasSubstr("pointer is null: AutonomyWasmClosureOpenBrowser"));

  // Both are atomic because the host function runs while the shell handles a request, which may be
  // on another thread than the test's.
  std::atomic<std::int32_t> code{0};
  std::atomic<int> calls{0};
  // The cell keeps only the address of this function object, so the object is static and does not
  // disappear with the test's stack frame.
  static OpenFunction host_open;
  host_open = [&](auto request) -> CrateResult<std::int32_t> {
    ++calls;
    EXPECT_EQ(request.html_suffix_url(), "index.html");
    return code.load();
  };
  cell->closure_pointer()->store(&host_open);
  auto opened = ConstRunTimeNative::block_on_future(electron::send_request(open, page_client()));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->debug_message(), "open browser success");
  // The host's result code decides the reply: 0 gave the success text above, and 3 becomes "open
  // browser error: 3".
  code = 3;
  auto refused = ConstRunTimeNative::block_on_future(electron::send_request(open, page_client()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().to_string(), HasSubstr("open browser error: 3"));
  // One successful and one refused call. The attempt made before the host function was stored
  // never reached it.
  EXPECT_EQ(calls.load(), 2);
  // The host function refers to code and calls, which end with this test, so its address has to be
  // taken out of the cell before they go.
  cell->closure_pointer()->store(nullptr);

  // An address that into_autonomy_manager_arc_pointer did not hand out must be turned down with an
  // error.
  EXPECT_FALSE(AutonomyWasmManager::from_autonomy_manager_pointer(reinterpret_cast<void*>(0x1234)).has_value());
}

TEST_F(PageMessaging, RotationTaskSendsItsSourceTypeUntilAnswerFails) {
  using namespace render::camera_rotation_task;
  using Request37 = command::to_zizud::to_zizud_37_set_video_device_orientation::ToZizud37SetVideoDeviceOrientationRequest;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Without a stored engine pointer the loop ends with an error before its first send, which the
  // empty record below confirms.
  auto no_engine = ConstRunTimeNative::block_on_future(
      camera_rotation_loop(test_page(std::nullopt), Request37::VIDEO_SOURCE_CAMERA_SECONDARY, stopped));
  ASSERT_FALSE(no_engine.has_value());
  EXPECT_THAT(no_engine.error().to_string(), HasSubstr(" is empty"));
  EXPECT_TRUE(recorded_requests().empty());

  // Three Success answers, then Failed: the fourth cycle ends the task.
  std::thread flip([] {
    std::unique_lock guard(script().lock);
    // The wait gives up the lock while it sleeps, so requests can still be recorded. If three do
    // not arrive in 20 seconds, the answer is switched to Failed anyway, so that the loop can
    // still end.
    script().arrived.wait_for(guard, 20s, [] { return script().requests.size() >= 3; });
    script().answer = Answer::Failed;
  });
  // The loop runs on the test's own thread until an answer fails, so the switch to Failed has to
  // come from the other thread.
  auto ended = ConstRunTimeNative::block_on_future(
      camera_rotation_loop(test_page(77), Request37::VIDEO_SOURCE_CAMERA_SECONDARY, stopped));
  // Joined before any assertion can leave the test, since destroying a thread that is still
  // joinable terminates the process.
  flip.join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_THAT(ended.error().to_string(), HasSubstr("plugin says no"));
  const auto sent = recorded_requests();
  // A minimum and not an exact count, because the loop may complete further cycles before the
  // other thread gets to change the answer.
  ASSERT_GE(sent.size(), 4u);
  for (const auto& bytes : sent) {
    zizud::ZizudSenderFamily::RequestEnvelope envelope;
    ASSERT_TRUE(envelope.ParseFromString(bytes));
    const auto& request = envelope.a_set_video_device_orientation_37_request();
    // The engine pointer and source type given to the loop must appear in each request. The
    // orientation is drawn at random, so it is not checked here.
    EXPECT_EQ(request.engine_ptr(), 77u);
    EXPECT_EQ(request.video_source_type_field(), Request37::VIDEO_SOURCE_CAMERA_SECONDARY);
    EXPECT_EQ(request.video_device_enum(), Request37::Camera);
  }

  // A stopped task ends at its next cycle without an error.
  stopped->store(true);
  EXPECT_TRUE(ConstRunTimeNative::block_on_future(
                  camera_rotation_loop(test_page(77), Request37::VIDEO_SOURCE_CAMERA_PRIMARY, stopped))
                  .has_value());
}

TEST(PageMessagingPieces, OrientationsAreDrawnEvenlyAndTheDeviceListAsksForVideo) {
  using Request37 = command::to_zizud::to_zizud_37_set_video_device_orientation::ToZizud37SetVideoDeviceOrientationRequest;
  namespace orientation = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::
      to_zizud_37_set_video_device_orientation_request;
  std::map<int, int> seen;
  // 4000 draws over four orientations give about 1000 each, with a standard deviation near 27. The
  // accepted band of 801 to 1199 is about seven deviations wide on each side, so an even draw
  // practically never fails it.
  for (int i = 0; i < 4000; ++i) {
    auto request = orientation::random_rotation_camera_index(5, Request37::VIDEO_SOURCE_SCREEN);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->video_source_type_field(), Request37::VIDEO_SOURCE_SCREEN);
    EXPECT_EQ(request->video_device_enum(), Request37::Camera);
    ++seen[request->video_orientation_field()];
  }
  // Exactly four distinct values, checked first, so the loop below cannot overlook a fifth one.
  ASSERT_EQ(seen.size(), 4u);
  for (const int value : {0, 90, 180, 270}) {
    EXPECT_GT(seen[value], 800) << value;
    EXPECT_LT(seen[value], 1200) << value;
  }
  const auto devices = nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::to_zizud_request_extra::
      to_zizud_30_get_device_list_request::generate_request(0);
  EXPECT_EQ(devices.engine_ptr(), 0u);
  EXPECT_EQ(devices.device_type_field_which(), devices.VideoDevice);
}

TEST(PageMessagingPieces, FailedAnswersCarryTheWholeErrorText) {
  using room::shared_trait::trait_failed_from_crate_error::TraitFromCrateError;
  using Failed10 = command::to_render::to_render_10_display_message::ToRender10DisplayMessageResponse::ToRender10DisplayMessageResponseFailed;
  using Failed22 = command::to_tencent_render::to_tencent_render_22_on_media_stream_event::ToTencentRender22OnMediaStreamEventResponse::
      ToTencentRender22OnMediaStreamEventResponseFailed;
  // The message equals the given text exactly, so the conversion adds no file or position of its
  // own.
  EXPECT_EQ(TraitFromCrateError::from_crate_error<Failed10>(CrateError::from_str("one")).error_message(), "one");
  CrateError two = CrateError::from_str("one");
  two.add_str("two");
  // Texts added to an error are joined in order without a separator, so "one" and "two" become
  // "onetwo".
  EXPECT_EQ(TraitFromCrateError::from_crate_error<Failed22>(std::move(two)).error_message(), "onetwo");
  EXPECT_EQ(TraitFromCrateError::from_crate_error<Failed10>(CrateError{}).error_message(), "");
}

TEST(PageMessagingPieces, DebugTextsNameTypesFieldsAndMembers) {
  command::to_render::to_render_12_zizud_debug_message::ToRender12ZizudDebugMessageRequest request;
  // An unset sub-message is printed as None, under the oneof's label and not under the name of its
  // accessor.
  EXPECT_EQ(proto_debug_text(request), "ToRender12ZizudDebugMessageRequest { debug_message_12: None }");
  request.mutable_warn_info()->set_code(-3);
  request.mutable_warn_info()->set_content("a \"b\"");
  // When set, the member name wraps the type name and its fields, and quotes inside a string are
  // printed escaped.
  EXPECT_EQ(proto_debug_text(request),
            "ToRender12ZizudDebugMessageRequest { debug_message_12: Some(WarnInfo(DebugInfo { code: -3, content: \"a \\\"b\\\"\" })) }");
  command::to_zizud::to_zizud_17_join_channel::ToZizud17JoinChannelResponse::ToZizud17JoinChannelResponseSuccess empty;
  // A message with no fields to show prints as its bare type name, without braces.
  EXPECT_EQ(proto_debug_text(empty), "ToZizud17JoinChannelResponseSuccess");
}

// The data tree is decided once per process: the page's set-up runs in a process of its own, in
// which nothing has asked for a directory yet.
NIMBO_PROBE_SCENARIO(page_process_set_up) {
  const char* root = std::getenv("PAGE_SETUP_ROOT");
  // A separate exit code for a missing root, so the parent test sees a failure and not a tree
  // built in an unintended place.
  if (root == nullptr) return 2;
  business::parameter_launching::service_parameter::ServiceParameterResponse response;
  response.mutable_directory_config()->set_service_rooting_directory_path(root);
  response.mutable_directory_config()->set_log_directory_input_suffix("page");
  response.mutable_directory_config()->set_log_directory_input_time("2026-12-27 08-00-00-ABCD");
  // This has to run before the directory is asked for below, because the first request for it
  // fixes the tree for the rest of the process.
  render::page_process_setup::set_up_page_process(response);
  // The parent test reads this line back by its key from the captured output, so the key and the
  // brackets must stay as printed() expects them.
  std::printf("work_root=[%s]\n", crossed_shared_zoviviroz::crossed_system_const::get_work_root_directory_path().c_str());
  return 0;
}

TEST(PageProcessSetup, TheDataTreeAndLogFolderAreTheServicesOwn) {
  // The process id in the name keeps test runs that happen at the same time from sharing a
  // directory.
  const std::string root = std::filesystem::temp_directory_path() / ("page-setup-" + std::to_string(::getpid()));
  const auto result = nimbo_test::run_probe("page_process_set_up", {.env = {{"PAGE_SETUP_ROOT", root}}});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(nimbo_test::printed(result.output, "work_root"), root + "/shared-file-system/crisp-data-root") << result.output;
  // The log folder's name is the configured suffix and the configured time joined by a hyphen, and
  // the set-up must already have created it on disk.
  EXPECT_TRUE(std::filesystem::is_directory(root + "/shared-file-system/crisp-data-root/log/page-2026-12-27 08-00-00-ABCD"));
  std::filesystem::remove_all(root);
}

}  // namespace
