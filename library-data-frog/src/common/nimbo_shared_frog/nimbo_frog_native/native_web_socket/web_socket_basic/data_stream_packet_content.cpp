/*
 * Turns packet contents into debug text and manages the shared command inside them. The text
 * functions for a whole content and for a bare target with its command meet in one formatter, so
 * both give the same ToClientOnce form. Taking a command empties its SharedCommand first, then
 * swaps or copies the message depending on who else still holds it.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/data_stream_packet_content.hpp"

#include <fmt/format.h>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/packet_debug_text.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {
namespace {

std::string command_text(const SharedCommand& command) {
  // A default-constructed or already taken command has no message to dereference, so it prints as
  // None.
  return command ? PacketDebugText::short_text(*command) : std::string("None");
}

std::string client_once_text(const ProtoClientInfo& target_device, const std::string& command) {
  return fmt::format("ToClientOnce {{ target_device: {}, packet_content_message: {} }}",
                     TraitWebSocketClientDevice::debug_text(target_device), command);
}

}  // namespace

const SharedCommand& packet_content_message(const DataStreamPacketContent& content) {
  // The spelled-out return type matters: without it the lambda would return a copy. The reference
  // lives only as long as the content.
  return std::visit([](const auto& held) -> const SharedCommand& { return held.packet_content_message; }, content);
}

std::string debug_text(const DataStreamPacketContent& content) {
  struct Describe {
    std::string operator()(const DataStreamPacketContentToServerQuery& held) const {
      return fmt::format("ToServerQuery {{ packet_content_message: {} }}", command_text(held.packet_content_message));
    }
    std::string operator()(const DataStreamPacketContentToClientOnce& held) const {
      return client_once_text(held.target_device, command_text(held.packet_content_message));
    }
    std::string operator()(const DataStreamPacketContentToClientType& held) const {
      return fmt::format("ToClientType {{ target_device_type: {}, packet_content_message: {} }}",
                         web_socket::proto_client_info::ProtoClientInfo_ProtoClientType_Name(held.target_device_type),
                         command_text(held.packet_content_message));
    }
  };
  // An alternative added to the variant needs its own overload here, or this stops compiling.
  return std::visit(Describe{}, content);
}

std::string client_once_debug_text(const ProtoClientInfo& target_device, const CommandDataToTarget& command) {
  return client_once_text(target_device, PacketDebugText::short_text(command));
}

SharedCommand::SharedCommand(CommandDataToTarget command)
    : m_holder(std::make_shared<CommandDataToTarget>(std::move(command))) {}

// A null pointer still yields a holder, so unlike a default-constructed SharedCommand the result
// tests true.
SharedCommand::SharedCommand(std::unique_ptr<CommandDataToTarget> command)
    : m_holder(command ? std::shared_ptr<CommandDataToTarget>(std::move(command)) : std::make_shared<CommandDataToTarget>()) {}

CommandDataToTarget SharedCommand::take() && {
  CommandDataToTarget owned;
  std::move(*this).take_into(owned);
  return owned;
}

void SharedCommand::take_into(CommandDataToTarget& target) && {
  // Moving the reference into a local empties this object and drops the reference on every return
  // path. With two holders, the first take sees a count of 2 and copies; a later take by the other
  // sees 1 and swaps.
  auto holder = std::move(m_holder);
  if (!holder) {
    target.Clear();
    return;
  }
  // With no other reference left nobody can read it any more, so it moves instead of copying.
  if (holder.use_count() == 1) {
    // The old contents of the target land in the holder and are destroyed with it.
    target.Swap(holder.get());
  } else {
    target.CopyFrom(*holder);
  }
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
