#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <google/protobuf/message.h>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_command_envelope {

using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;

// The command number of a request type: the number of its member in the request envelope.
int member_number_of(const google::protobuf::Descriptor& envelope, const google::protobuf::Descriptor& request);

// Puts the message into the envelope's member of that number (the envelope's oneof).
void put_into_member(google::protobuf::Message& envelope, int number, google::protobuf::Message&& message);

// The message of the envelope's member of that number, taken out; none when another member or
// none is set.
std::unique_ptr<google::protobuf::Message> take_member(google::protobuf::Message& envelope, int number);

// Sets the response's either-data to a copy of its Success (first member) or Failed (second).
void put_either(google::protobuf::Message& response, bool success, google::protobuf::Message&& value);

// Where each check of an answer reports its failure: one line each of the command's own file,
// which holds them in this order.
struct UnwrapCheckLocations {
  std::source_location member_set;
  std::source_location either_data_set;
  std::source_location not_failed;
  std::source_location member_matches;
};

// The checks of an answer, in order: a member is set, it is this command's, its either-data is
// set; then the Success is handed out or the Failed becomes the error ("<prefix><debug text>").
// Each failure is located at its check's place in `checks`.
std::unique_ptr<google::protobuf::Message> unwrap_success(google::protobuf::Message& envelope, int number,
                                                          const UnwrapCheckLocations& checks, std::string_view failed_prefix,
                                                          CrateError& error);

template <typename Success>
CrateResult<Success> unwrap_command_response(google::protobuf::Message& envelope, int number, const UnwrapCheckLocations& checks,
                                             std::string_view failed_prefix = {}) {
  CrateError error;
  auto success = unwrap_success(envelope, number, checks, failed_prefix, error);
  if (!success) return std::unexpected(std::move(error));
  Success out;
  out.Swap(static_cast<Success*>(success.get()));
  return out;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_command_envelope
