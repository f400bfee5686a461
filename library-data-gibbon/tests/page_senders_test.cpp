// The page's sender families unwrapping answer envelopes built by the schema's field names: where
// each failure is located and what a Failed answer's text shows.

#include "support/page_collector_script.hpp"

#include <optional>
#include <regex>
#include <string>

#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_electron_request/trait_to_electron_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_b_native_request/trait_to_face_b_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_u_native_request/trait_to_face_u_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"

namespace {

namespace room = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room::view_generic_render;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using ::testing::HasSubstr;

// How an answer envelope is made: no member, another command's member, this command's member
// without either-data, or this command's Success or Failed (chosen by the member's name).
enum class Answer { no_member, other_member, no_either_data, success, failed };

// Only the oneof at index 0 is read, so the message must declare at least one. The reference stays
// valid after the message is gone, because descriptors belong to the schema's pool and not to the
// message.
const OneofDescriptor& only_oneof(const Message& message) { return *message.GetDescriptor()->oneof_decl(0); }

// Builds the envelope through reflection, so one function serves every sender family. `number` is
// both the command's number and the field number of its member in the envelope, and it must exist
// there because the lookup result is used unchecked.
template <typename ResponseEnvelope>
ResponseEnvelope answer_of(int number, Answer answer, const std::string& failed_text = "plugin says no") {
  ResponseEnvelope envelope;
  if (answer == Answer::no_member) return envelope;
  const OneofDescriptor& members = only_oneof(envelope);
  const FieldDescriptor* member = ResponseEnvelope::descriptor()->FindFieldByNumber(number);
  // Takes the oneof's first member, or its second when the first is the command's own, so the
  // oneof needs at least two members.
  if (answer == Answer::other_member) member = members.field(members.field(0) == member ? 1 : 0);
  // Asking for the mutable message is what selects the oneof member. Returning right after it
  // therefore gives an envelope whose member is set but whose response is still empty.
  Message* response = envelope.GetReflection()->MutableMessage(&envelope, member);
  if (answer == Answer::no_either_data) return envelope;
  // Another command's member gets a Success, so that it passes the checks for either-data and for
  // Failed and is stopped only by the check for this command's member.
  const bool success = answer == Answer::success || answer == Answer::other_member;
  const FieldDescriptor* side = page_script::either_member_named(*response, success ? "success_" : "failed_");
  // This selects the side even if nothing is written into it: a Success stays an empty message,
  // and a Failed with an empty text is still present.
  Message* value = response->GetReflection()->MutableMessage(response, side);
  // The text goes into the first field the Failed message declares, which must be a string in each
  // command's schema.
  if (!success) value->GetReflection()->SetString(value, value->GetDescriptor()->field(0), failed_text);
  return envelope;
}

// "<path>.cpp:<line>" where a failure text locates its check: after " at position: " for the
// empty-value texts, else at its start.
std::optional<std::pair<std::string, int>> check_location(const std::string& text) {
  // Compiled once and shared by all calls. The path part admits neither spaces nor colons, so the
  // first colon after it has to introduce the line number.
  static const std::regex located(R"(([^\s:]+\.cpp):(\d+): )");
  const auto at = text.find(" at position: ");
  // The marker is 14 characters long, hence the offset. The added ": " lets a location that ends
  // the text match the same pattern: "x at position: a/b.cpp:42" becomes "a/b.cpp:42: " and gives
  // a/b.cpp and 42.
  const std::string located_part = at == std::string::npos ? text : text.substr(at + 14) + ": ";
  std::smatch match;
  // The search would accept a location anywhere in the text, so a match that does not begin at
  // position 0 is refused.
  if (!std::regex_search(located_part, match, located) || match.position(0) != 0) return std::nullopt;
  return std::make_pair(match[1].str(), std::stoi(match[2].str()));
}

// The four failing checks of one command's unwrap each sit on a line of their own in the
// command's file, from the top: member set, either-data set, not Failed, this command's member.
template <typename Family, typename Trait>
void check_locations(int number, const std::string& file) {
  // The assertions report the same lines of this helper for every command, so the trace is what
  // tells which command failed.
  SCOPED_TRACE(file);
  std::vector<int> lines;
  // The answers come in the order of the checks they should trip, which is what lets the line
  // numbers be compared below.
  for (const Answer answer : {Answer::no_member, Answer::no_either_data, Answer::failed, Answer::other_member}) {
    auto unwrapped = Trait::unwrap(answer_of<typename Family::ResponseEnvelope>(number, answer));
    // A fatal assertion leaves only this helper, so the test goes on with the next command, and
    // the code after the loop can count on four collected lines.
    ASSERT_FALSE(unwrapped.has_value());
    const auto location = check_location(unwrapped.error().to_string());
    ASSERT_TRUE(location.has_value()) << unwrapped.error();
    // The leading slash makes the whole file name match, not just the end of a longer one.
    EXPECT_TRUE(location->first.ends_with("/" + file)) << location->first;
    lines.push_back(location->second);
  }
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()) && std::adjacent_find(lines.begin(), lines.end()) == lines.end())
      << lines[0] << " " << lines[1] << " " << lines[2] << " " << lines[3];
  // The Success here has no fields filled in, so an empty result must still unwrap.
  EXPECT_TRUE(Trait::unwrap(answer_of<typename Family::ResponseEnvelope>(number, Answer::success)).has_value());
}

