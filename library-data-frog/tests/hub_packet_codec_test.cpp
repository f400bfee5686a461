/*
 * Checks the encoding of hub packets, their split into meta and content, the header the hub routes
 * by, and the debug text. Bytes pass from a message to a decoded packet, then to a meta part and
 * one content variant chosen by the destination; the reverse path rebuilds a packet. HubPacket
 * reads the same bytes for forwarding, and its routing has to agree with the split. Many inputs
 * are written as protobuf wire bytes, where a tag is the field number times 8 plus the wire type,
 * so 52 in hex is field 10 with a length.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/extend_trait_data_stream_packet_content_message.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/hub_wire_packet.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_remote_address.hpp"
#include "support/hub_test_support.hpp"

namespace {

using namespace hub_test;
using namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const bool environment = install_hub_test_environment();

std::string hex(const std::string& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) text += fmt::format("{:02X}", byte);
  return text;
}

std::string from_hex(std::string_view text) {
  std::string bytes;
  // Digits are taken in pairs, and a last odd digit would be ignored, so the literals below need
  // an even length.
  for (std::size_t at = 0; at + 1 < text.size(); at += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(at, 2)), nullptr, 16)));
  return bytes;
}

ProtoPacketData sample_packet() {
  return packet_to_client(identity(render_type, "page"), static_remote(20104), "ctx-1", identity(collector_type, "svc"),
                          text_command("hello"));
}

// Runs both steps, decoding and splitting, so an error may come from either; it is passed on
// unchanged.
CrateResult<std::pair<DataStreamPacketMeta, DataStreamPacketContent>> split_bytes(const std::string& bytes) {
  auto packet = TraitDataStreamPacket::from_msg(WebSocketMessage::binary(bytes));
  if (!packet) return std::unexpected(packet.error());
  return TraitDataStreamPacket::into_meta_content(std::move(*packet));
}

// Required fields go out even when they are empty, and the split tests rely on this: they append
// their destinations to these eight bytes.
TEST(HubFrameCodec, EmptyPacketStillWritesItsFourRequiredFields) {
  // client_info, remote_info, context_id and to_target_data, each with length 0, in field order.
  EXPECT_EQ(hex(TraitDataStreamPacket::to_msg(ProtoPacketData{}).payload), "0A0012001A005200");
}

TEST(HubFrameCodec, EncodingMatchesTheStandardEncodingOfAFullPacket) {
  // The three packets cover the three destinations: one client, a client type and the hub itself.
  for (const auto& packet : {sample_packet(),
                             packet_to_type(identity(render_type, "p"), static_remote(1), "c", browser_type, text_command("t")),
                             packet_to_hub(identity(browser_type, "b"), static_remote(9), "q")}) {
    const auto message = TraitDataStreamPacket::to_msg(packet);
    EXPECT_EQ(message.kind, WebSocketMessage::Kind::binary);
    EXPECT_EQ(hex(message.payload), hex(packet.SerializePartialAsString()));
    auto decoded = TraitDataStreamPacket::from_msg(message);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->SerializePartialAsString(), packet.SerializePartialAsString());
  }
}

// Decoding does not ask for required fields; a packet without a destination is refused only when
// it is split.
TEST(HubFrameCodec, ZeroBytesDecodeToDefaultsAndThenHaveNoDestination) {
  auto packet = TraitDataStreamPacket::from_msg(WebSocketMessage::binary(""));
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->client_info().client_type(), collector_type);
  EXPECT_EQ(packet->context_id(), "");
  EXPECT_EQ(packet->remote_info().remote_type(), ProtoRemoteInfo::ProcessBinaryRouter);
  auto split = TraitDataStreamPacket::into_meta_content(std::move(*packet));
  ASSERT_FALSE(split.has_value());
  EXPECT_THAT(split.error().to_string(),
              MatchesRegex(".*frog/src/common/.*/extend_trait_data_stream_packet\\.cpp:[0-9]+: destination empty"));
}

