#include "call_through_module.hpp"

// The same shape as call_through_module under another name: a build of other functions.
extern "C" [[gnu::visibility("default"), gnu::noinline]] void call_through_other_module(void (*work)(void*), void* data) {
  work(data);
  asm volatile("");
}
