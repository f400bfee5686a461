// Hub clients: the handshake request, one launcher and send queue per identity and hub, the
// queue that waits for the hub and goes out oldest first, the receive closures, and the endless
// reconnect, also after the hub's process was killed and started again; requests waiting on a
// connection end with it, and those still unsent leave the send queue.

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/client_data_stream.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_client/trait_from_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"
#include "support/collector_test_support.hpp"
#include "support/hub_test_support.hpp"

namespace {

namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace client = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_client;
namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
using client::ClientDataStream;
using client::ClientWebSocketLauncher;
using client::DataStreamPacketClientSide;
using client::ReceiveClosure;
using client::ReceiveClosureList;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using hub_test::ProtoClientInfo;
using hub_test::ProtoPacketData;
using hub_test::ProtoRemoteInfo;
using hub_test::TestClient;
using namespace std::chrono_literals;

// The initialiser at namespace scope runs the installation before the first test body, so no test
// calls it. The flag is there only to have something to initialise.
const bool environment_installed = hub_test::install_hub_test_environment();

// The hub clients of these tests connect as browser shells; the pages are Beast test clients.
constexpr auto own_type = hub_test::browser_type;

// Calls with the same port give launchers on the same queue, as OneQueuePerIdentityAndHub checks.
// A test that queues packets or connects must therefore use a port of its own, from free_port() or
// from a hub it started.
ClientWebSocketLauncher launcher_on(std::uint32_t port) {
  return client::web_socket_client_connecting(own_type, client::from_remote_type_static(ProtoRemoteInfo::ProcessBinaryRouter, port));
}

// The calls of the receive closures, as (closure number, the command's text), in call order.
struct Received {
  // Guards calls: recording_closure appends to the list while a test thread polls it through
  // calls_with.
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> calls;
};

// The object is never destroyed. The closures stay registered for the rest of the process and may
// still be called during exit, when a normal static could already be gone.
Received& received() {
  static Received* const kept = new Received();
  return *kept;
}

// Returns a copy taken under the lock, so the caller can compare it while further calls are being
// recorded. The list is shared by every test and never cleared, so the text has to be unique to
// the packet looked for.
std::vector<std::pair<int, std::string>> calls_with(const std::string& text) {
  std::lock_guard guard(received().mutex);
  std::vector<std::pair<int, std::string>> found;
  std::copy_if(received().calls.begin(), received().calls.end(), std::back_inserter(found),
               [&](const auto& call) { return call.second == text; });
  return found;
}

// Takes the result by value, so it lives in the coroutine's frame and stays valid however late the
// awaitable is run.
boost::asio::awaitable<CrateVoid> finished(CrateVoid result) { co_return result; }

// Records its call at once; the second closure's work fails.
ReceiveClosure recording_closure(int number) {
  // The recording happens in the closure's call itself and not in the awaitable it returns. The
  // order of the list is therefore the order of the calls, whatever order the returned tasks run
  // in.
  return ReceiveClosure([number](DataStreamPacketClientSide packet) {
    {
      std::lock_guard guard(received().mutex);
      received().calls.emplace_back(number, hub_test::text_of(*packet.packet_content_message));
    }
    // Closure 1 ends well and closure 2 ends with an error on each packet, after it has recorded
    // its call. A failing closure thus shows up in the records without losing an entry of the
    // list.
    return finished(number == 2 ? CrateVoid(located_error("receive closure failed on purpose")) : CrateVoid{});
  });
}

// Hands render answers to the requests waiting for them, as the clients of the process do.
ReceiveClosure answer_closure() {
  return ReceiveClosure([](DataStreamPacketClientSide packet) {
    const auto& command = *packet.packet_content_message;
    // Every closure gets every packet, so the text commands of the other tests arrive here too.
    // They are passed over as a success.
    if (!command.has_to_render_response_data()) return finished(CrateVoid{});
    return finished(collector::receive_response<collector_test::CommandToRenderResponse>(
        packet.meta.context_id, command.to_render_response_data(), packet.meta.self_device_id));
  });
}

// Registers the two recording closures and the answer closure once per process, through this
// launcher (which starts its pair), and starts the launcher's pair in any case.
void connect_with_closures(const ClientWebSocketLauncher& launcher) {
  // The static runs the registration once, in whichever test connects first. The closures belong
  // to the process and not to a launcher: registering them again would call each one twice per
  // packet, and the check for exactly two calls per text would fail.
  static const bool registered = [&] {
    EXPECT_TRUE(launcher.append_process_closure_connected(recording_closure(1)).has_value());
    EXPECT_TRUE(launcher.append_process_closure_connected(recording_closure(2)).has_value());
    EXPECT_TRUE(launcher.append_process_closure_connected(answer_closure()).has_value());
    return true;
  }();
  (void)registered;
  // For every launcher after the first, this call alone starts the pair. For the first it is a
  // repeated request, which must not start a second connect loop.
  EXPECT_TRUE(launcher.connected().has_value());
}

// Whether the hub lists the identity as online, asked by the test client.
bool listed_online(TestClient& page, const ProtoClientInfo& page_identity, std::uint16_t port, const ProtoClientInfo& wanted) {
  // Each try asks the hub afresh and takes the next packet the page receives as the answer. The
  // page must therefore expect no other traffic while this runs, or a foreign packet would be read
  // as an online list. A failed send, or no answer within 2 s, only costs that try, until the 15 s
  // are over.
  return hub_test::eventually(
      [&] {
        if (!page.send(hub_test::packet_to_hub(page_identity, hub_test::static_remote(port), hub_test::unique_id("online")))) return false;
        const auto answer = page.receive(2s);
        if (!answer) return false;
        const auto online = hub_test::online_list(answer->to_target_data());
        return std::any_of(online.begin(), online.end(),
                           [&](const ProtoClientInfo& each) { return basic::TraitWebSocketClientDevice::same_device(each, wanted); });
      },
      15s);
}

// Calls the client's receive step directly, without a hub or a connection, so the tests see its
// error instead of a log record.
CrateVoid receive_step(ProtoPacketData packet, const ReceiveClosureList& closures) {
  return client::TraitFromDataStreamPacket::client_receive_packet(std::move(packet), closures);
}

// Sender and hub both come from the launcher, so the packet matches the pair whose queue it is put
// into. The context id is new on each call.
ProtoPacketData text_to(const ClientWebSocketLauncher& from, const ProtoClientInfo& to, const std::string& text) {
  return hub_test::packet_to_client(from.identity(), from.hub(), hub_test::unique_id("context"), to, hub_test::text_command(text));
}

// No connection is made here: block_on only runs the building of the request, so nothing has to
// listen on port 20104.
TEST(ClientRequest, IsTheHubUrlAndTheIdentitysPathText) {
  auto closures = std::make_shared<ReceiveClosureList>();
  const ClientDataStream stream(hub_test::static_remote(20104), hub_test::identity(hub_test::collector_type, "abc"), closures);
  const auto request = block_on(stream.into_client_request());
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->uri, "ws://127.0.0.1:20104/08001203616263");
  EXPECT_EQ(request->host, "127.0.0.1");
  EXPECT_EQ(request->port, "20104");
  EXPECT_EQ(request->target, "/08001203616263");
  // Exactly one record shows that building the request logs its URI once. The connection tests
  // rely on this when they count attempts by that record.
  EXPECT_EQ(hub_test::record_count("client request uri: ws://127.0.0.1:20104/08001203616263"), 1U);
}

