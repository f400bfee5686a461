#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_proto_schema_json.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/business_client_between_them.hpp"
#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"
#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_ident.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter {

namespace asio = boost::asio;
using business::parameter_launching::service_parameter::ServiceParameterResponse;
using business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult;
using business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent;
using business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_system_run_time::LockError;
using nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector::BusinessClientBetweenThem;

// The member set in a reader allocation answer: new reader, already existing, or error text.
using ReaderAllocResult = SharedMemoryAllocResult;

// Equal idents give equal keys: the deterministic encoding of the whole ident.
std::string ident_key(const ProtoSharedMemoryIdent& ident);

// The error of a lock wait that was cancelled.
CrateError lock_error(LockError error, std::string_view field);

// What the page's messaging reads of the page state: the page's business client, made from the
// stored service report.
class TraitWebSocketBusinessClient {
 public:
  virtual ~TraitWebSocketBusinessClient() = default;
  virtual asio::awaitable<CrateResult<BusinessClientBetweenThem>> get_web_socket_business_client() const = 0;
};

// The page state shared by both live families: the service report, the Vezudu elements of the
// open readers, and the completion of a stream allocation.
class TraitRenderGenericParameter : public virtual TraitWebSocketBusinessClient {
 public:
  [[nodiscard]] virtual std::shared_ptr<TraitRenderGenericParameter> clone_arc_basic() const = 0;
  virtual asio::awaitable<CrateResult<ServiceParameterResponse>> get_service_response() const = 0;
  virtual asio::awaitable<CrateVoid> set_service_response(ServiceParameterResponse response) const = 0;
  // Creates the stream's element through the page host, then stores it under the info's ident.
  virtual asio::awaitable<CrateVoid> insert_video_memory_reader_name(RenderReaderNecessaryInfo info) const = 0;
  // Drops the ident's element (the host removes it); an absent ident is no error.
  virtual asio::awaitable<CrateVoid> remove_video_memory_reader_name(const ProtoSharedMemoryIdent& ident) const = 0;
  // Whether the running service moves video through shared memory (the launch parameter).
  [[nodiscard]] virtual bool using_shared_memory() const;
  // Whether the page holds an element for the ident.
  virtual asio::awaitable<CrateResult<bool>> has_video_memory_reader(const ProtoSharedMemoryIdent& ident) const = 0;
  // Whether the ident's element id is taken by another ident's element, so that its element and
  // its information file get the distinct form.
  virtual asio::awaitable<CrateResult<bool>> element_id_taken(const ProtoSharedMemoryIdent& ident) const = 0;

  // Completes an allocation answer of either live family: a new reader gets its stream
  // information file in the log directory and its element; an existing one gets them only when
  // the page has no element for it; an error text fails.
  asio::awaitable<CrateVoid> create_writer_and_reader_request(ReaderAllocResult result) const;
};

// The allocation answer's member, or the empty-value error when it holds none.
CrateResult<ReaderAllocResult> allocation_answer(const SharedMemoryAllocResult& result);

// Takes a fresh business client of the page and sends with `send` (a family's send_request);
// every required field left unset goes at its schema default, so the plugin side's strict parse
// accepts the request.
template <typename Request, typename Send>
auto send_filled(const TraitWebSocketBusinessClient& page, Request request, Send send)
    -> asio::awaitable<typename std::invoke_result_t<Send, Request, BusinessClientBetweenThem>::value_type> {
  auto client = co_await page.get_web_socket_business_client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  nimbo_autonomy_room::shared_trait::trait_proto_schema_json::fill_required_defaults(request);
  co_return co_await send(std::move(request), std::move(*client));
}

// "shm-info-" + the file-name-safe pretty JSON of the whole ident + ".txt"; `suffix` goes before
// ".txt" (the distinct form of colliding idents).
CrateResult<std::string> stream_information_file_name(const ProtoSharedMemoryIdent& ident, std::string_view suffix = "");

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render::trait_render_generic_parameter
