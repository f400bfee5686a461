#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_content.hpp"

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

std::string command_text(const SharedCommand& command) {
  return command ? PacketDebugText::short_text(*command) : std::string("None");
}

}  // namespace

const SharedCommand& packet_content_message(const DataStreamPacketContent& content) {
  return std::visit([](const auto& held) -> const SharedCommand& { return held.packet_content_message; }, content);
}

std::string debug_text(const DataStreamPacketContent& content) {
  struct Describe {
    std::string operator()(const DataStreamPacketContentToServerQuery& held) const {
      return fmt::format("ToServerQuery {{ packet_content_message: {} }}", command_text(held.packet_content_message));
    }
    std::string operator()(const DataStreamPacketContentToClientOnce& held) const {
      return fmt::format("ToClientOnce {{ target_device: {}, packet_content_message: {} }}",
                         TraitWebSocketClientDevice::debug_text(held.target_device),
                         command_text(held.packet_content_message));
    }
    std::string operator()(const DataStreamPacketContentToClientType& held) const {
      return fmt::format("ToClientType {{ target_device_type: {}, packet_content_message: {} }}",
                         web_socket::proto_client_info::ProtoClientInfo_ProtoClientType_Name(held.target_device_type),
                         command_text(held.packet_content_message));
    }
  };
  return std::visit(Describe{}, content);
}

SharedCommand::SharedCommand(CommandDataToTarget command)
    : m_holder(std::make_shared<CommandDataToTarget>(std::move(command))) {}

CommandDataToTarget SharedCommand::take() && {
  CommandDataToTarget owned;
  auto holder = std::move(m_holder);
  if (!holder) return owned;
  // With no other reference left nobody can read it any more, so it moves instead of copying.
  if (holder.use_count() == 1) {
    owned.Swap(holder.get());
  } else {
    owned = *holder;
  }
  return owned;
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
