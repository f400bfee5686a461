#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_client_device.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server {

using web_socket_basic::CrateError;
using web_socket_basic::CrateResult;
using web_socket_basic::ProtoClientInfo;

// The handshake's reading of the client's identity from the request path; it acts once. The
// identity goes to the connection over a one-shot hand-over; a path that names no acceptable
// identity (undecodable, no device id, an undeclared client type) closes the hand-over unsent and
// is kept as the refusal, and the connection then refuses the upgrade.
class ServerWebClosureOnce {
 public:
  explicit ServerWebClosureOnce(crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<ProtoClientInfo> sender)
      : m_sender(std::move(sender)) {}

  // `target` is the request target: the path, maybe followed by a query, which is ignored.
  void operator()(std::string_view target);

  // The identity a path names: every leading "/" stripped, then the path text of the identity.
  static CrateResult<ProtoClientInfo> identity_of_path(std::string_view path);

  // Why the path named no identity, once; nothing when it named one.
  std::optional<CrateError> take_refusal() { return std::exchange(m_refusal, std::nullopt); }

 private:
  std::optional<crossed_shared_zoviviroz::crossed_system_run_time::OneshotSender<ProtoClientInfo>> m_sender;
  std::optional<CrateError> m_refusal;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server
