#include "basic-system/vezudu_log.hpp"

// Defined here, beside the deliverable's other exports, so that it stays visible.
extern "C" {
__attribute__((visibility("default"))) VezuduLogFunction g_log_function = photo_e::default_print_log_content;
}
