#pragma once

#include <cstdint>

// The display-capture plugin ("plugin-inverse-display"), registered in display-capture mode
// only: the env reference, the window initialiser, then its capture task with a new OpenGL 2.1
// configuration that the plugin owns from then on. The code of the first refusing step.
std::int32_t just_register_plugin_inverse_display();
// Destroys the FaceVersionConfig object at `config` (nothing for null): 0.
std::int32_t drop_closure(void* config);
