/*
 * Holds the one launch parameter object, built on the first call.
 */
#include "basic_util_system/basic_util_system.hpp"

ServiceParameterRequest& launch_parameter() {
  static auto* parameter = new ServiceParameterRequest();
  return *parameter;
}
