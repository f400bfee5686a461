#pragma once

#include <cstddef>
#include <cstdint>

// The face-effect plugin ("plugin-face-fx", the B face): its registration, its request bridge
// and its sender of face-render requests.
std::int32_t just_register_plugin_b_face_native();
// The hub request handler of CommandToFaceByteNativeRequest.
void* closure_core_proto_b_face_native(const std::uint8_t* request, std::size_t length);
// Sends the plugin's CommandToFaceRenderRequest to the face render page and fills its response.
std::int32_t m_send_request_to_face_render_from_b_face_native(const void* request, void* response);