TEST(HubFrameCodec, NonBinaryAndUndecodableMessagesAreRefused) {
  const std::string valid = TraitDataStreamPacket::to_msg(sample_packet()).payload;
  struct Case {
    WebSocketMessage message;
    std::string expected;
  };
  // The two text messages carry a valid packet and are refused for their kind alone. 0A 05 08
  // announces five bytes and holds one, and 07 uses wire type 7, which protobuf does not have.
  const Case cases[] = {
      {WebSocketMessage::text(hex(valid)), "msg type not support: Text("},
      {WebSocketMessage::text(valid), "msg type not support: Text("},
      {WebSocketMessage::binary("\x0A\x05\x08"), "DecodeError"},
      {WebSocketMessage::binary(std::string("\x07", 1)), "DecodeError"},
      // Far more memory decoded than bytes: a million and one empty entries of an undeclared field.
      {WebSocketMessage::binary([&] {
         std::string bytes = valid;
         // The loop runs 1,000,001 times, one entry over the limit. 78 is field 15 as a varint,
         // and the explicit length 2 keeps the zero byte, which would otherwise end the literal.
         for (int i = 0; i <= 1'000'000; ++i) bytes.append("\x78\x00", 2);
         return bytes;
       }()),
       "too many entries: more than 1000000"},
  };
  for (const auto& c : cases) {
    auto decoded = TraitDataStreamPacket::from_msg(c.message);
    ASSERT_FALSE(decoded.has_value()) << c.message.debug_text();
    EXPECT_THAT(decoded.error().to_string(), HasSubstr(c.expected));
    EXPECT_THAT(decoded.error().to_string(), HasSubstr("extend_trait_data_stream_packet.cpp:"));
  }
}

TEST(HubFrameCodec, UnknownFieldsAreSkippedAndMissingOnesKeepTheirDefaults) {
  // Field 4 (unused) and field 3 missing: the packet still decodes.
  const std::string bytes = from_hex("0A0408011200") + std::string("\x22\x02xy", 4) + from_hex("2A00");
  // Field 1 holds type 1 and an empty id, field 4 holds xy, and 2A 00 is field 5, an empty but
  // present target.
  auto packet = TraitDataStreamPacket::from_msg(WebSocketMessage::binary(bytes));
  ASSERT_TRUE(packet.has_value()) << packet.error().to_string();
  EXPECT_EQ(packet->client_info().client_type(), render_type);
  EXPECT_EQ(packet->context_id(), "");
  EXPECT_TRUE(packet->has_target_client_info());
  // An unknown field is dropped, not carried along, so xy does not come back when the packet is
  // encoded again.
  EXPECT_EQ(TraitDataStreamPacket::to_msg(*packet).payload.find("xy"), std::string::npos);
}

TEST(HubPacketSplit, TargetTypeMustBeADeclaredClientType) {
  const std::string base = TraitDataStreamPacket::to_msg(ProtoPacketData{}).payload;
  struct Case {
    std::string field;
    std::optional<ProtoClientType> type;
    std::string error;
  };
  // 30 is field 6 as a varint, followed by the type: 3003 asks for type 3. The last case is -1 in
  // the ten bytes protobuf gives a negative enum.
  const Case cases[] = {
      {"3000", collector_type, ""},
      {"3001", render_type, ""},
      {"3002", browser_type, ""},
      {"3003", std::nullopt, "ProtoClientType error: 3"},
      {"3007", std::nullopt, "ProtoClientType error: 7"},
      {"30FFFFFFFFFFFFFFFFFF01", std::nullopt, "ProtoClientType error: -1"},
  };
  for (const auto& c : cases) {
    auto split = split_bytes(base + from_hex(c.field));
    if (c.type) {
      ASSERT_TRUE(split.has_value()) << c.field << ": " << split.error().to_string();
      const auto* held = std::get_if<DataStreamPacketContentToClientType>(&split->second);
      ASSERT_NE(held, nullptr) << c.field;
      EXPECT_EQ(held->target_device_type, *c.type);
    } else {
      ASSERT_FALSE(split.has_value()) << c.field;
      EXPECT_THAT(split.error().to_string(), testing::EndsWith(": " + c.error));
    }
  }
}

