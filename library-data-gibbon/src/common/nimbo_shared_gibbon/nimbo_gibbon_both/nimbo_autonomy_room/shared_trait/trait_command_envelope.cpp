/*
 * Moves command messages in and out of protobuf envelopes by reflection, so one implementation
 * serves types that only the callers know. Envelope and response are both read through their first
 * oneof. On the answering side take_member pulls the request out, put_either wraps the outcome and
 * put_into_member stores the response; on the asking side unwrap_success reverses those steps.
 * Payloads change hands by Swap or ReleaseMessage, so the source no longer holds them afterwards.
 */
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_command_envelope.hpp"

#include <algorithm>

#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"

namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_command_envelope {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::oneof_member_debug_text;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::proto_debug_text;

// The envelope's or response's one oneof.
const OneofDescriptor& only_oneof(const Descriptor& descriptor) { return *descriptor.oneof_decl(0); }

// "std::optional<command::to_zizud::...::to_zizud_response>"
std::string optional_type_name(const OneofDescriptor& oneof) {
  std::string name = oneof.full_name();
  std::string out;
  for (const char c : name) {
    if (c == '.') {
      out += "::";
    } else {
      out += c;
    }
  }
  return "std::optional<" + out + ">";
}

// The caller passes the location in, so the error points at the command's own check and not at
// this helper.
CrateError empty_error(const OneofDescriptor& oneof, std::source_location where) {
  return crossed_shared_zoviviroz::crossed_system_trait::option_empty_error(optional_type_name(oneof),
                                                                             crate_zoviviroz::private_export::location_text(where));
}

}  // namespace

int member_number_of(const Descriptor& envelope, const Descriptor& request) {
  const OneofDescriptor& oneof = only_oneof(envelope);
  for (int i = 0; i < oneof.field_count(); ++i) {
    // Descriptors are compared by address, which works within one descriptor pool; a type of the
    // same name from another pool would not match.
    if (oneof.field(i)->message_type() == &request) return oneof.field(i)->number();
  }
  // Protobuf field numbers start at 1, so 0 can stand for no such member.
  return 0;
}

// The number must name a message field of the envelope, of the same type as the message, since
// Swap requires equal types.
void put_into_member(Message& envelope, int number, Message&& message) {
  const FieldDescriptor* member = envelope.GetDescriptor()->FindFieldByNumber(number);
  // Selecting this member clears any other member of the oneof.
  Message* target = envelope.GetReflection()->MutableMessage(&envelope, member);
  target->GetReflection()->Swap(target, &message);
}

std::unique_ptr<Message> take_member(Message& envelope, int number) {
  const auto* reflection = envelope.GetReflection();
  const FieldDescriptor* member = reflection->GetOneofFieldDescriptor(envelope, &only_oneof(*envelope.GetDescriptor()));
  if (member == nullptr || member->number() != number) return nullptr;
  // Ownership passes to the caller and the oneof is left unset, so a second take of the same
  // number gives null.
  return std::unique_ptr<Message>(reflection->ReleaseMessage(&envelope, member));
}

void put_either(Message& response, bool success, Message&& value) {
  const OneofDescriptor& either = only_oneof(*response.GetDescriptor());
  // The side is chosen by declaration order, not by field number: index 0 for Success, 1 for
  // Failed. unwrap_success reads the same order, so reordering the schema's members would swap the
  // two meanings.
  Message* target = response.GetReflection()->MutableMessage(&response, either.field(success ? 0 : 1));
  target->GetReflection()->Swap(target, &value);
}

std::unique_ptr<Message> unwrap_success(Message& envelope, int number, const UnwrapCheckLocations& checks,
                                        std::string_view failed_prefix, CrateError& error) {
  const auto* reflection = envelope.GetReflection();
  const OneofDescriptor& oneof = only_oneof(*envelope.GetDescriptor());
  const FieldDescriptor* member = reflection->GetOneofFieldDescriptor(envelope, &oneof);
  if (member == nullptr) {
    error = empty_error(oneof, checks.member_set);
    return nullptr;
  }
  if (member->number() != number) {
    error = CrateError::located("not match: " + oneof_member_debug_text(envelope, *member), checks.member_matches);
    return nullptr;
  }
  // Mutable access is needed because the Success is released from the response below; the member
  // is already set, so this does not change the oneof.
  Message* response = reflection->MutableMessage(&envelope, member);
  const OneofDescriptor& either = only_oneof(*response->GetDescriptor());
  const FieldDescriptor* side = response->GetReflection()->GetOneofFieldDescriptor(*response, &either);
  if (side == nullptr) {
    error = empty_error(either, checks.either_data_set);
    return nullptr;
  }
  // The error stays untouched on this path; unwrap_command_response tells the outcome by the null
  // pointer alone.
  if (side == either.field(0)) return std::unique_ptr<Message>(response->GetReflection()->ReleaseMessage(response, side));
  // With the default empty prefix the error text is just the Failed's debug text.
  error = CrateError::located(std::string(failed_prefix) + proto_debug_text(response->GetReflection()->GetMessage(*response, side)),
                              checks.not_failed);
  return nullptr;
}

}  // namespace nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::shared_trait::trait_command_envelope
