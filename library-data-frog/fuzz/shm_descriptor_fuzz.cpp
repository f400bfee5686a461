// libFuzzer target of the shared-memory descriptor reader: the "reader_info" text a painter hands
// to the reader export, up to the region descriptors it would open (opening is left out: the
// descriptors name files and regions of this machine).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "nimbo_shared_frog/nimbo_frog_both/interface_method/proto_slice_decode.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_quantization.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "nimbo_test/quiet_fuzzing.hpp"

namespace shared_memory = nimbo_shared_frog::nimbo_frog_native::shared_memory;
using nimbo_shared_frog::nimbo_frog_both::interface_method::proto_struct_from_slice_ptr;
using nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress;
using shared_memory::RenderReaderNecessaryInfo;

namespace {

// Every reading of one region descriptor gives a value or a failure with a text.
void read_descriptor(const shared_memory::SharedMemoryNecessaryInfo& info) {
  const auto path = info.linking_file_path();
  if (path && path->size() != info.mapping_link_file_path_size) std::abort();
  if (!path && path.error().to_string().empty()) std::abort();
  (void)shared_memory::is_valid_link_name(info.linking_str());
  if (info.debug_text().empty() || info.linking_file_path_debug().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nimbo_test::quiet_fuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto info = TraitConvertProtoCompress::proto_from_compress_url_safe_string<RenderReaderNecessaryInfo>(
      text, [](std::span<const std::uint8_t> bytes) {
        return proto_struct_from_slice_ptr<RenderReaderNecessaryInfo>(bytes.data(), bytes.size());
      });
  if (!info) return 0;
  const auto channel = shared_memory::VideoIdentChannelInfo::from_channel_info(*info);
  if (!channel) return 0;
  for (const auto* part : {&channel->publication, &channel->report}) {
    read_descriptor(part->shared_necessary_info);
    if (part->debug_text().empty()) std::abort();
  }
  const auto key = shared_memory::VideoMemoryIdentKey::from_proto(info->memory_ident());
  if (key && key->debug_text().empty()) std::abort();
  return 0;
}
