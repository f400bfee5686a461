/*
 * Defines the wrap and unwrap operations that the version request to the U-face native side needs.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_u_native_request/trait_to_face_u_native_request_sender_basic.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_u_native_request {

// The operation names come from the family's context macro, as in the trait's declaration.
NIMBO_REQUEST_SENDER_DEFINE(NIMBO_FACE_U_NATIVE_SENDER_CONTEXT, ::command::to_face_native::to_face_native_10_get_version::ToFaceNative10GetVersionRequest, "")

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render::center_to_face_u_native_request