// A Failed answer whose text is empty is still a failure, and its text shows the empty field.
template <typename Family, typename Trait>
void check_empty_failed_text(int number) {
  SCOPED_TRACE(number);
  auto unwrapped = Trait::unwrap(answer_of<typename Family::ResponseEnvelope>(number, Answer::failed, ""));
  ASSERT_FALSE(unwrapped.has_value());
  // A second envelope of the same form is built just to read the schema from it. It must outlive
  // `response`, which refers into it.
  typename Family::ResponseEnvelope shape = answer_of<typename Family::ResponseEnvelope>(number, Answer::failed, "");
  const Message& response = shape.GetReflection()->GetMessage(shape, shape.GetDescriptor()->FindFieldByNumber(number));
  // The field's name is read from the descriptor because it may differ between commands; a field
  // named debug_message gives the expected text debug_message: "".
  const std::string field = page_script::either_member_named(response, "failed_")->message_type()->field(0)->name();
  EXPECT_THAT(unwrapped.error().to_string(), HasSubstr(field + ": \"\""));
}

// One call per sender of a family: CHECK(Family, Trait<Request>, number, file name).
#define NIMBO_SENDER_CHECK(check, family_space, Family, Trait, prefix, suffix, number, space, request_name)          \
  check<family_space::Family, family_space::Trait<::command::space::request_name##Request>>(number,                 \
                                                                                           prefix #number suffix);
// The same call without a file name, for checks that need only the number. The semicolon is part
// of the macro because the sender lists expand it once per entry with nothing added here.
#define NIMBO_SENDER_CHECK_NUMBER(check, family_space, Family, Trait, number, space, request_name)                   \
  check<family_space::Family, family_space::Trait<::command::space::request_name##Request>>(number);

