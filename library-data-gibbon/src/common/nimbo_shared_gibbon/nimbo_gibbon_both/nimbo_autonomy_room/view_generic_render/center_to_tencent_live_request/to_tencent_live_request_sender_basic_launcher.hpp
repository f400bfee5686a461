#pragma once

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request {

// One Tencent live request with the page's business client, consumed by sending it.
template <typename Request>
using ToTencentLiveRequestSenderBasicLauncher = shared_trait::trait_web_socket_request_sender::RequestSenderLauncher<TencentLiveSenderFamily, TraitToTencentLiveRequestSenderBasic<Request>>;

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request
