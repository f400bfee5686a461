/*
 * Turns a result that came back at once into a posted callback, so a required callback is still
 * run.
 */
#include "pp/completion_callback.hpp"

#include "pp/module.hpp"

namespace pp {

std::int32_t CompletionCallback::MayForce(std::int32_t result) const {
  if (result == PP_OK_COMPLETIONPENDING || IsOptional()) return result;
  const Module* module = Module::Get();
  if (module == nullptr || module->core() == nullptr) return result;
  // A required callback given -11 at once runs later with -11, while the caller gets -1.
  module->core()->CallOnMainThread(0, m_callback, result);
  return PP_OK_COMPLETIONPENDING;
}

}  // namespace pp