TEST(PageSenders, EachCheckOfAnAnswerIsLocatedOnItsOwnLineOfTheCommandsFile) {
// Each family's macro adapts a list entry to the check. The number is turned into text between
// prefix and suffix, so entry 13 expects to_zizud_13_trait_to_zizud_request.cpp; it must therefore
// arrive as a plain literal.
#define ZIZUD(unused, number, space, request_name, response_name)                                                     \
  NIMBO_SENDER_CHECK(check_locations, room::center_to_zizud_request, ZizudSenderFamily, TraitToZizudRequestSenderBasic, \
                     "to_zizud_", "_trait_to_zizud_request.cpp", number, space, request_name)
  // The list applies the macro to each of its senders, so a command added to the list is checked
  // without a change here. The macro's first parameter is ignored.
  NIMBO_ZIZUD_SENDERS(ZIZUD, unused)
#undef ZIZUD
#define TENCENT(unused, number, space, request_name, response_name)                                                   \
  NIMBO_SENDER_CHECK(check_locations, room::center_to_tencent_live_request, TencentLiveSenderFamily,                  \
                     TraitToTencentLiveRequestSenderBasic, "to_tencent_live_", "_trait_to_tencent_live_request.cpp",  \
                     number, space, request_name)
  NIMBO_TENCENT_LIVE_SENDERS(TENCENT, unused)
#undef TENCENT
#define FACE_U(unused, number, space, request_name, response_name)                                                    \
  NIMBO_SENDER_CHECK(check_locations, room::center_to_face_u_native_request, FaceUNativeSenderFamily,                 \
                     TraitToFaceUNativeRequestSenderBasic, "to_face_native_", "_trait_to_face_u_native_request.cpp",  \
                     number, space, request_name)
  NIMBO_FACE_U_NATIVE_SENDERS(FACE_U, unused)
#undef FACE_U
#define FACE_B(unused, number, space, request_name, response_name)                                                    \
  NIMBO_SENDER_CHECK(check_locations, room::center_to_face_b_native_request, FaceBNativeSenderFamily,                 \
                     TraitToFaceBNativeRequestSenderBasic, "to_face_b_native_", "_trait_to_face_b_native_request.cpp", \
                     number, space, request_name)
  NIMBO_FACE_B_NATIVE_SENDERS(FACE_B, unused)
#undef FACE_B
#define ELECTRON(unused, number, space, request_name, response_name)                                                  \
  NIMBO_SENDER_CHECK(check_locations, room::center_to_electron_request, ElectronSenderFamily,                         \
                     TraitToElectronRequestSenderBasic, "to_electron_browser_", "_trait_to_electron_request.cpp", number,     \
                     space, request_name)
  NIMBO_ELECTRON_SENDERS(ELECTRON, unused)
#undef ELECTRON
}

// Runs over the Zizud and Tencent Live lists only. An empty string must not be taken for a missing
// failure, so presence of the Failed side has to decide.
TEST(PageSenders, AFailedAnswerWithAnEmptyTextIsStillAFailure) {
#define ZIZUD(unused, number, space, request_name, response_name)                                                     \
  NIMBO_SENDER_CHECK_NUMBER(check_empty_failed_text, room::center_to_zizud_request, ZizudSenderFamily,                \
                            TraitToZizudRequestSenderBasic, number, space, request_name)
  NIMBO_ZIZUD_SENDERS(ZIZUD, unused)
#undef ZIZUD
#define TENCENT(unused, number, space, request_name, response_name)                                                   \
  NIMBO_SENDER_CHECK_NUMBER(check_empty_failed_text, room::center_to_tencent_live_request, TencentLiveSenderFamily,   \
                            TraitToTencentLiveRequestSenderBasic, number, space, request_name)
  NIMBO_TENCENT_LIVE_SENDERS(TENCENT, unused)
#undef TENCENT
}

TEST(PageSenders, TheZizudEngineFailureShowsItsErrorCode) {
  using Request = command::to_zizud::to_zizud_13_alloc_rtc_engine::ToZizud13AllocRtcEngineRequest;
  using Trait = room::center_to_zizud_request::TraitToZizudRequestSenderBasic<Request>;
  // The error code is left unset at first, so that the text can be seen both without and with it.
  auto answer = answer_of<room::center_to_zizud_request::ZizudSenderFamily::ResponseEnvelope>(13, Answer::failed, "no engine");
  auto without_code = Trait::unwrap(answer);
  ASSERT_FALSE(without_code.has_value());
  EXPECT_THAT(without_code.error().to_string(), HasSubstr("zizud_error_code: None"));
  // The mutable accessors return the Failed already in the envelope, so the code is added beside
  // "no engine" and does not replace it.
  answer.mutable_a_alloc_rtc_engine_13_response()->mutable_failed_zizud_13_response()->set_zizud_error_code(-42);
  auto with_code = Trait::unwrap(answer);
  ASSERT_FALSE(with_code.has_value());
  // The text set before the first unwrap is expected again, so unwrapping must leave the caller's
  // envelope unchanged.
  EXPECT_THAT(with_code.error().to_string(),
              ::testing::AllOf(HasSubstr("ToZizud13AllocRtcEngineResponseFailed { "), HasSubstr("debug_message: \"no engine\""),
                               HasSubstr("zizud_error_code: Some(-42)")));
}

}  // namespace
