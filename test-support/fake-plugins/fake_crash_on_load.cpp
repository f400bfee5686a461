// A library whose constructor crashes: loading it crashes the loading thread inside the loader,
// with the loader's lock held.

__attribute__((constructor, no_sanitize("undefined", "address"))) static void crash_while_loaded() {
  volatile int* volatile target = nullptr;
  *target = 1;
}
