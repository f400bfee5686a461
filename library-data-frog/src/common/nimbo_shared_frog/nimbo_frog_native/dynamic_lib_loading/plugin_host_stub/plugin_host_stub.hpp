#pragma once

#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/punctuation/comma_if.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>

#include "nimbo_shared_frog/nimbo_frog_native/dynamic_lib_loading/plugin_host_stub/plugin_host_stub_table.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"

// The host stubs: one exported function per plugin entry. A stub loads the plugin library
// beside the executable on first use, looks its entry up and calls it with the stub's own
// arguments. When the library, the entry or its type cannot be had, the error goes to the
// rate-limited logger and the stub returns nothing, 0 or null.

#define NIMBO_STUB_PARAMETER(r, data, index, type) BOOST_PP_COMMA_IF(index) type BOOST_PP_CAT(argument_, index)
#define NIMBO_STUB_ARGUMENT(r, data, index, type) , BOOST_PP_CAT(argument_, index)
// "type argument_0, type argument_1, ..." of the parameter types.
#define NIMBO_STUB_PARAMETERS(...) \
  __VA_OPT__(BOOST_PP_SEQ_FOR_EACH_I(NIMBO_STUB_PARAMETER, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__)))
// ", argument_0, argument_1, ..." of the parameter types.
#define NIMBO_STUB_ARGUMENTS(...) \
  __VA_OPT__(BOOST_PP_SEQ_FOR_EACH_I(NIMBO_STUB_ARGUMENT, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__)))

#define NIMBO_DECLARE_PLUGIN_HOST_STUB(entry, plugin, result, ...) \
  NIMBO_C_EXPORT result plugin_r_##entry(NIMBO_STUB_PARAMETERS(__VA_ARGS__));
NIMBO_PLUGIN_HOST_STUB_TABLE(NIMBO_DECLARE_PLUGIN_HOST_STUB)
#undef NIMBO_DECLARE_PLUGIN_HOST_STUB

namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_host_stub {

// Whether the calling thread's last stub call reached its plugin entry (false when the library,
// the entry or its type could not be had and the stub returned its failure value).
bool last_stub_call_reached_entry();

}  // namespace nimbo_shared_frog::nimbo_frog_native::dynamic_lib_loading::plugin_host_stub
