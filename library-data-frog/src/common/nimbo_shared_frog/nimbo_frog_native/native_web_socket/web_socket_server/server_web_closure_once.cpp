/*
 * Turns the path of a WebSocket request into a client identity and hands that identity to the
 * waiting connection. The call operator cuts off the query, has identity_of_path decode and check
 * the rest, then either sends the identity or stores the error for take_refusal. The sender is
 * used up by the first call, so the outcome is settled when that call returns.
 */
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_server/server_web_closure_once.hpp"

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/utf8_text.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server {
namespace {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using web_socket_basic::TraitWebSocketClientDevice;

// Without a '?' find gives npos and substr keeps the whole target; "/abc?x=1" gives "/abc".
std::string_view path_of_target(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view strip_leading_slashes(std::string_view path) {
  // "//a/b" becomes "a/b", while an empty path or one of slashes alone has no such position and
  // gives an empty view.
  const auto first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view{} : path.substr(first);
}

}  // namespace

CrateResult<ProtoClientInfo> ServerWebClosureOnce::identity_of_path(std::string_view path) {
  const std::string_view stripped = strip_leading_slashes(path);
  NIMBO_LOG_TRACE("path content: {}, type name: {}", crossed_shared_zoviviroz::crossed_system_trait::quoted_at_most(stripped),
                  crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString::s_0_last_type(
                      crossed_shared_zoviviroz::crossed_system_trait::full_type_name<ProtoClientInfo>()));
  auto identity = TraitWebSocketClientDevice::from_path_url_string(stripped);
  if (!identity) return identity;
  const auto type = TraitWebSocketClientDevice::get_device_type_number(*identity);
  // Decoding can succeed with a type number that the enum does not declare, so the number is
  // checked separately.
  if (!TraitWebSocketClientDevice::is_declared_type_number(type)) {
    return located_error(fmt::format("client_info refused: ProtoClientType error: {}", type));
  }
  if (identity->client_id().empty()) {
    return located_error("client_info refused: empty client_id: " + TraitWebSocketClientDevice::debug_text(*identity));
  }
  return identity;
}

void ServerWebClosureOnce::operator()(std::string_view target) {
  if (!m_sender) return;
  auto sender = std::move(*m_sender);
  // Moving out of the optional leaves it engaged, so the reset is what makes a second call return
  // early.
  m_sender.reset();
  auto identity = identity_of_path(path_of_target(target));
  if (!identity) {
    // Returning here destroys the local sender unsent, which is how the receiver learns that no
    // identity will come.
    m_refusal = std::move(identity.error());
    return;
  }
  // The text is made first because the send moves the identity away.
  const std::string shown = TraitWebSocketClientDevice::debug_text(*identity);
  if (auto sent = std::move(sender).send(std::move(*identity)); !sent) {
    NIMBO_LOG_ERROR("{}", CrateError::located("client_info_sender send error: " + shown).to_string());
  }
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_server
