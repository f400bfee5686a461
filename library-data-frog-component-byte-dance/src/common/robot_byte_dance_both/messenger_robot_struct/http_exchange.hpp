#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_error_system::CrateVoid;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod : std::uint8_t { Get, Post, Patch, Delete };

// One name-only part of a multipart form (no file name, no part Content-Type).
struct FormPart {
  std::string name;
  std::string data;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;  // without the query
  QueryPairs query; // form-encoded into the URL
  std::optional<std::string> body;
  // Absent: the request carries no Content-Type header at all.
  std::optional<std::string> content_type;
  // Non-empty: the body is this multipart form.
  std::vector<FormPart> form;
  // The whole Authorization value ("Bearer ...").
  std::optional<std::string> authorization;
};

struct HttpLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{60'000};
  std::string ca_file;
  // A stop request ends the exchange as a cancellation does.
  std::stop_token stop;
};

struct HttpReply {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (case-insensitive), value trimmed.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// Form encoding: A-Z a-z 0-9 * - . _ stay, space becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text);
std::string form_decode(std::string_view text);
// "k=v&k2=v2", form-encoded.
std::string form_query(const QueryPairs& pairs);
// Header values never carry CR, LF or NUL.
CrateVoid check_header_value(std::string_view value);

// One HTTP exchange on libcurl. The transfers of the process run on one curl thread (curl multi);
// the awaiting task is resumed on its own executor and no runtime worker waits. A cancelled
// awaiting operation (asio cancellation) or a stop request on the limits' token stops the transfer. Certificates are checked; proxy
// variables are ignored for loopback hosts; redirects never carry Authorization to another host.
// The reply is returned whatever its status.
boost::asio::awaitable<CrateResult<HttpReply>> http_exchange(HttpRequest request, HttpLimits limits);

}  // namespace robot_byte_dance_both::messenger_robot_struct