TEST(HubPacketSplit, TheDestinationMemberReadLastWinsAlsoWhenItsNumberIsUndeclared) {
  const std::string base = TraitDataStreamPacket::to_msg(ProtoPacketData{}).payload;
  struct Case {
    std::string fields;
    // The variant routed to, or the error.
    std::optional<std::size_t> variant;
    std::string error;
  };
  // 2A is field 5, a client; 30 is field 6, a type; 3A is field 7, a hub. In 3003 2A00 the bad
  // type is replaced by the client that follows, so the packet passes; the other way round the bad
  // type is read last and refused.
  const Case cases[] = {
      {"2A00" "3003", std::nullopt, "ProtoClientType error: 3"},
      {"3003" "2A00", 1, ""},
      {"3001" "2A00", 1, ""},
      {"2A00" "3001", 2, ""},
      {"3A00" "3007", std::nullopt, "ProtoClientType error: 7"},
      {"3007" "3001", 2, ""},
      {"3001" "3007", std::nullopt, "ProtoClientType error: 7"},
  };
  for (const auto& c : cases) {
    const std::string bytes = base + from_hex(c.fields);
    // The decoded packet and the hub's reading of its header agree.
    auto split = split_bytes(bytes);
    // The header is read without complaint even for an undeclared type; the refusal comes from
    // checked_destination.
    auto header = HubPacket::from_msg(WebSocketMessage::Kind::binary, bytes);
    ASSERT_TRUE(header.has_value()) << c.fields;
    auto routed = header->checked_destination();
    if (c.variant) {
      ASSERT_TRUE(split.has_value()) << c.fields << ": " << split.error().to_string();
      EXPECT_EQ(split->second.index(), *c.variant) << c.fields;
      ASSERT_TRUE(routed.has_value()) << c.fields;
      // Variants 1 and 2 map to destination fields 5 and 6: 5 + 1 - 1 = 5, and 5 + 2 - 1 = 6. A
      // variant added or moved ahead of them breaks this sum.
      EXPECT_EQ(static_cast<std::size_t>(*routed), ProtoPacketData::kTargetClientInfo + *c.variant - 1) << c.fields;
    } else {
      ASSERT_FALSE(split.has_value()) << c.fields;
      EXPECT_THAT(split.error().to_string(), testing::EndsWith(": " + c.error));
      ASSERT_FALSE(routed.has_value()) << c.fields;
      EXPECT_THAT(routed.error().to_string(), testing::EndsWith(": " + c.error));
    }
  }
}

TEST(HubPacketHeader, TheCommandTravelsAsItsBytesUnlessDecodingChangesIt) {
  const auto packet = sample_packet();
  const std::string bytes = TraitDataStreamPacket::to_msg(packet).payload;
  auto read = HubPacket::from_msg(WebSocketMessage::Kind::binary, bytes);
  ASSERT_TRUE(read.has_value());
  const auto to = identity(render_type, "someone");
  ProtoPacketData forwarded;
  // Parsing checks required fields, so success here means that the forwarded bytes form a complete
  // packet with its new target.
  ASSERT_TRUE(forwarded.ParseFromString(read->to_client(to).joined()));
  EXPECT_EQ(forwarded.to_target_data().SerializeAsString(), packet.to_target_data().SerializeAsString());
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(forwarded.target_client_info(), to));
  EXPECT_EQ(forwarded.context_id(), packet.context_id());

  // A command with a field its type does not declare, in two pieces: merged, and the field gone.
  const std::string undeclared("\xF8\x07\x01", 3);
  // 52 is field 10, the command, followed by a one-byte length, which is enough for sizes below
  // 128. F8 07 decodes to 1016 = 127 * 8, so the piece holds field 127 with the value 1.
  const std::string second_piece = std::string("\x52") + static_cast<char>(undeclared.size()) + undeclared;
  auto changed = HubPacket::from_msg(WebSocketMessage::Kind::binary, bytes + second_piece);
  ASSERT_TRUE(changed.has_value()) << changed.error().to_string();
  ProtoPacketData cleaned;
  ASSERT_TRUE(cleaned.ParseFromString(changed->to_client(to).joined()));
  EXPECT_EQ(cleaned.to_target_data().SerializeAsString(), packet.to_target_data().SerializeAsString());
  // After the merge the command is encoded anew, so the undeclared bytes are gone from what the
  // hub would send.
  EXPECT_EQ(changed->command_field.bytes.find(undeclared), std::string::npos);
}

