// libFuzzer target of the launch-parameter reader: the service's first argument and the console
// report a launcher reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "nimbo_test/quiet_fuzzing.hpp"

using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterResponseExtra;
using nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress;

// A text that reads encodes again to one that reads the same; a failure has a text.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbo_test::quiet_fuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto request = ServiceParameterRequestExtra::from_launch_text(text);
  if (request) {
    const auto reread =
        ServiceParameterRequestExtra::from_launch_text(*TraitConvertProtoCompress::proto_to_compress_url_safe_string(*request));
    if (!reread || reread->SerializePartialAsString() != request->SerializePartialAsString()) std::abort();
  } else if (request.error().to_string().empty()) {
    std::abort();
  }
  const auto response = ServiceParameterResponseExtra::parse_from_console_output(text);
  if (!response && response.error().to_string().empty()) std::abort();
  return 0;
}
