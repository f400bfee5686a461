#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request {

// One Zizud live request with the page's business client, consumed by sending it.
template <typename Request>
using ToZizudRequestSenderBasicLauncher = shared_trait::trait_web_socket_request_sender::RequestSenderLauncher<ZizudSenderFamily, TraitToZizudRequestSenderBasic<Request>>;

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_zizud_request