TEST(HubPacketHeader, ALargeCommandStaysInThePayloadItCameInWhenThatIsMostlyTheCommand) {
  // Two mebibytes, so that the command, or in one case the context id, makes up nearly the whole
  // payload.
  const std::string large(std::size_t{2} << 20, 'x');
  const auto to = identity(render_type, "someone");
  struct Case {
    const char* name;
    std::string context_id;
    std::string command_text;
    // Appended: a second piece of the command, which decoding merges.
    std::string after;
    bool taker;
    bool kept_in_payload;
  };
  const std::string undeclared("\xF8\x07\x01", 3);
  // Keeping the payload needs three things: somebody to hand it over, a command that fills most of
  // it, and bytes that decoding leaves as they are. Each later row lacks one. With the large
  // context id, keeping it would hold two mebibytes for the word hello.
  const Case cases[] = {
      {"large command", "ctx", large, "", true, true},
      {"nobody to take the payload", "ctx", large, "", false, false},
      {"large context id, small command", large, "hello", "", true, false},
      {"command changed by decoding", "ctx", large, std::string("\x52") + static_cast<char>(undeclared.size()) + undeclared, true, false},
  };
  for (const auto& c : cases) {
    const auto packet = packet_to_client(identity(render_type, "page"), static_remote(20104), c.context_id, identity(collector_type, "svc"),
                                         text_command(c.command_text));
    const auto payload = std::make_shared<const std::string>(TraitDataStreamPacket::to_msg(packet).payload + c.after);
    int taken = 0;
    const PayloadTaker take = [&]() -> std::shared_ptr<const void> {
      ++taken;
      return payload;
    };
    auto read = HubPacket::from_msg(WebSocketMessage::Kind::binary, *payload, nullptr, c.taker ? take : PayloadTaker{});
    ASSERT_TRUE(read.has_value()) << c.name;
    const auto command = read->command_field.bytes;
    // The view lies in the payload if its first byte does; the owner compared below must then be
    // the payload's, or the view could outlive its memory.
    const bool in_payload = command.data() >= payload->data() && command.data() < payload->data() + payload->size();
    EXPECT_EQ(in_payload, c.kept_in_payload) << c.name;
    EXPECT_EQ(read->command_field.owner == payload, c.kept_in_payload) << c.name;
    // The payload is asked for once when it is kept and not at all when it is not, so a copy does
    // not hold on to it.
    EXPECT_EQ(taken, c.kept_in_payload ? 1 : 0) << c.name;
    ProtoPacketData forwarded;
    ASSERT_TRUE(forwarded.ParseFromString(read->to_client(to).joined())) << c.name;
    EXPECT_EQ(forwarded.to_target_data().SerializeAsString(), packet.to_target_data().SerializeAsString()) << c.name;
    EXPECT_EQ(forwarded.context_id(), c.context_id) << c.name;
  }
}

TEST(HubPacketSplit, HubTargetMustEqualThePacketsOwnHub) {
  const auto dynamic = [](std::uint64_t handle) {
    ProtoRemoteInfo remote;
    remote.set_remote_type(ProtoRemoteInfo::ProcessBinaryRouter);
    remote.mutable_port_info()->set_dynamic_listening_port(handle);
    return remote;
  };
  ProtoRemoteInfo no_port;
  no_port.set_remote_type(ProtoRemoteInfo::CommandRemoteCenter);
  ProtoRemoteInfo center_static = static_remote(20104);
  center_static.set_remote_type(ProtoRemoteInfo::CommandRemoteCenter);
  struct Case {
    ProtoRemoteInfo own;
    ProtoRemoteInfo target;
    bool equal;
  };
  // Type, kind of port and value must all match: a static 20104 differs from a dynamic 20104, and
  // a hub without a port equals itself but not one of another type.
  const Case cases[] = {
      {static_remote(20104), static_remote(20104), true},
      {static_remote(20104), static_remote(20105), false},
      {static_remote(20104), center_static, false},
      {static_remote(20104), dynamic(20104), false},
      {dynamic(7), dynamic(7), true},
      {dynamic(7), dynamic(8), false},
      {no_port, no_port, true},
      {no_port, ProtoRemoteInfo{}, false},
  };
  for (const auto& c : cases) {
    // The target is replaced on the next line, so that it can differ from the packet's own hub.
    auto packet = packet_to_hub(identity(render_type, "p"), c.own, "q");
    *packet.mutable_target_remote_info() = c.target;
    auto split = TraitDataStreamPacket::into_meta_content(std::move(packet));
    if (c.equal) {
      ASSERT_TRUE(split.has_value()) << split.error().to_string();
      EXPECT_TRUE(std::holds_alternative<DataStreamPacketContentToServerQuery>(split->second));
    } else {
      ASSERT_FALSE(split.has_value()) << c.target.ShortDebugString();
      EXPECT_THAT(split.error().to_string(), HasSubstr("Destination::TargetRemoteInfo different: "));
    }
  }
}

