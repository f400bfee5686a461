// A function whose file name holds line breaks, a forged frame and symbol record, control bytes,
// a byte that is no UTF-8 and a name in UTF-8.
#line 7 "forged\n1: forged_frame at forged.c:1\nFUNC 1000 10 0 injected\x01\x7f\xff\xc3\xa9.c"
__attribute__((visibility("default"), noinline)) void call_through_forged_names(void (*work)(void*), void* data) {
  work(data);
  // Not a tail call: this frame stays on the stack while the work runs.
  __asm__ volatile("");
}
