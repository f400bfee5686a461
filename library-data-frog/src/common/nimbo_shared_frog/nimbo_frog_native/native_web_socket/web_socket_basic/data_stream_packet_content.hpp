#pragma once

#include <memory>
#include <string>
#include <variant>

#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"
#include "proto_google_nimbo/command/command_data_to_target.pb.h"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic {

using command::command_data_to_target::CommandDataToTarget;

// The command of a packet in a shared, immutable holder: copies of a content share it, and it is
// read by several tasks at once.
class SharedCommand {
 public:
  SharedCommand() = default;
  explicit SharedCommand(CommandDataToTarget command);
  // Holds the command without moving it; none gives the empty command.
  explicit SharedCommand(std::unique_ptr<CommandDataToTarget> command);

  const CommandDataToTarget& operator*() const { return *m_holder; }
  const CommandDataToTarget* operator->() const { return m_holder.get(); }
  explicit operator bool() const { return m_holder != nullptr; }
  [[nodiscard]] long use_count() const { return m_holder.use_count(); }

  // The command as an owned message, this reference released: moved out when it was the last
  // reference, else copied. An empty holder gives the empty command.
  CommandDataToTarget take() &&;
  // The same into `target`, which it replaces.
  void take_into(CommandDataToTarget& target) &&;

 private:
  std::shared_ptr<CommandDataToTarget> m_holder;
};

// To the hub itself.
struct DataStreamPacketContentToServerQuery {
  SharedCommand packet_content_message;
};

// To one client.
struct DataStreamPacketContentToClientOnce {
  ProtoClientInfo target_device;
  SharedCommand packet_content_message;
};

// To every online client of one type.
struct DataStreamPacketContentToClientType {
  ProtoClientType target_device_type;
  SharedCommand packet_content_message;
};

// The routing content of one packet.
using DataStreamPacketContent =
    std::variant<DataStreamPacketContentToServerQuery, DataStreamPacketContentToClientOnce, DataStreamPacketContentToClientType>;

const SharedCommand& packet_content_message(const DataStreamPacketContent& content);
// "ToClientOnce { target_device: ..., packet_content_message: ... }" and its kin, cut like
// every packet text.
std::string debug_text(const DataStreamPacketContent& content);
// That text of a ToClientOnce content with this target and command, without making the content.
std::string client_once_debug_text(const ProtoClientInfo& target_device, const CommandDataToTarget& command);

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic
