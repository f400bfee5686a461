/*
 * Turns the answer to a stream allocation into something the page can show: an information file in
 * the log directory and an element in the page state. An answer is first narrowed by
 * allocation_answer, then completed by create_writer_and_reader_request, which decides by the
 * member set whether a reader has to be recorded. Recording runs in a fixed order, encode, look
 * for an id clash, write the file, insert the element, and the first failing step ends it. The
 * page state itself is reached through virtual methods, so this code holds no lock and no element.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/trait_render_generic_parameter.hpp"

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "crossed_shared_zoviviroz/crossed_system_file/file_system.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_base_string.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_serde_json_extend.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/service_launcher_parameter/service_launcher_parameter_extra.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_proto_schema_json.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_file::FileSystem;
using crossed_shared_zoviviroz::crossed_system_trait::TraitBaseString;
using crossed_shared_zoviviroz::crossed_system_trait::TraitSerdeJsonExtend;
using nimbo_autonomy_room::shared_trait::trait_proto_schema_json::proto_schema_json;
using nimbo_shared_frog::nimbo_frog_both::service_launcher_parameter::ServiceParameterRequestExtra;
using nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress;

std::string ident_key(const ProtoSharedMemoryIdent& ident) {
  std::string key;
  google::protobuf::io::StringOutputStream stream(&key);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // Map fields, if a message has them, may otherwise be written in a different order for equal
  // contents, and equal idents would then give different keys.
  coded.SetSerializationDeterministic(true);
  // The partial form does not check required fields, so an ident with one left unset still yields
  // a key.
  ident.SerializePartialToCodedStream(&coded);
  // The coded stream works in a buffer inside the string that can be longer than what was written.
  // Trim cuts the string back to the written bytes, which must happen here because key is returned
  // while both streams are still alive.
  coded.Trim();
  return key;
}

// The kind of lock error is dropped; the text names just the field whose lock was waited for.
CrateError lock_error(LockError /*error*/, std::string_view field) {
  return CrateError::located(fmt::format("lock wait cancelled: {}", field));
}

// Answers from the launch parameter held for the whole process and reads no member of the page
// state.
bool TraitRenderGenericParameter::using_shared_memory() const {
  return ServiceParameterRequestExtra::once_cell_zizud_input_parameter_default()->using_shared_memory();
}

CrateResult<std::string> stream_information_file_name(const ProtoSharedMemoryIdent& ident, std::string_view suffix) {
  // The whole ident goes into the name, so a change in any field that survives the clean-up for
  // file names gives another file. With the suffix "-x" the name ends in "-x.txt".
  auto json = TraitSerdeJsonExtend::pretty_string(proto_schema_json(ident));
  if (!json) return std::unexpected(std::move(json.error()));
  return fmt::format("shm-info-{}{}.txt", TraitBaseString::s_2_valid_file_name(*json), suffix);
}

CrateResult<ReaderAllocResult> allocation_answer(const SharedMemoryAllocResult& result) {
  std::optional<ReaderAllocResult> member;
  // An answer with no member set leaves the optional empty, and the unwrap below turns that into
  // an error. An error text counts as a member and passes through as a value.
  if (result.reader_alloc_result_case() != ReaderAllocResult::READER_ALLOC_RESULT_NOT_SET) member = result;
  return crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position(
      std::move(member), [] { return crate_zoviviroz::private_export::location_text(); });
}

namespace {

// The stream information file, then the element.
asio::awaitable<CrateVoid> record_new_reader(std::shared_ptr<TraitRenderGenericParameter> parameter,
                                             RenderReaderNecessaryInfo info) {
  // Encoded before anything is written or inserted, so an info that can't be encoded leaves no
  // trace.
  auto hex = TraitConvertProtoCompress::proto_to_compress_url_safe_string(info);
  if (!hex) co_return std::unexpected(std::move(hex.error()));
  auto taken = co_await parameter->element_id_taken(info.memory_ident());
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  std::string suffix;
  // Another ident already holds the element id this one would get, so the file name takes the
  // suffix derived from the ident to keep the two apart.
  if (*taken) {
    auto distinct = wasm_render_vezudu::vezudu_alloc_info::distinct_suffix_of(info.memory_ident());
    if (!distinct) co_return std::unexpected(std::move(distinct.error()));
    suffix = std::move(*distinct);
  }
  auto name = stream_information_file_name(info.memory_ident(), suffix);
  if (!name) co_return std::unexpected(std::move(name.error()));
  NIMBO_LOG_INFO("{}\n{}", *name, *hex);
  const std::string path = crossed_shared_zoviviroz::crossed_system_const::get_log_directory_path() + "/" + *name;
  auto written = FileSystem::new_file_result(path, std::string_view(*hex));
  // A failed write ends here, so no element is inserted for a stream whose file could not be
  // written.
  if (!written) co_return std::unexpected(std::move(written.error()));
  // The info is moved away only now, since the steps above still read its ident.
  co_return co_await parameter->insert_video_memory_reader_name(std::move(info));
}

}  // namespace

asio::awaitable<CrateVoid> TraitRenderGenericParameter::create_writer_and_reader_request(ReaderAllocResult result) const {
  // The shared pointer taken here keeps the page state alive across the awaits below.
  auto parameter = clone_arc_basic();
  switch (result.reader_alloc_result_case()) {
    case ReaderAllocResult::kAlreadyExist: {
      // The stream exists; it gets an element only when the page has none for it.
      auto shown = co_await parameter->has_video_memory_reader(result.already_exist().memory_ident());
      // A failed lookup is passed on as an error and not taken as "no element", which could add a
      // second one.
      if (!shown) co_return std::unexpected(std::move(shown.error()));
      if (*shown) co_return CrateVoid{};
      co_return co_await record_new_reader(std::move(parameter), std::move(*result.mutable_already_exist()));
    }
    case ReaderAllocResult::kErrorMessage: co_return located_error(result.error_message());
    case ReaderAllocResult::kNewReaderNecessaryInfo:
      co_return co_await record_new_reader(std::move(parameter), std::move(*result.mutable_new_reader_necessary_info()));
    // Leaves the switch for the error at the end, as does a case value that the switch doesn't
    // list.
    case ReaderAllocResult::READER_ALLOC_RESULT_NOT_SET: break;
  }
  co_return located_error("reader_alloc_result is empty");
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter
