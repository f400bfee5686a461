#pragma once

extern "C" {
// Calls work(data) from a frame of the library's own function "call_through_module".
using CallThroughModule = void (*)(void (*work)(void*), void* data);
}
