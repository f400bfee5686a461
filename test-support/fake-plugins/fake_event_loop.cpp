// Stand-in for the outside "plugin-event-loop"; FAKE_EVENT_LOOP_RC_24 is the code of 24.
#include "fake_plugin_kit.hpp"

FAKE_ENTRY void plugin_c_event_loop_09_set_env_ref(void*) { fake_plugin_kit::trace(__func__); }
FAKE_ENTRY std::int32_t plugin_c_event_loop_24_hide_mac_icon() {
  fake_plugin_kit::trace(__func__);
  return fake_plugin_kit::configured_code("event_loop", "24");
}