TEST(ClientRequest, WaitsForTheBoundPortOfAHubInThisProcess) {
  // The number given here is not an address the client may use yet: the bridge counts as unbound
  // until set_client_port. The final URI accordingly carries 20333 and not this free port.
  const auto bridge = basic::WebSocketPortBridge::from_port(hub_test::free_port());
  const auto handle = basic::WebSocketPortBridgeArc::create_dynamic_pointer(bridge);
  const ClientDataStream stream(client::from_remote_type_dynamic(ProtoRemoteInfo::ProcessBinaryRouter, handle),
                                hub_test::identity(own_type, "waiting"), std::make_shared<ReceiveClosureList>());
  // block_on holds its thread until the port comes, so it runs on a second thread and leaves this
  // one free to set the port. The lambda refers to the stream, which outlives the future because
  // it is declared first.
  auto request = std::async(std::launch::async, [&] { return block_on(stream.into_client_request()); });
  // Still unfinished after 300 ms means the request is waiting and has not failed. The record
  // count on the next line adds that no URI was logged with a wrong port in the meantime.
  ASSERT_EQ(request.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(hub_test::record_count("/0802120777616974696E67"), 0U);

  bridge->set_client_port(20333);
  ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
  const auto made = request.get();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->uri, "ws://127.0.0.1:20333/0802120777616974696E67");
}

