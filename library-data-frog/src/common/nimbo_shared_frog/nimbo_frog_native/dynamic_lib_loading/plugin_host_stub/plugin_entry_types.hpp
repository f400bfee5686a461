#pragma once

#include <cstddef>
#include <cstdint>

// Function types that host and plugins hand each other through the plugin entries. Message
// objects cross as pointers to generated message classes; texts and bytes as pointer and length.
// A setter receives bytes valid for the call only and stores them into its target.
using PluginFnSetter = std::int32_t (*)(void* target, const std::uint8_t* data, std::size_t length);
// Sends a serialized request and hands the answer to the setter or callback: blocking (the
// setter's code, or -1) or spawned (0 at once, the callback later on a runtime worker).
using PluginFnSendRequest = std::int32_t (*)(const std::uint8_t* request, std::size_t length, void* target,
                                             PluginFnSetter setter);
using PluginFnProcessVideo = std::int32_t (*)(const void* ident, const std::uint8_t* src, std::uint8_t* dst,
                                              std::size_t width, std::size_t height);
using PluginFnWriteVideo = std::int32_t (*)(void* memory_manager, const void* ident, std::uint8_t* data,
                                            std::size_t width, std::size_t height, std::int32_t rotation,
                                            const void* format);
// level points to a 32-bit LogLevelEnum value.
using PluginFnLog = void (*)(const char* text, std::size_t length, const void* level);
using PluginFnAllocManager = void* (*)();
using PluginFnBuildInfo = std::int32_t (*)(void* build_info);
using PluginFnRemoveMemory = std::int32_t (*)(void* memory_manager, const void* ident);
using PluginFnAllocMemory = std::int32_t (*)(void* memory_manager, const void* ident, void* result);
using PluginFnHasCamera = bool (*)();
using PluginFnReadAllCapture = std::int32_t (*)(const void* memory_manager, void* result, bool is_rgba);
using PluginFnReadIdentCapture = std::int32_t (*)(const void* memory_manager, const void* ident, void* result,
                                                  bool is_rgba);
// ident null: stop processing.
using PluginFnAllowVideo = std::int32_t (*)(void* engine, const void* ident);
using PluginFnInitWindow = std::int32_t (*)(const void* face_version_config);
using PluginFnFaceRenderSend = std::int32_t (*)(const void* request, void* response);
using PluginFnTextureId = std::int32_t (*)(std::uint32_t* texture);
using PluginFnImageToTexture = std::int32_t (*)(const std::uint8_t* rgba, std::size_t width, std::size_t height,
                                                std::uint32_t texture);
using PluginFnTextureToImage = std::int32_t (*)(std::uint32_t texture, std::uint8_t* rgba, std::size_t width,
                                                std::size_t height);
using PluginFnDropConfig = std::int32_t (*)(void* config);
using PluginFnTask = std::int32_t (*)(void* data);
using PluginFnEventLoop = void (*)();
using PluginFnNodeCall = std::int32_t (*)(const void*, const std::uint8_t*, std::size_t, const std::uint8_t*,
                                          std::size_t, const std::uint8_t*, std::size_t, std::size_t);
using PluginFnNodeNotify = std::int32_t (*)(const void*, const std::uint8_t*, std::size_t);
