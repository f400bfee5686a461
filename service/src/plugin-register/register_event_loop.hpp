#pragma once

#include <cstdint>

// The event-loop plugin ("plugin-event-loop"): it receives the env reference only. Always 0.
std::int32_t just_register_plugin_event_loop();
