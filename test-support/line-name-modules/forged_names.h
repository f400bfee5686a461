#pragma once

#ifdef __cplusplus
extern "C" {
#endif
// Calls work(data) from a frame of the library's own function "call_through_forged_names".
typedef void (*CallThroughForgedNames)(void (*work)(void*), void* data);
#ifdef __cplusplus
}
#endif