TEST(HubPacketSplit, MetaAndContentComeFromThePacket) {
  auto split = TraitDataStreamPacket::into_meta_content(sample_packet());
  ASSERT_TRUE(split.has_value());
  const auto& [meta, content] = *split;
  EXPECT_EQ(meta.context_id, "ctx-1");
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(meta.self_device_id, identity(render_type, "page")));
  EXPECT_EQ(meta.remote_server.port_info().static_listening_port(), 20104u);
  const auto* once = std::get_if<DataStreamPacketContentToClientOnce>(&content);
  ASSERT_NE(once, nullptr);
  EXPECT_TRUE(TraitWebSocketClientDevice::same_device(once->target_device, identity(collector_type, "svc")));
  EXPECT_EQ(text_of(*once->packet_content_message), "hello");
}

TEST(HubPacketSplit, RebuiltPacketsSplitToTheSameContent) {
  const DataStreamPacketMeta meta{"ctx", identity(render_type, "a"), static_remote(20110)};
  // The query content names no hub, so rebuilding has to fill the target from the meta's remote
  // server, which the split then accepts as equal.
  auto query = TraitDataStreamPacket::from_meta_content(meta, DataStreamPacketContentToServerQuery{SharedCommand(online_request())});
  EXPECT_TRUE(TraitWebSocketRemoteAddress::same_remote(query.target_remote_info(), meta.remote_server));
  auto split_query = TraitDataStreamPacket::into_meta_content(std::move(query));
  ASSERT_TRUE(split_query.has_value());
  EXPECT_TRUE(std::holds_alternative<DataStreamPacketContentToServerQuery>(split_query->second));

  auto typed = TraitDataStreamPacket::from_meta_content(
      meta, DataStreamPacketContentToClientType{browser_type, SharedCommand(text_command("x"))});
  EXPECT_EQ(typed.target_type_info(), browser_type);
  EXPECT_EQ(typed.context_id(), "ctx");
  EXPECT_EQ(text_of(typed.to_target_data()), "x");
}

TEST(HubPacketSplit, ContentCopiesShareOneCommandUntilRebuilt) {
  SharedCommand shared(text_command("payload"));
  const DataStreamPacketMeta meta{"ctx", identity(render_type, "a"), static_remote(1)};
  DataStreamPacketContentToClientOnce first{identity(render_type, "b"), shared};
  DataStreamPacketContentToClientOnce second{identity(render_type, "c"), shared};
  // Three holders: shared itself and the two contents. No command has been copied yet, as the
  // equal addresses below confirm.
  EXPECT_EQ(shared.use_count(), 3);
  EXPECT_EQ(&*first.packet_content_message, &*second.packet_content_message);
  // Moving first gives up its hold, so the count falls from 3 to 2, while the built packet gets a
  // full command of its own.
  auto built = TraitDataStreamPacket::from_meta_content(meta, std::move(first));
  // The other holders still read the whole command.
  EXPECT_EQ(shared.use_count(), 2);
  EXPECT_EQ(text_of(*shared), "payload");
  EXPECT_EQ(text_of(built.to_target_data()), "payload");
  // This hold is taken and its result dropped; the last take, through shared, must still yield the
  // whole text.
  std::move(second.packet_content_message).take();
  EXPECT_EQ(text_of(std::move(shared).take()), "payload");
}

