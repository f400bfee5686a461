#include "call_through_module.hpp"

extern "C" [[gnu::visibility("default"), gnu::noinline]] void call_through_module(void (*work)(void*), void* data) {
  work(data);
  // Not a tail call: this frame stays on the stack while the work runs.
  asm volatile("");
}
