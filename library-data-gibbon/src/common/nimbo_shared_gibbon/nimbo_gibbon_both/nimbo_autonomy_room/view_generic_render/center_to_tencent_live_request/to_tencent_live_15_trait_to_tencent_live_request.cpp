/*
 * Defines the sender of command 15 to the Tencent live client, with its own source locations for
 * the four checks made on an answer. Each current() call yields the line it is written on, so keep
 * the four initializers on separate lines.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request {

namespace {

// Where each check of an answer to this command is located.
constexpr shared_trait::trait_command_envelope::UnwrapCheckLocations unwrap_checks{
    .member_set = std::source_location::current(),
    .either_data_set = std::source_location::current(),
    .not_failed = std::source_location::current(),
    .member_matches = std::source_location::current(),
};

}  // namespace

// Unlike the sender of command 10, this one passes unwrap_checks as a fourth argument.
NIMBO_REQUEST_SENDER_DEFINE(NIMBO_TENCENT_LIVE_SENDER_CONTEXT, ::command::to_tencent_live::to_tencent_live_15_alloc_shared_memory_tencent::ToTencentLive15AllocSharedMemoryTencentRequest, "", unwrap_checks)

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_tencent_live_request
