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

// The checks of an answer, in order: a member is set, it is this command's, its either-data is
// set; then the Success is handed out or the Failed becomes the error ("<prefix><debug text>").
// Every failure is located at `where`, the command's own source.
std::unique_ptr<google::protobuf::Message> unwrap_success(google::protobuf::Message& envelope, int number,
                                                          std::source_location where, std::string_view failed_prefix,
                                                          CrateError& error);

template <typename Success>
CrateResult<Success> unwrap_command_response(google::protobuf::Message& envelope, int number, std::source_location where,
                                             std::string_view failed_prefix = {}) {
  CrateError error;
  auto success = unwrap_success(envelope, number, where, failed_prefix, error);
  if (!success) return std::unexpected(std::move(error));
  Success out;
  out.Swap(static_cast<Success*>(success.get()));
  return out;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_command_envelope