TEST(ClientLauncher, OneQueuePerIdentityAndHub) {
  const auto first = launcher_on(20104);
  const auto again = launcher_on(20104);
  // The comparison is between the queue objects themselves, not their contents: both launchers
  // must hold the very same queue and receiver.
  EXPECT_EQ(first.queue(), again.queue());
  EXPECT_EQ(first.receiver(), again.receiver());

  // The same port number as the first launcher's, but reached through a bridge. A static and a
  // dynamic hub must count as two hubs even when their ports agree.
  const auto bridge = basic::WebSocketPortBridge::from_port(20104);
  const auto dynamic = client::web_socket_client_connecting(
      own_type, client::from_remote_type_dynamic(ProtoRemoteInfo::ProcessBinaryRouter,
                                                 basic::WebSocketPortBridgeArc::create_dynamic_pointer(bridge)));
  const ClientWebSocketLauncher others[] = {launcher_on(20105), dynamic,
                                            client::web_socket_client_connecting(hub_test::render_type, first.hub())};
  // Each entry differs from the first launcher in one respect: the port, the kind of hub, or the
  // client type. Any one of these must be enough for a queue of its own.
  for (const auto& other : others) EXPECT_NE(other.queue(), first.queue());

  // This launcher was made with another client type only, so the device id must stay the same: it
  // belongs to the process, and the type tells its clients apart.
  const auto& page = others[2].identity();
  EXPECT_EQ(page.client_id(), first.identity().client_id());
  EXPECT_EQ(page.client_id(), basic::web_socket_device_id_self());
  EXPECT_EQ(page.client_type(), hub_test::render_type);
  EXPECT_EQ(first.identity().client_type(), own_type);
}

TEST(ClientLauncher, APacketForAClientTypeCarriesTheLaunchersIdentityAndWaitsUnconnected) {
  // Nothing ever connects this pair: its packets stay queued.
  const auto launcher = launcher_on(hub_test::free_port());
  // The packet is sent through the copy and looked for through the original, which shows that
  // copies of a launcher share one queue.
  auto copy = launcher;
  basic::SharedCommand command(hub_test::text_command("for every page"));
  copy.client_send_generic_packet_into_queue_with_target_type("context-1", hub_test::render_type, command);
  ASSERT_EQ(launcher.queue()->size(), 1U);

  const auto queued = launcher.queue()->drop_oldest();
  ASSERT_TRUE(queued.has_value());
  ProtoPacketData packet;
  // Parsing the queued bytes checks what would go out on the connection, not an object kept beside
  // them.
  ASSERT_TRUE(packet.ParseFromString(queued->packet->joined()));
  // The call above was given neither a sender nor a hub, so both fields can only have been filled
  // in from the launcher.
  EXPECT_TRUE(basic::TraitWebSocketClientDevice::same_device(packet.client_info(), launcher.identity()));
  EXPECT_EQ(packet.remote_info().port_info().static_listening_port(), launcher.hub().port_info().static_listening_port());
  EXPECT_EQ(packet.context_id(), "context-1");
  EXPECT_EQ(packet.destination_case(), ProtoPacketData::kTargetTypeInfo);
  EXPECT_EQ(packet.target_type_info(), hub_test::render_type);
  EXPECT_EQ(hub_test::text_of(packet.to_target_data()), "for every page");
}

