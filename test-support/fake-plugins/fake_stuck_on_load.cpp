// Stand-in for an outside "plugin-event-loop" whose constructor never returns, as a vendor library
// whose static initialiser waits on a thread of its own: loading it keeps the loading thread inside
// the loader, with the loader's lock held, for good.
#include <unistd.h>

#include "fake_plugin_kit.hpp"

__attribute__((constructor)) static void wait_for_ever_while_loaded() {
  fake_plugin_kit::trace("stuck on load");
  while (true) pause();
}
