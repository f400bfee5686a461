#include <stdint.h>

// C functions whose one-letter names a demangler would read as type encodings.
__attribute__((noinline)) static int a(int x) { return x + 1; }
__attribute__((noinline)) static int b(int x) { return x * 3; }
__attribute__((noinline)) static int i(int x) { return x - 7; }

// The addresses of a, b and i, in that order.
__attribute__((visibility("default"))) void short_c_names(uintptr_t functions[3]) {
  functions[0] = (uintptr_t)&a;
  functions[1] = (uintptr_t)&b;
  functions[2] = (uintptr_t)&i;
}