TEST(ClientReceive, OnlyPacketsForThisOneClientAreAccepted) {
  // The list stays empty throughout, so the outcomes below come from the receive step itself and
  // not from a closure.
  const ReceiveClosureList none;
  const auto page = hub_test::identity(hub_test::render_type, "page");
  const auto hub = hub_test::static_remote(20104);
  // The type addressed is this client's own, and the packet is refused all the same: a packet for
  // a type has to reach a client already addressed to that one client.
  const auto to_type = receive_step(hub_test::packet_to_type(page, hub, "c1", own_type, hub_test::text_command("t")), none);
  const auto to_hub = receive_step(hub_test::packet_to_hub(page, hub, "c2"), none);
  for (const auto* refused : {&to_type, &to_hub}) {
    ASSERT_FALSE(refused->has_value());
    EXPECT_NE(refused->error().to_string().find("trait_from_data_stream_packet.cpp:"), std::string::npos) << refused->error();
    EXPECT_NE(refused->error().to_string().find("only support ToClientOnce type, not: "), std::string::npos) << refused->error();
  }
  ProtoPacketData nowhere = hub_test::packet_to_hub(page, hub, "c3");
  // Without a destination the packet gets an error of its own, distinct from the one for an
  // unsupported destination.
  nowhere.clear_destination();
  const auto without = receive_step(nowhere, none);
  ASSERT_FALSE(without.has_value());
  EXPECT_NE(without.error().to_string().find("destination empty"), std::string::npos) << without.error();
  // A packet for one client is accepted even though no closure is there to take it: an empty list
  // is not an error.
  EXPECT_TRUE(receive_step(hub_test::packet_to_client(page, hub, "c4", page, hub_test::text_command("t")), none).has_value());
}

TEST(ClientConnection, PacketsQueuedBeforeTheHubListensGoOutOldestFirstOnOneConnection) {
  const auto port = hub_test::free_port();
  const auto launcher = launcher_on(port);
  const auto page = hub_test::identity(hub_test::render_type, hub_test::unique_id("page"));
  // The packets are launched before anything asks for a connection, so they must wait in the queue
  // and keep their order through the failed attempts that follow.
  for (int index = 0; index < 3; ++index) launcher.launch_packet(text_to(launcher, page, "queued " + std::to_string(index)));
  connect_with_closures(launcher);
  EXPECT_TRUE(launcher.connected().has_value());

  // Attempts follow one another while nothing listens, each failure one Error record.
  const std::string uri = "client request uri: ws://127.0.0.1:" + std::to_string(port) + "/";
  // Two URI records mean that a second attempt followed a failed first one, so the loop goes on by
  // itself. The slash at the end of the text keeps a shorter port number from matching a longer
  // one.
  ASSERT_TRUE(hub_test::eventually([&] { return hub_test::record_count(uri) >= 2; }, 10s));
  EXPECT_GE(hub_test::record_count("Connection refused"), 1U);

  const auto hub = hub_test::start_hub(port);
  // The hub has to get exactly this port, because the launcher is already retrying it.
  ASSERT_EQ(hub.port, port);
  // The page joins without waiting for the launcher's client, so the three packets must arrive
  // whichever of the two reaches the hub first.
  auto client = TestClient::connect(port, page);
  ASSERT_TRUE(client.has_value()) << client.error();
  for (int index = 0; index < 3; ++index) {
    const auto packet = client->receive(10s);
    ASSERT_TRUE(packet.has_value()) << index;
    EXPECT_EQ(hub_test::text_of(packet->to_target_data()), "queued " + std::to_string(index));
  }
  // Each connection reports the service, with the hub's port.
  EXPECT_TRUE(hub_test::wait_for_record("current_web_socket_listening_port: " + std::to_string(port), 5s));
  EXPECT_GE(hub_test::record_count("on_success_connected: "), 1U);
  // One connect loop for the pair, however often it was asked to connect.
  std::this_thread::sleep_for(2s);
  // The pair was asked to connect several times, and a second loop would have left its own record
  // during the pause. The port is this test's own, so the count includes no other pair, and the
  // comma ends the port number in the match.
  EXPECT_EQ(hub_test::record_count("client start new connect: ws://127.0.0.1:" + std::to_string(port) + ","), 1U);
}