TEST(HubOnlineAnswer, ListsEveryIdentityOfEveryType) {
  DeviceOnlineMapSet online;
  // With nobody online the answer still names the online response, so the asker gets an empty list
  // and not an empty command.
  EXPECT_TRUE(TraitDataStreamPacketContentMessage::from_server_query(online).to_server_response_data().has_s_online_10_response());
  EXPECT_TRUE(online_list(TraitDataStreamPacketContentMessage::from_server_query(online)).empty());
  online[render_type].insert(identity(render_type, "a"));
  online[render_type].insert(identity(render_type, "b"));
  online[collector_type].insert(identity(collector_type, "c"));
  const auto answer = TraitDataStreamPacketContentMessage::from_server_query(online);
  EXPECT_EQ(answer.to_target_data_case(), CommandDataToTarget::kToServerResponseData);
  std::set<std::string> ids;
  for (const auto& listed : online_list(answer)) ids.insert(listed.client_id());
  EXPECT_EQ(ids, (std::set<std::string>{"a", "b", "c"}));
}

TEST(HubPacketText, BytesFieldsShowTheirSizeAndLongTextsAreCut) {
  CommandDataToTarget command;
  auto* raw = command.mutable_to_face_native_request_data()
                  ->mutable_a_change_bundle_item_16_request()
                  ->mutable_create_info_field()
                  ->mutable_image_request_data_u()
                  ->mutable_img_raw_field_data();
  // 1 << 20 is the 1048576 that the text has to show in place of the bytes.
  raw->set_img_buffer_rgba(std::string(1 << 20, 'S'));
  const std::string shown = PacketDebugText::short_text(command);
  EXPECT_THAT(shown, HasSubstr("<1048576 bytes>"));
  EXPECT_EQ(shown.find("SSSS"), std::string::npos);

  const std::string long_text = PacketDebugText::short_text(text_command(std::string(100000, 'y')));
  // The 32 characters above the limit leave room for the note on how much was cut.
  EXPECT_LE(long_text.size(), PacketDebugText::max_text_size + 32);
  CommandDataToTarget many;
  auto* listed = many.mutable_to_server_response_data()->mutable_s_online_10_response()->mutable_online_device();
  // Many short entries instead of one long text, so the cut is tried on a list as well.
  for (int i = 0; i < 2000; ++i) *listed->Add() = identity(render_type, "device-" + std::to_string(i));
  const std::string cut = PacketDebugText::short_text(many);
  EXPECT_THAT(cut, MatchesRegex(".*\\.\\.\\. \\([0-9]+ more\\)"));
  EXPECT_LE(cut.size(), PacketDebugText::max_text_size + 32);
}


TEST(HubPacketText, FieldsNamedLikeSecretsAreRedacted) {
  CommandDataToTarget zizud;
  zizud.mutable_to_zizud_request_data()->mutable_a_join_channel_17_request()->set_token("zizud-token-value");
  const std::string zizud_text = PacketDebugText::short_text(zizud);
  // The field stays visible by name while its value is replaced, so a reader can still see that a
  // token was set.
  EXPECT_THAT(zizud_text, HasSubstr("token: <redacted>"));
  EXPECT_EQ(zizud_text.find("zizud-token-value"), std::string::npos);

  CommandDataToTarget tencent;
  auto* room = tencent.mutable_to_tencent_live_request_data()
                   ->mutable_a_room_enter_leave_tencent_18_request()
                   ->mutable_enter_room_parameter_field()
                   ->mutable_enter_room_parameter();
  // Only some of these fields are secret by name: the user id and the app id must still be
  // readable, so redaction has to go field by field and not by message.
  room->set_user_id("visible-user");
  room->set_user_sig("signed-user-value");
  room->set_private_map_key("room-key-value");
  room->set_sdk_app_id(1400);
  const std::string tencent_text = PacketDebugText::short_text(tencent);
  EXPECT_THAT(tencent_text, HasSubstr("user_id: \"visible-user\""));
  EXPECT_THAT(tencent_text, HasSubstr("sdk_app_id: 1400"));
  EXPECT_THAT(tencent_text, HasSubstr("user_sig: <redacted>"));
  EXPECT_THAT(tencent_text, HasSubstr("private_map_key: <redacted>"));
  EXPECT_EQ(tencent_text.find("signed-user-value"), std::string::npos);
  EXPECT_EQ(tencent_text.find("room-key-value"), std::string::npos);
}
}  // namespace
