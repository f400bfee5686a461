/*
 * Makes and removes page elements through two host functions and ties each element to a move-only
 * node. Preparation reads the service response, encodes the two arguments and loads the alloc
 * function; allocate then calls the host and wraps success in a node. A non-null m_remove marks a
 * node that still owns an element. Creation errors go back to the caller, while removal errors are
 * only logged, since a destructor has no way to return them.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/render_vezudu_node.hpp"

#include <exception>

#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/wasm_render_vezudu/vezudu_alloc_info.hpp"
#include "nimbo_shared_zoviviroz/nimbo_system_compress/string_byte_ship.hpp"
#include "nimbo_shared_zoviviroz/nimbo_trait_string/trait_convert_proto_compress.hpp"
#include "proto_google_nimbo/business/parameter_launching/vezudu_parameter.pb.h"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_vezudu_node {

using business::parameter_launching::service_parameter::ServiceParameterRequest;
using business::parameter_launching::vezudu_parameter::VezuduParameterRequest;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using nimbo_shared_zoviviroz::nimbo_trait_string::TraitConvertProtoCompress;
using vezudu_alloc_info::VezuduAllocInfo;

// Moving the shared pointer leaves the source's m_remove null, and that is what stops its
// destructor from removing the element.
RenderVezuduNode::RenderVezuduNode(RenderVezuduNode&& other) noexcept
    : m_div_id(std::move(other.m_div_id)), m_remove(std::move(other.m_remove)) {}

RenderVezuduNode& RenderVezuduNode::operator=(RenderVezuduNode&& other) noexcept {
  // Without this check, assigning a node to itself would remove the element it still owns.
  if (this != &other) {
    // The element held so far goes first; once m_div_id is overwritten, its id would be lost.
    remove_element();
    m_div_id = std::move(other.m_div_id);
    m_remove = std::move(other.m_remove);
  }
  return *this;
}

RenderVezuduNode::~RenderVezuduNode() { remove_element(); }

void RenderVezuduNode::remove_element() noexcept {
  if (!m_remove) return;
  // Taken out of the member before the host is called, so a second call finds null and the host is
  // asked at most once, even when the removal fails.
  auto remove = std::move(m_remove);
  const std::string id = m_div_id;
  CrateVoid removed;
  try {
    auto function = remove->load();
    if (!function) {
      removed = std::unexpected(std::move(function.error()));
    } else {
      removed = (**function)(id);
    }
  } catch (const std::exception& error) {
    // The function is noexcept, so an exception that left it would end the process; here it
    // becomes an error for the log line below.
    removed = located_error(fmt::format("host remove threw: {}", error.what()));
  }
  if (!removed) NIMBO_LOG_ERROR("div_id: {} dropping error: {}", id, removed.error().to_string());
}

asio::awaitable<CrateResult<PreparedVezuduNode>> RenderVezuduNode::prepare(
    std::shared_ptr<TraitRenderGenericParameter> parameter, RenderReaderNecessaryInfo info,
    std::shared_ptr<AutonomyWasmClosureVezuduNodeAlloc> alloc, std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> remove) {
  auto response = co_await parameter->get_service_response();
  // The response is already copied, so the share in the page's state is given up before the
  // encoding work.
  parameter.reset();
  if (!response) co_return std::unexpected(std::move(response.error()));
  VezuduParameterRequest request;
  *request.mutable_vezudu_directory_config() = response->directory_config();
  request.mutable_log_level_vezudu_info()->set_log_level_field(ServiceParameterRequest::LogLevelMessage::Debug);
  request.set_video_buffer_format(ServiceParameterRequest::B_G_R_A);
  request.set_console_log_output(true);
  auto vezudu_arg = TraitConvertProtoCompress::proto_to_compress_url_safe_string(request);
  if (!vezudu_arg) co_return std::unexpected(std::move(vezudu_arg.error()));
  auto reader_info = TraitConvertProtoCompress::proto_to_compress_url_safe_string(info);
  if (!reader_info) co_return std::unexpected(std::move(reader_info.error()));
  // Only the pointer goes into the prepared node, which takes no share in the alloc cell, so what
  // it points to must last until allocate has run.
  auto function = alloc->load();
  if (!function) co_return std::unexpected(std::move(function.error()));
  // The id is left for allocate to fill in, because an insert can choose it only after it holds
  // the map's lock.
  co_return PreparedVezuduNode(VezuduAllocInfo{"", std::move(*vezudu_arg), std::move(*reader_info), vezudu_alloc_info::kElementMicroSec},
                               *function, std::move(remove));
}

asio::awaitable<CrateResult<RenderVezuduNode>> RenderVezuduNode::from_reader_necessary_info(
    std::shared_ptr<TraitRenderGenericParameter> parameter, RenderReaderNecessaryInfo info,
    std::shared_ptr<AutonomyWasmClosureVezuduNodeAlloc> alloc, std::shared_ptr<AutonomyWasmClosureVezuduNodeRemove> remove,
    std::string div_id) {
  auto prepared = co_await prepare(std::move(parameter), std::move(info), std::move(alloc), std::move(remove));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  co_return std::move(*prepared).allocate(std::move(div_id));
}

// Callable only on an rvalue, since it moves the arguments and the remove cell out; a prepared
// node is good for one attempt.
CrateResult<RenderVezuduNode> PreparedVezuduNode::allocate(std::string div_id) && {
  // Copied and not moved, because the host gets one copy with the arguments and the node keeps the
  // other for its removal.
  m_info.m_div_id = div_id;
  CrateResult<std::int32_t> code;
  try {
    code = (*m_alloc)(std::move(m_info));
  } catch (const std::exception& error) {
    code = located_error(fmt::format("host alloc threw: {}", error.what()));
  }
  if (!code) return std::unexpected(std::move(code.error()));
  // The call can succeed and still report failure: a code of 3 becomes an error ending in 3, and
  // no node is made, so the remove function is not called for it.
  if (*code != 0) return located_error(fmt::format("vezudu alloc result error: {}", *code));
  return RenderVezuduNode(std::move(div_id), std::move(m_remove));
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::wasm_render_vezudu::render_vezudu_node
