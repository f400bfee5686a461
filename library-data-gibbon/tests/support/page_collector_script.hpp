/*
 * Runs a real collector hub inside the test process and plays the plugins behind it, so that tests
 * choose what the plugins reply. hub_port registers a handler for each of four request families
 * and brings the hub up once. A handler records the request, builds the reply from the shared
 * PluginScript, and may then hold it back before returning the bytes. Tests steer that script from
 * their own threads under its lock, and one condition variable serves the waiters on both sides.
 * The script lives as long as the process, so call reset_script between tests.
 */
#pragma once

#include "proto_google_nimbo/business/shared_memory_proto/shared_memory_alloc_result.pb.h"

#include "proto_google_nimbo/business/parameter_launching/service_parameter.pb.h"

// The service's real collector on an in-process hub with scripted plugin handlers: every request
// envelope the collector receives is recorded and answered by the current script.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <future>

#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/proto_debug_text.hpp"
#include "nimbo_shared_frog/nimbo_frog_both/nimbo_proto_google_extra/to_zizud_request_extra/to_zizud_30_get_device_list_request.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_basic/web_socket_port_bridge.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/native_web_socket/web_socket_collector/web_socket_export_apply_register_received.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/autonomy_render_logic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_render/camera_rotation_task.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/shared_trait/trait_failed_from_crate_error.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/center_to_electron_response/trait_to_electron_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_electron/electron_client_connected/to_electron_request_receiver.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_electron_request/trait_to_electron_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_b_native_request/trait_to_face_b_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_face_u_native_request/trait_to_face_u_native_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_render_response/trait_to_render_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_live_request/trait_to_tencent_live_request_sender_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_tencent_render_response/trait_to_tencent_render_request_receiver_basic.hpp"
#include "nimbo_shared_gibbon/nimbo_gibbon_both/nimbo_autonomy_room/view_generic_render/center_to_zizud_request/trait_to_zizud_request_sender_basic.hpp"
#include "nimbo_test/collector_online.hpp"


namespace page_script {


namespace asio = boost::asio;
namespace room = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_room;
namespace render = nimbo_shared_gibbon::nimbo_gibbon_both::nimbo_autonomy_render;
namespace collector = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_collector;
namespace basic = nimbo_shared_frog::nimbo_frog_native::native_web_socket::web_socket_basic;
namespace zizud = room::view_generic_render::center_to_zizud_request;
namespace tencent = room::view_generic_render::center_to_tencent_live_request;
namespace face_u = room::view_generic_render::center_to_face_u_native_request;
namespace face_b = room::view_generic_render::center_to_face_b_native_request;
namespace electron = room::view_generic_render::center_to_electron_request;
using command::command_data_to_target::CommandDataToTarget;
using crossed_shared_zoviviroz::crossed_error_system::CrateError;
using crossed_shared_zoviviroz::crossed_error_system::CrateResult;
using crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using nimbo_shared_frog::nimbo_frog_both::nimbo_proto_google_extra::proto_debug_text;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;


// Sets every required field of the message, recursively, so that it passes a strict parse.
inline void fill_required(Message& message) {
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  // Optional, repeated and oneof fields are passed over, since a strict parse does not demand
  // them. A nested message is therefore filled only when the field that holds it is itself
  // required.
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (!field->is_required()) continue;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE: fill_required(*reflection->MutableMessage(&message, field)); break;
      // Reading the string and writing it back marks the field as present and keeps a value
      // already there; an unset one gets the schema default. The numeric, bool and enum cases
      // overwrite whatever was set with the default, so call this before setting real values.
      case FieldDescriptor::CPPTYPE_STRING: reflection->SetString(&message, field, reflection->GetString(message, field)); break;
      case FieldDescriptor::CPPTYPE_ENUM: reflection->SetEnum(&message, field, field->default_value_enum()); break;
      case FieldDescriptor::CPPTYPE_INT32: reflection->SetInt32(&message, field, field->default_value_int32()); break;
      case FieldDescriptor::CPPTYPE_INT64: reflection->SetInt64(&message, field, field->default_value_int64()); break;
      case FieldDescriptor::CPPTYPE_UINT32: reflection->SetUInt32(&message, field, field->default_value_uint32()); break;
      case FieldDescriptor::CPPTYPE_UINT64: reflection->SetUInt64(&message, field, field->default_value_uint64()); break;
      case FieldDescriptor::CPPTYPE_BOOL: reflection->SetBool(&message, field, field->default_value_bool()); break;
      case FieldDescriptor::CPPTYPE_FLOAT: reflection->SetFloat(&message, field, field->default_value_float()); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: reflection->SetDouble(&message, field, field->default_value_double()); break;
    }
  }
}