TEST(ClientConnection, EveryReceivedPacketGoesToEveryClosureInRegistrationOrder) {
  const auto hub = hub_test::start_hub();
  const auto launcher = launcher_on(hub.port);
  connect_with_closures(launcher);
  const auto page = hub_test::identity(hub_test::render_type, hub_test::unique_id("page"));
  auto client = TestClient::connect(hub.port, page);
  ASSERT_TRUE(client.has_value()) << client.error();
  // The packets below are addressed to the launcher's client, so it must be known to the hub
  // before the page sends them.
  ASSERT_TRUE(listed_online(*client, page, hub.port, launcher.identity()));

  const std::string texts[] = {hub_test::unique_id("first packet"), hub_test::unique_id("second packet")};
  for (const auto& text : texts) {
    ASSERT_TRUE(client->send(hub_test::packet_to_client(page, hub_test::static_remote(hub.port), hub_test::unique_id("c"),
                                                        launcher.identity(), hub_test::text_command(text))));
  }
  for (const auto& text : texts) {
    // Waits for both calls before looking at their order. A comparison made after the first call
    // alone would fail merely for being early.
    ASSERT_TRUE(hub_test::eventually([&] { return calls_with(text).size() == 2; }, 10s)) << text;
    EXPECT_EQ(calls_with(text), (std::vector<std::pair<int, std::string>>{{1, text}, {2, text}}));
  }
  // The second closure's failures are its tasks' own; the connection goes on.
  EXPECT_TRUE(hub_test::eventually([] { return hub_test::record_count("receive closure failed on purpose") >= 2; }, 10s));
  // Two packets make closure 2 fail twice, and neither failure may end the connection. The port in
  // the text limits the count to this test's hub.
  EXPECT_EQ(hub_test::record_count("client dis connected: ws://127.0.0.1:" + std::to_string(hub.port)), 0U);
}

// The launcher's client connected to the hub at the port, and the page connected there too and
// seeing the client online; nothing (and a failure) when a step did not succeed.
std::optional<TestClient> page_beside_client(std::uint16_t port, const ClientWebSocketLauncher& launcher, const ProtoClientInfo& page) {
  connect_with_closures(launcher);
  auto client = TestClient::connect(port, page);
  if (!client) {
    ADD_FAILURE() << client.error();
    return std::nullopt;
  }
  // A connected page says nothing about the launcher's client, which connects on its own schedule.
  // Asking the hub is what shows that both are there.
  if (!listed_online(*client, page, port, launcher.identity())) {
    ADD_FAILURE() << "the client is not online";
    return std::nullopt;
  }
  return std::move(*client);
}

