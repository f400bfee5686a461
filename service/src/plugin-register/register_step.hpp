#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

// One register step of a plugin: a host stub called with one value.
struct RegisterStep {
  std::string_view stub_name;
  std::function<std::int32_t()> call;
};

// A step that calls `stub` with `value`, logged by the stub's name.
#define NIMBO_REGISTER_STEP(stub, value) \
  RegisterStep { #stub, [] { return stub(value); } }

// The env reference of the process, fetched afresh.
void* fresh_env_reference();

// Runs the steps in order up to the first non-zero code, which is logged at Error as the step's
// name followed by `failure_suffix` (holding "{}" for the code) and returned; 0 when all pass.
std::int32_t run_register_steps(std::initializer_list<RegisterStep> steps, std::string_view failure_suffix);