// The member of the response's either-data whose name starts with `prefix` ("success_" or
// "failed_"); none (and a test failure) when the schema has no such member.
inline const FieldDescriptor* either_member_named(const Message& response, std::string_view prefix) {
  // Only the first oneof of the message is searched, and the first member in it with the prefix
  // wins.
  const auto* either = response.GetDescriptor()->oneof_decl(0);
  for (int i = 0; either != nullptr && i < either->field_count(); ++i) {
    if (either->field(i)->name().starts_with(prefix)) return either->field(i);
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller still has to handle
  // the null result.
  ADD_FAILURE() << "no either-data member named " << prefix << "... in " << response.GetDescriptor()->full_name();
  return nullptr;
}

// How the scripted plugin answers the next request.
enum class Answer { Success, Failed, NoMember, OtherMember, NoEitherData };

// The collector's plugin handlers: every request envelope's bytes are recorded and the answer is
// built by the current script from the envelope's member.
struct PluginScript {
  // Guards the other members, which handler threads and test threads both use. It is not
  // recursive, so a helper that locks it must not be called while it is held.
  std::mutex lock;
  // Used when `queued` is empty. It stays in force until changed, while a queued answer serves one
  // request.
  Answer answer = Answer::Success;
  std::string failed_text = "plugin says no";
  std::vector<std::string> requests;  // raw envelope bytes, in arrival order
  // Answers held until the given number of requests arrived, then answered in reverse order.
  std::size_t hold_until = 0;
  // Every answer held while this is set.
  bool hold_all = false;
  // Signalled when a request is recorded and when hold_command or hold_all_answers changes a hold,
  // so each wait on it checks a predicate of its own.
  std::condition_variable arrived;
  // The envelope type of each recorded request, and answers used before `answer`, in order.
  std::vector<std::string> families;
  // Taken from the front, one per request that parses; a request that fails the strict parse
  // leaves the queue alone. With Failed and Success queued and `answer` set to NoMember, the third
  // request gets NoMember.
  std::deque<Answer> queued;
  // Completes a Success message: (envelope member number, request message, Success message).
  std::function<void(int, const Message&, Message&)> complete_success;
  // Answers to requests of these command numbers (of any family) wait while they are here.
  std::set<int> held_commands;
};

inline PluginScript& script() {
  // One script for the whole process, built on first use. The handlers are plain functions that
  // receive only bytes and a length, so they reach their settings through here.
  static PluginScript value;
  return value;
}

// The envelope's answer of the script, as the plugin would write it.
template <typename RequestEnvelope, typename ResponseEnvelope>
inline std::string scripted_answer(const std::string& bytes) {
  RequestEnvelope request;
  // This parse fails when a required field is missing. The answer then becomes NoMember, so a
  // badly built request gets an empty envelope instead of a Success, though its bytes are still
  // recorded.
  const bool strict = request.ParseFromString(bytes);
  ResponseEnvelope response;
  Answer answer;
  std::string failed_text;
  std::function<void(int, const Message&, Message&)> complete;
  {
    // Recording the request and choosing its answer are one locked step, so queued answers are
    // handed out in the order in which requests are recorded. The settings are copied out so that
    // the reply can be built, and complete_success run, without the lock.
    const std::lock_guard guard(script().lock);
    script().requests.push_back(bytes);
    script().families.push_back(RequestEnvelope::descriptor()->name());
    answer = strict ? script().answer : Answer::NoMember;
    if (strict && !script().queued.empty()) {
      answer = script().queued.front();
      script().queued.pop_front();
    }
    complete = script().complete_success;
    failed_text = script().failed_text;
  }
  // Wakes requests_arrived and the handlers that hold_if_asked keeps waiting for a number of
  // requests.
  script().arrived.notify_all();
  const auto* oneof = RequestEnvelope::descriptor()->oneof_decl(0);
  const auto* member = request.GetReflection()->GetOneofFieldDescriptor(request, oneof);
  // The envelope goes out with no member set at all. NoEitherData differs: it sets the member and
  // leaves that member bare.
  if (member == nullptr || answer == Answer::NoMember) return response.SerializePartialAsString();
  const auto* response_oneof = ResponseEnvelope::descriptor()->oneof_decl(0);
  // Request and response are paired by field number: a request in member 27 is answered in member
  // 27 of the response envelope.
  const FieldDescriptor* target = ResponseEnvelope::descriptor()->FindFieldByNumber(member->number());
  if (answer == Answer::OtherMember) {
    // Picks a wrong member: the first of the oneof, or the second when the first is the right one.
    // OtherMember therefore needs a response envelope with at least two members.
    target = response_oneof->field(response_oneof->field(0) == target ? 1 : 0);
  }
  // MutableMessage selects the oneof member even if nothing is then written into it, which is all
  // that NoEitherData needs.
  Message* inner = response.GetReflection()->MutableMessage(&response, target);
  if (answer != Answer::NoEitherData) {
    const bool success = answer == Answer::Success || answer == Answer::OtherMember;
    // Chosen by the schema's member names, not by the position the page's code reads.
    const FieldDescriptor* chosen = either_member_named(*inner, success ? "success_" : "failed_");
    if (chosen == nullptr) return response.SerializePartialAsString();
    Message* side = inner->GetReflection()->MutableMessage(inner, chosen);
    fill_required(*side);
    // The failure text goes into the first field by position, so the first field of a Failed
    // message has to be a single string.
    if (!success) side->GetReflection()->SetString(side, side->GetDescriptor()->field(0), failed_text);
    // A Success whose first field is a text echoes the request's first text, so answers can be
    // told apart.
    const Message& asked = request.GetReflection()->GetMessage(request, member);
    const auto* asked_text = asked.GetDescriptor()->field_count() > 0 ? asked.GetDescriptor()->field(0) : nullptr;
    const auto* answer_text = side->GetDescriptor()->field_count() > 0 ? side->GetDescriptor()->field(0) : nullptr;
    // Both fields are checked for being single strings because protobuf reflection aborts the
    // process when GetString or SetString is used on a repeated field or one of another type.
    if (success && asked_text != nullptr && answer_text != nullptr && !asked_text->is_repeated() && !answer_text->is_repeated() &&
        asked_text->cpp_type() == FieldDescriptor::CPPTYPE_STRING && answer_text->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
      side->GetReflection()->SetString(side, answer_text, asked.GetReflection()->GetString(asked, asked_text));
    }
    // Runs last, so it can replace both the defaults and the echoed text. The number passed is the
    // request's member number, also for OtherMember, where the Success message belongs to a
    // different member.
    if (success && complete) complete(member->number(), asked, *side);
  }
  // Partial serialization is needed because fill_required covers only the chosen side; the member
  // around it may lack required fields, and with NoEitherData it is left bare on purpose.
  return response.SerializePartialAsString();
}

inline void* answer_bytes(const std::string& bytes) {
  // The reply is handed to the collector as a byte-vector handle allocated through the collector's
  // own export. It is returned to the caller and not freed here.
  void* handle = ::web_socket_export_30_vec_u8_alloc();
  ::web_socket_export_31_vec_u8_set(handle, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return handle;
}

// Holds answers (on the collector's handler threads) until enough requests are in, so that
// later requests are answered first.
inline void hold_if_asked(std::size_t my_index) {
  std::unique_lock guard(script().lock);
  // The wait gives up the lock, so other handlers can record their requests meanwhile. After 60 s
  // the hold is abandoned and the answer goes out, so a forgotten release does not block a handler
  // for good.
  script().arrived.wait_for(guard, 60s, [] { return !script().hold_all; });
  if (script().hold_until == 0) return;
  script().arrived.wait_for(guard, 20s, [] { return script().requests.size() >= script().hold_until; });
  guard.unlock();
  // Spreads the waiting handlers out so that the latest request is answered first: with hold_until
  // at 3, the indexes 0, 1 and 2 sleep 150, 100 and 50 ms. The order rests on these 50 ms steps,
  // not on a lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50 * (script().hold_until - my_index)));
}

// The command number of a request envelope's member, 0 for none.
template <typename RequestEnvelope>
inline int command_of(const std::string& bytes) {
  RequestEnvelope request;
  // A request that fails the strict parse also counts as 0. Protobuf field numbers start at 1, so
  // 0 cannot be mistaken for a real command.
  if (!request.ParseFromString(bytes)) return 0;
  const auto* member = request.GetReflection()->GetOneofFieldDescriptor(request, RequestEnvelope::descriptor()->oneof_decl(0));
  return member == nullptr ? 0 : member->number();
}

inline void hold_while_command_held(int command) {
  std::unique_lock guard(script().lock);
  // Compares the number alone, so holding 15 stops command 15 of every family. The wait ends when
  // the number is erased and `arrived` is signalled, or after 60 s.
  script().arrived.wait_for(guard, 60s, [command] { return !script().held_commands.contains(command); });
}

// The handler registered for one request family. It records the request and builds the answer
// before any hold, so a test can see that a request has arrived while its answer is withheld, and
// script changes made during the hold do not alter that answer.
template <typename RequestEnvelope, typename ResponseEnvelope>
inline void* handle_request(const std::uint8_t* request, std::size_t length) {
  const std::string bytes(reinterpret_cast<const char*>(request), length);
  std::size_t index = 0;
  {
    const std::lock_guard guard(script().lock);
    // Read before scripted_answer adds the request, so the first request after a reset gets index
    // 0. hold_if_asked turns the index into a delay.
    index = script().requests.size();
  }
  auto answer = scripted_answer<RequestEnvelope, ResponseEnvelope>(bytes);
  hold_if_asked(index);
  hold_while_command_held(command_of<RequestEnvelope>(bytes));
  return answer_bytes(answer);
}

// Brings the hub up on the first call and returns the same port from then on; threads that call
// during the start wait for the static to be initialized. The handlers are registered before the
// collector client is requested, so that they are in place when requests begin to flow.
inline std::uint16_t hub_port() {
  static const std::uint16_t port = [] {
    ::web_socket_export_10_0_register_to_zizud_request_received(
        handle_request<zizud::ZizudSenderFamily::RequestEnvelope, zizud::ZizudSenderFamily::ResponseEnvelope>);
    ::web_socket_export_10_1_register_to_tencent_live_request_received(
        handle_request<tencent::TencentLiveSenderFamily::RequestEnvelope, tencent::TencentLiveSenderFamily::ResponseEnvelope>);
    ::web_socket_export_11_0_register_to_u_face_native_request_received(
        handle_request<face_u::FaceUNativeSenderFamily::RequestEnvelope, face_u::FaceUNativeSenderFamily::ResponseEnvelope>);
    ::web_socket_export_11_1_register_to_b_face_native_request_received(
        handle_request<face_b::FaceBNativeSenderFamily::RequestEnvelope, face_b::FaceBNativeSenderFamily::ResponseEnvelope>);
    const auto bridge = basic::WebSocketPortBridgeArc::from_dynamic_pointer(collector::web_socket_collector_client_once());
    EXPECT_TRUE(bridge.has_value());
    // Polls up to 200 times at 50 ms, about 10 s, for the port to be bound. If there is still none
    // after the online wait below, the result is 0, and that 0 is kept for the rest of the
    // process.
    for (int i = 0; i < 200 && !(*bridge)->bound_port(); ++i) std::this_thread::sleep_for(50ms);
    (void)nimbo_test::wait_for_collector_online(std::chrono::seconds(10));
    return (*bridge)->bound_port().value_or(0);
  }();
  return port;
}

// The page state as the messaging reads it: the hub port and the stored engine pointer.
// Whether a client of the type is online on the hub, asked as the collector.
inline bool online_within(web_socket::proto_client_info::ProtoClientInfo::ProtoClientType type, std::chrono::milliseconds limit) {
  // A steady clock keeps the limit independent of changes to the system time. The deadline is
  // checked only between polls, so a slow server request can run past it, and a limit of zero
  // returns false without asking.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    command::to_server::command_to_server::CommandToServerRequest online;
    online.mutable_s_online_10_request();
    auto answer = ConstRunTimeNative::block_on_future(
        collector::BusinessClientBetweenThem::zizud_tencent_face_client(collector::web_socket_collector_client_once())
            .send_request_to_server(online));
    // A failed request counts as not online yet and is tried again until the deadline.
    if (answer) {
      for (const auto& device : answer->s_online_10_response().online_device()) {
        if (device.client_type() == type) return true;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Starts the hub if no test has done so yet, because hub_port does that on its first call.
inline collector::BusinessClientBetweenThem page_client() { return collector::BusinessClientBetweenThem::render_client(hub_port()); }

// A service report naming the hub's port.
inline business::parameter_launching::service_parameter::ServiceParameterResponse service_response_for(std::uint16_t port) {
  business::parameter_launching::service_parameter::ServiceParameterResponse response;
  // Goes first because it writes defaults over required numeric fields and could undo a port set
  // earlier.
  fill_required(response);
  response.set_current_web_socket_listening_port(port);
  response.mutable_directory_config()->set_service_rooting_directory_path("/tmp/page-state-root");
  return response;
}

// Allocation answers (Zizud 27, Tencent 15) carry a new reader for the asked ident.
inline void answer_allocations_with(business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult::ReaderAllocResultCase kind, std::string error = "boom") {
  const std::lock_guard guard(script().lock);
  // Replaces any complete_success set before. The arguments are captured by value because the
  // function runs later, on handler threads, when this call has long returned. The `error` text
  // matters only for kErrorMessage.
  script().complete_success = [kind, error](int command, const Message& asked, Message& success) {
    const auto* ident_field = asked.GetDescriptor()->FindFieldByName("shared_memory_field");
    const auto* result_field = success.GetDescriptor()->FindFieldByName("reader_insert_result");
    // Replies are touched only if the request has shared_memory_field and the Success message has
    // reader_insert_result. Others keep their default-filled form, so this one function can serve
    // every command.
    if (ident_field == nullptr || result_field == nullptr) return;
    (void)command;
    business::shared_memory_proto::shared_memory_ident::ProtoSharedMemoryIdent ident;
    ident.CopyFrom(asked.GetReflection()->GetMessage(asked, ident_field));
    auto* result = static_cast<business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult*>(success.GetReflection()->MutableMessage(&success, result_field));
    business::shared_memory_proto::shared_memory_ident::RenderReaderNecessaryInfo info;
    // The channel text is derived from the ident that was asked for, so a test can tell the
    // readers of different idents apart.
    info.set_channel_info("channel-of-" + ident.ShortDebugString());
    *info.mutable_memory_ident() = ident;
    switch (kind) {
      case business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult::kNewReaderNecessaryInfo: *result->mutable_new_reader_necessary_info() = info; break;
      case business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult::kAlreadyExist: *result->mutable_already_exist() = info; break;
      case business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult::kErrorMessage: result->set_error_message(error); break;
      case business::shared_memory_proto::shared_memory_alloc_result::SharedMemoryAllocResult::READER_ALLOC_RESULT_NOT_SET: result->clear_reader_alloc_result(); break;
    }
  };
}

// Engine allocations answer with fixed handles: Zizud 555, Tencent 999, B-face 4242, U-face
// 3131; the U-face version reads "u-face 1.0".
inline void answer_engines_too() {
  const std::lock_guard guard(script().lock);
  // The current function is wrapped, not dropped, so call answer_allocations_with first. Called
  // afterwards, it would replace this wrapper and the engine handles would be lost.
  auto allocate = script().complete_success;
  script().complete_success = [allocate](int command, const Message& asked, Message& success) {
    // Matches by field name, not by command number: a Success message with a uint64 field of one
    // of these names gets the fixed handle, and one without such a field is left as it is.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"engine_ptr", 555}, {"engine_pointer", 999}, {"face_byte_pointer", 4242}, {"face_manager_pointer", 3131}}) {
      const auto* field = success.GetDescriptor()->FindFieldByName(name);
      if (field != nullptr && field->cpp_type() == FieldDescriptor::CPPTYPE_UINT64) success.GetReflection()->SetUInt64(&success, field, value);
    }
    if (const auto* version = success.GetDescriptor()->FindFieldByName("version_string")) {
      success.GetReflection()->SetString(&success, version, "u-face 1.0");
    }
    if (allocate) allocate(command, asked, success);
  };
}

// Holds (or releases) the answers to requests of one command number.
inline void hold_command(int command, bool held) {
  {
    // The set is changed under the lock and the signal follows, because held handlers look at it
    // again only when woken. Holding a command does not catch answers that have already passed the
    // check in hold_while_command_held.
    const std::lock_guard guard(script().lock);
    if (held) {
      script().held_commands.insert(command);
    } else {
      script().held_commands.erase(command);
    }
  }
  script().arrived.notify_all();
}

inline void hold_all_answers(bool held) {
  {
    const std::lock_guard guard(script().lock);
    // A release lets handlers past the first wait in hold_if_asked; they may still be kept back by
    // hold_until or by a held command.
    script().hold_all = held;
  }
  script().arrived.notify_all();
}

// Whether the plugins have received this many requests in all.
inline bool requests_arrived(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock guard(script().lock);
  // Counts requests since the last reset_script, including those that failed to parse and those
  // whose answers are still held. Returns at once if enough are already recorded.
  return script().arrived.wait_for(guard, limit, [count] { return script().requests.size() >= count; });
}

// Back to answering Success to everything, with nothing recorded.
inline void reset_script() {
  // Called before the lock is taken because it locks the same mutex itself, and a thread must not
  // lock a std::mutex twice.
  hold_all_answers(false);
  const std::lock_guard guard(script().lock);
  script().answer = Answer::Success;
  script().requests.clear();
  script().families.clear();
  script().queued.clear();
  // Drops what answer_allocations_with and answer_engines_too installed, so a test that needs them
  // has to call them again after a reset.
  script().complete_success = nullptr;
  script().hold_until = 0;
  script().held_commands.clear();
}

// Returns a copy made under the lock, since handler threads may add requests while the caller
// reads the list.
inline std::vector<std::string> recorded_requests() {
  const std::lock_guard guard(script().lock);
  return script().requests;
}

}  // namespace page_script