TEST(ClientConnection, TheClientComesBackAfterTheHubsProcessIsKilledAndStartedAgain) {
  const auto port = hub_test::free_port();
  // The hub runs in a process of its own, so it can be killed without a close handshake while the
  // client under test lives on.
  auto hub = collector_test::HubProcess::start(port);
  ASSERT_TRUE(hub.has_value());
  const auto launcher = launcher_on(port);
  const auto page = hub_test::identity(hub_test::render_type, hub_test::unique_id("page"));
  {
    // The page lives only in this block. Its connection is gone before the hub is killed, and a
    // new page is made for the restarted hub.
    auto client = page_beside_client(port, launcher, page);
    ASSERT_TRUE(client.has_value());
    const std::string before = hub_test::unique_id("before the restart");
    ASSERT_TRUE(client->send(hub_test::packet_to_client(page, hub_test::static_remote(port), "c", launcher.identity(),
                                                        hub_test::text_command(before))));
    ASSERT_TRUE(hub_test::eventually([&] { return !calls_with(before).empty(); }, 10s));
  }

  const std::string ended = "client dis connected: ws://127.0.0.1:" + std::to_string(port);
  hub->kill();
  // The client must have noticed the end before the next packet is launched. Otherwise the packet
  // could still be written to the dying connection, and the test would not be about a packet
  // queued while the hub is down.
  ASSERT_TRUE(hub_test::wait_for_record(ended, 10s));
  const std::string queued = hub_test::unique_id("queued while the hub was down");
  launcher.launch_packet(text_to(launcher, page, queued));
  const std::string uri = "client request uri: ws://127.0.0.1:" + std::to_string(port) + "/";
  const auto attempts = hub_test::record_count(uri);
  // The count is taken after the launch, so two more records mean that at least one whole attempt
  // failed with the packet in the queue: from 3 records, for example, it waits for 5. The packet
  // has to survive that.
  ASSERT_TRUE(hub_test::eventually([&] { return hub_test::record_count(uri) >= attempts + 2; }, 10s));

  auto restarted = collector_test::HubProcess::start(port);
  ASSERT_TRUE(restarted.has_value());
  auto client = TestClient::connect(port, page);
  ASSERT_TRUE(client.has_value()) << client.error();
  // The first packet the new page receives must be the queued one; nobody launches it a second
  // time.
  const auto delivered = client->receive(15s);
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(hub_test::text_of(delivered->to_target_data()), queued);
  const std::string after = hub_test::unique_id("after the restart");
  ASSERT_TRUE(client->send(hub_test::packet_to_client(page, hub_test::static_remote(port), "c", launcher.identity(),
                                                      hub_test::text_command(after))));
  // This checks the other direction: the closures registered before the kill still get the packets
  // of the new connection, with no new registration.
  EXPECT_TRUE(hub_test::eventually([&] { return !calls_with(after).empty(); }, 10s));
}

using RenderAnswer = std::future<crossed_shared_zoviviroz::crossed_error_system::CrateResult<collector_test::CommandToRenderResponse>>;

// A render request from the launcher's client that waits an hour for its answer.
RenderAnswer request_waiting_an_hour(const ClientWebSocketLauncher& launcher, const std::string& text) {
  const collector::BusinessClientBetweenThem business{launcher.hub(), own_type};
  hub_test::CommandDataToTarget command;
  *command.mutable_to_render_request_data() = collector_test::render_request(text);
  // The lambda holds copies because it runs on after this function has returned. A future from
  // std::async waits in its destructor for the call to finish, so a request must be able to end
  // before its future is destroyed.
  return std::async(std::launch::async, [business, command] {
    return block_on(business.send_request_with_context<collector_test::CommandToRenderResponse>(
        hub_test::unique_id("waits"), hub_test::render_type, command, 3600s));
  });
}

// The request ended with its connection (within a generous limit against a hang).
void expect_connection_end(RenderAnswer& send) {
  // The 60 s are far below the request's own 3600 s, so a request that is ready here cannot have
  // ended by its timeout.
  ASSERT_EQ(send.wait_for(60s), std::future_status::ready);
  const auto ended = send.get();
  ASSERT_FALSE(ended.has_value());
  // The text of the error matters as well: any other failure of the request would also leave no
  // value.
  EXPECT_NE(ended.error().to_string().find("send_request_to error: hub connection ended: "), std::string::npos) << ended.error();
}

TEST(ClientConnection, RequestsWaitingOnAConnectionEndWithItAndLaterOnesAreRefusedAtOnce) {
  const auto port = hub_test::free_port();
  auto hub = collector_test::HubProcess::start(port);
  ASSERT_TRUE(hub.has_value());
  const auto launcher = launcher_on(port);
  auto client = page_beside_client(port, launcher, hub_test::identity(hub_test::render_type, hub_test::unique_id("page")));
  ASSERT_TRUE(client.has_value());

  auto waiting = request_waiting_an_hour(launcher, "never answered");
  // Once the page has the request, it has certainly been sent and is waiting for its answer.
  // Killing the hub earlier could catch it still in the queue, which is the case of the next test.
  const auto request = client->receive(15s);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(collector_test::text_of(request->to_target_data().to_render_request_data()), "never answered");
  hub->kill();
  expect_connection_end(waiting);
  // While the hub is down the client cannot connect again: a new request is refused at once.
  auto refused = request_waiting_an_hour(launcher, "after the end");
  expect_connection_end(refused);
}

