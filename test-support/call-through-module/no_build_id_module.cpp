#include "call_through_module.hpp"

// Built without a build id under two function names of one length, so that both builds have the
// same program headers.
extern "C" [[gnu::visibility("default"), gnu::noinline]] void NIMBO_CALL_THROUGH(void (*work)(void*), void* data) {
  work(data);
  asm volatile("");
}
