#pragma once

#include <cstddef>
#include <cstdint>

#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/shared_export_memory.hpp"

// The C interface of the collector, the service's own hub client. Messages cross as protobuf
// bytes; results come back as a status (0 success, -1 after an Error record), through a setter or
// callback, or in a byte-vector handle that only these functions make and free.

// Request handler of the host: request bytes in, a byte-vector handle of the response bytes out.
using WebSocketRequestHandler = void* (*)(const std::uint8_t* request, std::size_t length);
// Receives a spawned request's response bytes (valid during the call only); 0 when it took them.
using WebSocketSpawnedCallback = std::int32_t (*)(void* context, const std::uint8_t* data, std::size_t length);

// Register the handler of one plugin-bound request kind (a later registration replaces it), then
// make sure the collector and its hub run. 0, or -1 after logging (then nothing is started).
NIMBO_C_EXPORT std::int32_t web_socket_export_10_0_register_to_zizud_request_received(WebSocketRequestHandler handler);
NIMBO_C_EXPORT std::int32_t web_socket_export_10_1_register_to_tencent_live_request_received(WebSocketRequestHandler handler);
NIMBO_C_EXPORT std::int32_t web_socket_export_11_0_register_to_u_face_native_request_received(WebSocketRequestHandler handler);
NIMBO_C_EXPORT std::int32_t web_socket_export_11_1_register_to_b_face_native_request_received(WebSocketRequestHandler handler);

// Send the request to every render page and block until the first answer or the time limit
// (time_sec_blocking of the launch parameter); the answer's bytes go to setter(target, ...) on
// the calling thread, whose result is returned. -1 after logging otherwise; setter not called.
NIMBO_C_EXPORT std::int32_t web_socket_export_20_0_launch_to_render_request(const std::uint8_t* request, std::size_t length,
                                                                            void* target, ProtoClosureSetter setter);
NIMBO_C_EXPORT std::int32_t web_socket_export_20_1_launch_to_tencent_render_request(const std::uint8_t* request,
                                                                                    std::size_t length, void* target,
                                                                                    ProtoClosureSetter setter);
NIMBO_C_EXPORT std::int32_t web_socket_export_20_2_launch_to_face_render_request(const std::uint8_t* request, std::size_t length,
                                                                                 void* target, ProtoClosureSetter setter);

// Ask the hub for its online devices until it answers (1 second between attempts), then print
// "service launched: [launch-parameter]<hex ServiceParameterResponse>[/launch-parameter]" on
// standard output. 0, or -1 after logging when the report cannot be made.
NIMBO_C_EXPORT std::int32_t web_socket_export_22_launch_to_server_online_request();

// Decode the request and send it in a task of its own: 0 at once (the request has not left yet),
// -1 after logging when it does not decode or the task cannot start. The answer's bytes go to
// callback(context, ...) on a runtime worker; a request that fails never calls it.
NIMBO_C_EXPORT std::int32_t web_socket_export_23_0_spawned_launch_to_render_request(const std::uint8_t* request,
                                                                                    std::size_t length, void* context,
                                                                                    WebSocketSpawnedCallback callback);
NIMBO_C_EXPORT std::int32_t web_socket_export_23_1_spawned_launch_to_tencent_render_request(const std::uint8_t* request,
                                                                                            std::size_t length, void* context,
                                                                                            WebSocketSpawnedCallback callback);
NIMBO_C_EXPORT std::int32_t web_socket_export_23_2_spawned_launch_to_face_render_request(const std::uint8_t* request,
                                                                                         std::size_t length, void* context,
                                                                                         WebSocketSpawnedCallback callback);

// Byte-vector handles: a new empty one (never null); its content replaced by a copy of the bytes
// (0, or -1 after logging for a handle that is no byte vector); freed (null ignored).
NIMBO_C_EXPORT void* web_socket_export_30_vec_u8_alloc();
NIMBO_C_EXPORT std::int32_t web_socket_export_31_vec_u8_set(void* handle, const std::uint8_t* data, std::size_t length);
NIMBO_C_EXPORT void web_socket_export_32_vec_u8_free(void* handle);