TEST(ClientConnection, RequestsUnsentWhenTheirConnectionEndsNeverGoOutLaterButOtherPacketsAndNewRequestsDo) {
  // Made before the hubs, so that after a failure the hubs go first and end the waits.
  RenderAnswer cut_off;
  RenderAnswer unsent;
  RenderAnswer later;
  const auto port = hub_test::free_port();
  auto hub = collector_test::HubProcess::start(port);
  ASSERT_TRUE(hub.has_value());
  const auto launcher = launcher_on(port);
  const auto page = hub_test::identity(hub_test::render_type, hub_test::unique_id("page"));
  // The page itself is dropped at the end of this statement. The call serves to wait until the
  // launcher's client is online, so that the pause hits an established connection.
  ASSERT_TRUE(page_beside_client(port, launcher, page).has_value());

  // The hub reads nothing more: the first request, larger than every buffer between the two, is
  // cut off mid-write, and what is queued behind it stays unsent.
  hub->pause();
  // The size includes the packet being written: the first request still counts as 1 while the
  // paused hub takes no more of it.
  const auto queued = [&](std::size_t packets) { return hub_test::eventually([&] { return launcher.queue()->size() == packets; }, 10s); };
  // 56 << 20 is 58,720,256 characters, or 56 MiB, too much to disappear into the buffers while the
  // hub is paused.
  cut_off = request_waiting_an_hour(launcher, std::string(std::size_t{56} << 20, 'c'));
  // The request is queued from another thread, so the test waits for it before launching the next
  // packet. The two waits fix the order as large request, other packet, small request.
  ASSERT_TRUE(queued(1));
  const std::string other = hub_test::unique_id("not a request");
  launcher.launch_packet(text_to(launcher, page, other));
  unsent = request_waiting_an_hour(launcher, "queued behind");
  ASSERT_TRUE(queued(3));
  hub->kill();
  expect_connection_end(cut_off);
  expect_connection_end(unsent);
  // Of the three packets, both requests have left the queue with their connection, the
  // half-written one and the one never started. The ordinary packet remains for the next
  // connection.
  EXPECT_EQ(launcher.queue()->size(), 1U);

  auto restarted = collector_test::HubProcess::start(port);
  ASSERT_TRUE(restarted.has_value());
  auto client = TestClient::connect(port, page);
  ASSERT_TRUE(client.has_value()) << client.error();
  // On the next connection: the other packet, then the new request, and neither ended request.
  const auto first = client->receive(30s);
  ASSERT_TRUE(first.has_value());
  // The large request stood before this packet in the queue. Had it been kept, it would have
  // arrived first.
  EXPECT_EQ(hub_test::text_of(first->to_target_data()), other);
  // Made only after the other packet has arrived, so the client is connected again and the request
  // is not refused as it would be while the hub is down.
  later = request_waiting_an_hour(launcher, "later");
  const auto request = client->receive(30s);
  ASSERT_TRUE(request.has_value());
  // The request that stood behind the other packet would have arrived before this one. Seeing
  // "later" next shows that it was really dropped.
  ASSERT_EQ(collector_test::text_of(request->to_target_data().to_render_request_data()), "later");
  hub_test::CommandDataToTarget answer;
  *answer.mutable_to_render_response_data() = collector_test::render_response("answered");
  // The answer takes its context id and its target from the request received, so that it goes back
  // to the waiting client and can be matched to its request.
  ASSERT_TRUE(client->send(hub_test::packet_to_client(page, hub_test::static_remote(port), request->context_id(), request->client_info(),
                                                      std::move(answer))));
  // The answer reaches the waiting request through answer_closure, registered in
  // connect_with_closures. Without that closure the request would go on waiting.
  ASSERT_EQ(later.wait_for(60s), std::future_status::ready);
  const auto answered = later.get();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(collector_test::text_of(*answered), "answered");
}

}  // namespace
