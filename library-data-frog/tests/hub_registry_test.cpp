/*
 * Checks who counts as online, what waits in each identity's queue, and where a packet is routed.
 * Going online returns a claim holding a serial and a channel that reports a newer connection;
 * going offline takes that serial back, so a replaced connection cannot remove its successor.
 * Queues belong to the identity and outlive its connections. The registry tests build registries
 * of their own, while the routing tests go through the shared one behind the once_ref_cell
 * functions and therefore use unique ids. Tests that change the current settings put them back at
 * the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_distributed/distributed_server.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_socket_setting.hpp"
#include "support/hub_test_support.hpp"

namespace {

using namespace hub_test;
using namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_distributed;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::PacketBytes;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic::TraitWebSocketClientDevice;
using ::testing::HasSubstr;

const bool environment = install_hub_test_environment();

// A type without an entry gives an empty set. Returning a set keeps comparisons independent of the
// listing order.
std::set<std::string> ids_of(const DeviceOnlineMapSet& online, ProtoClientType type) {
  std::set<std::string> ids;
  if (const auto found = online.find(type); found != online.end()) {
    for (const auto& identity : found->second) ids.insert(identity.client_id());
  }
  return ids;
}

// Everything queued for the identity, oldest first (taken out of its queue).
std::vector<ProtoPacketData> drain(const ProtoClientInfo& identity) {
  std::vector<ProtoPacketData> packets;
  const auto queue = once_ref_cell_server_msg_distributed(identity).queue;
  // Runs until the queue reports nothing left, so draining the same identity again straight away
  // gives an empty list.
  while (auto oldest = queue->drop_oldest()) {
    ProtoPacketData packet;
    // A queued packet is kept as a head and a tail, joined here before parsing. A failed parse is
    // reported, but the packet still counts in the result.
    EXPECT_TRUE(packet.ParseFromString(oldest->packet->joined()));
    packets.push_back(std::move(packet));
  }
  return packets;
}

TEST(HubRegistry, OnlineIdentitiesAreGroupedByDeviceType) {
  DistributedServer registry;
  const auto page = identity(render_type, "page");
  const auto collector = identity(collector_type, "collector");
  const auto seven = TraitWebSocketClientDevice::from_path_url_string("0807120178").value();
  ASSERT_EQ(TraitWebSocketClientDevice::get_device_type_number(seven), 7);
  auto page_claim = registry.device_online(page);
  auto collector_claim = registry.device_online(collector);
  auto seven_claim = registry.device_online(seven);
  auto online = registry.device_online_map_set();
  EXPECT_EQ(ids_of(online, render_type), (std::set<std::string>{"page"}));
  // An undeclared type number counts as the collector's type.
  EXPECT_EQ(online[collector_type].size(), 2u);
  EXPECT_FALSE(online.contains(browser_type));
  registry.device_offline(page, page_claim.connection_serial);
  // The last identity of a type takes the type's entry with it. The map is fetched anew, as the
  // copy taken above is from before the leave.
  EXPECT_FALSE(registry.device_online_map_set().contains(render_type));
}

TEST(HubRegistry, ANewerConnectionTakesTheIdentityOverAndTheOlderIsToldToEnd) {
  DistributedServer registry;
  const auto twice = identity(collector_type, "twice");
  auto older = registry.device_online(twice);
  auto newer = registry.device_online(twice);
  auto ended = older.replaced.try_recv();
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_THAT((*ended)->to_string(), HasSubstr("connection replaced by a newer connection of client_type: ZizudTencentLiveFaceCollector"));
  EXPECT_FALSE(newer.replaced.try_recv().has_value());
  // A third connection ends the second in turn.
  auto third = registry.device_online(twice);
  auto second_ended = newer.replaced.try_recv();
  ASSERT_TRUE(second_ended.has_value() && second_ended->has_value());
  // The second claim is already replaced, so giving back its serial must leave the identity online
  // for the third.
  registry.device_offline(twice, newer.connection_serial);
  EXPECT_EQ(ids_of(registry.device_online_map_set(), collector_type), (std::set<std::string>{"twice"}));
  // From here newer holds the third connection's claim, the one in force, so its serial is what
  // finally takes the identity offline.
  newer = std::move(third);
  // The older connection's leave does not take the identity offline.
  registry.device_offline(twice, older.connection_serial);
  EXPECT_EQ(ids_of(registry.device_online_map_set(), collector_type), (std::set<std::string>{"twice"}));
  registry.device_offline(twice, newer.connection_serial);
  EXPECT_TRUE(registry.device_online_map_set().empty());
}

TEST(HubRegistry, OneQueuePerIdentityKeptAcrossItsConnections) {
  DistributedServer registry;
  const auto page = identity(render_type, "queue-page");
  // Asked for before any connection exists; later calls must return the very same queue and
  // receiver, even after the identity has come and gone.
  const auto first = registry.distributed_message(page);
  auto claim = registry.device_online(page);
  registry.device_offline(page, claim.connection_serial);
  EXPECT_EQ(registry.distributed_message(page).queue, first.queue);
  EXPECT_EQ(registry.distributed_message(page).receiver, first.receiver);
  // The same client id under another type is another identity with a queue of its own.
  EXPECT_NE(registry.distributed_message(identity(browser_type, "queue-page")).queue, first.queue);
}

TEST(HubRegistry, AQueueThatGoesOfflineIsTrimmedToItsLimitOldestFirst) {
  using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocketSetting;
  // A copy, since the settings are replaced as a whole and must be put back for the tests after
  // this one.
  const auto kept = *ServerWebSocketSetting::current();
  auto small = kept;
  small.identity_queue_bytes = 100;
  ServerWebSocketSetting::set_current(small);
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> left;
  };
  // Index of the packets left, oldest first; the newest stays even when it alone is over the limit.
  const std::vector<Case> cases{
      {"over by several", {40, 40, 40, 40, 40}, {3, 4}},
      {"within", {40, 40}, {0, 1}},
      {"one larger than the limit", {40, 150}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DistributedServer registry;
    const auto page = identity(render_type, "trimmed");
    auto claim = registry.device_online(page);
    const auto queue = registry.distributed_message(page).queue;
    for (std::size_t index = 0; index < c.sizes.size(); ++index) {
      // Filled with a letter for its index, 'a' for 0, so the first byte of a packet left over
      // tells which one it was.
      PacketBytes packet{std::string(c.sizes[index], static_cast<char>('a' + index)), nullptr};
      // With keep_all an online queue may pass its limit; under the default limits a packet that
      // does not fit is turned away, and the leave would have nothing to trim.
      EXPECT_EQ(registry.send_to_identity(page, packet, {}, QueueLimits::keep_all).outcome, Admission::Outcome::queued);
    }
    // The leave does the trimming. Five packets of 40 make 200 bytes; dropping three leaves 80,
    // within 100. Of 40 and 150 the older goes, and the 150 stays as the newest.
    registry.device_offline(page, claim.connection_serial);
    std::vector<std::size_t> left;
    while (auto oldest = queue->drop_oldest()) left.push_back(static_cast<std::size_t>(oldest->packet->head.front() - 'a'));
    EXPECT_EQ(left, c.left);
  }
  // Reached even when a check fails, because the checks above are EXPECTs; an ASSERT would return
  // early and leave the small limit in force.
  ServerWebSocketSetting::set_current(kept);
}

TEST(HubRegistry, AnOnlineQueueTakesPacketsWithinItsLimitAndAnOfflineOneByTheOfflineRules) {
  using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server::ServerWebSocketSetting;
  const auto kept = *ServerWebSocketSetting::current();
  auto small = kept;
  small.identity_queue_bytes = 100;
  small.max_identity_queues = 2;
  ServerWebSocketSetting::set_current(small);
  DistributedServer registry;
  const auto online = identity(render_type, "within");
  const auto offline = identity(render_type, "stored");
  auto claim = registry.device_online(online);
  PacketBytes first{std::string(70, 'a'), nullptr};
  PacketBytes second{std::string(70, 'b'), nullptr};
  EXPECT_EQ(registry.send_to_identity(online, first).outcome, Admission::Outcome::queued);
  // 70 + 70 = 140 bytes is over the limit of 100. An online queue refuses the newcomer instead of
  // dropping what it holds.
  const auto full = registry.send_to_identity(online, second);
  EXPECT_EQ(full.outcome, Admission::Outcome::queue_full);
  // A packet that finds no room stays with its sender.
  EXPECT_EQ(second.size(), 70u);
  EXPECT_EQ(registry.send_to_identity(offline, second).outcome, Admission::Outcome::stored);
  PacketBytes third{std::string(70, 'c'), nullptr};
  // Stored as well, though it makes 140 bytes: offline the oldest gives way, so only these 70
  // remain.
  EXPECT_EQ(registry.send_to_identity(offline, third).outcome, Admission::Outcome::stored);
  EXPECT_EQ(registry.distributed_message(offline).queue->bytes(), 70u);
  // The table holds two identities: a third one is refused, the others keep what they hold.
  PacketBytes refused{std::string(10, 'r'), nullptr};
  EXPECT_EQ(registry.send_to_identity(identity(render_type, "third"), refused).outcome, Admission::Outcome::refused);
  EXPECT_EQ(registry.identity_queue_count(), 2u);
  EXPECT_EQ(registry.distributed_message(online).queue->bytes(), 70u);
  registry.device_offline(online, claim.connection_serial);
  ServerWebSocketSetting::set_current(kept);
}

TEST(HubRouting, ToTheHubItselfAnswersTheSenderWithTheOnlineList) {
  const auto asker = identity(render_type, unique_id("asker"));
  auto claim = once_ref_cell_server_device_online(asker);
  const auto remote = static_remote(20104);
  ASSERT_TRUE(TraitDataStreamPacketServer::server_process_packet_content(packet_to_hub(asker, remote, "who")));
  const auto answers = drain(asker);
  ASSERT_EQ(answers.size(), 1u);
  const auto& answer = answers.front();
  EXPECT_EQ(answer.context_id(), "who");
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(answer.client_info(), asker));
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(answer.target_client_info(), asker));
  EXPECT_EQ(answer.remote_info().port_info().static_listening_port(), 20104u);
  std::set<std::string> listed;
  // Only the asker is looked for, since other identities may be online in the shared registry.
  for (const auto& online : online_list(answer.to_target_data())) listed.insert(online.client_id());
  EXPECT_TRUE(listed.contains(asker.client_id()));
  once_ref_cell_server_device_offline(asker, claim.connection_serial);
}

TEST(HubRouting, ATypeGetsOneCopyPerOnlineIdentityTheSenderIncluded) {
  const auto sender = identity(browser_type, unique_id("shell"));
  const auto other = identity(browser_type, unique_id("shell"));
  const auto page = identity(render_type, unique_id("page"));
  std::vector<OnlineClaim> claims;
  for (const auto& who : {sender, other, page}) claims.push_back(once_ref_cell_server_device_online(who));
  ASSERT_TRUE(TraitDataStreamPacketServer::server_process_packet_content(
      packet_to_type(sender, static_remote(1), "fan", browser_type, text_command("to shells"))));
  // The copies share the command's bytes; only their headers differ.
  const auto first = once_ref_cell_server_msg_distributed(sender).queue->peek_now();
  const auto second = once_ref_cell_server_msg_distributed(other).queue->peek_now();
  ASSERT_TRUE(first && second);
  // Compares addresses, not contents: both copies must point at the same memory.
  EXPECT_EQ(first->packet->tail.bytes.data(), second->packet->tail.bytes.data());
  EXPECT_NE(first->packet->head, second->packet->head);
  for (const auto& shell : {sender, other}) {
    const auto copies = drain(shell);
    ASSERT_EQ(copies.size(), 1u) << shell.client_id();
    EXPECT_TRUE(TraitWebSocketClientDevice::same_device(copies[0].target_client_info(), shell));
    EXPECT_TRUE(TraitWebSocketClientDevice::same_device(copies[0].client_info(), sender));
    EXPECT_EQ(copies[0].context_id(), "fan");
    EXPECT_EQ(text_of(copies[0].to_target_data()), "to shells");
  }
  EXPECT_TRUE(drain(page).empty());
  std::size_t index = 0;
  // Claims were collected in this same order, so the running index pairs each identity with its
  // own serial.
  for (const auto& who : {sender, other, page}) once_ref_cell_server_device_offline(who, claims[index++].connection_serial);
}

TEST(HubRouting, ToOneClientIsQueuedWhetherOnlineOrNotAndRefusalsRouteNothing) {
  const auto sender = identity(render_type, unique_id("sender"));
  const auto absent = identity(collector_type, unique_id("absent"));
  ASSERT_TRUE(TraitDataStreamPacketServer::server_process_packet_content(
      packet_to_client(sender, static_remote(1), "first", absent, text_command("a"))));
  ASSERT_TRUE(TraitDataStreamPacketServer::server_process_packet_content(
      packet_to_client(sender, static_remote(1), "second", absent, text_command("b"))));
  // The packet comes in under remote 1 but is addressed to remote 2, and this mismatch is refused
  // with an error.
  auto foreign = packet_to_hub(sender, static_remote(1), "foreign");
  *foreign.mutable_target_remote_info() = static_remote(2);
  auto refused = TraitDataStreamPacketServer::server_process_packet_content(std::move(foreign));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().to_string(), HasSubstr("Destination::TargetRemoteInfo different: "));
  // A refused query leaves no answer behind, and the absent client's queue still holds just the
  // two packets, in sending order.
  EXPECT_TRUE(drain(sender).empty());
  const auto queued = drain(absent);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].context_id(), "first");
  EXPECT_EQ(queued[1].context_id(), "second");
}

}  // namespace
