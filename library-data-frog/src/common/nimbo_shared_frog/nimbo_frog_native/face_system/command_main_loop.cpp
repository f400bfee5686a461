/*
 * Lets threads hand commands to one executing thread and wait for a 32-bit result. A sender queues
 * a request together with a one-shot reply channel; the loop takes the pair out, adds a context
 * cell if the request is an Init, switches contexts, calls the body and sends its code back
 * through the reply. Copies of the channel object share the cells and the receiver slot, so the
 * Init of a category has to run before its other commands. The exported functions carry these
 * objects as opaque handles and turn errors into a log line and -1.
 */
#include "nimbo_shared_frog/nimbo_frog_native/face_system/command_main_loop.hpp"

#include <atomic>
#include <exception>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_pointer/pointer_box.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/const_run_time_native.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/future_adapters.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/process_stop.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "crossed_shared_zoviviroz/crossed_system_trait/trait_option_result.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/native_log.hpp"

namespace nimbo_shared_frog::nimbo_frog_native::face_system {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_log::LevelFilter;
using crossed_shared_zoviviroz::crossed_system_log::LogFacade;
using crossed_shared_zoviviroz::crossed_system_pointer::BoxHandle;
using crossed_shared_zoviviroz::crossed_system_pointer::PointerBox;
using crossed_shared_zoviviroz::crossed_system_run_time::block_on;
using crossed_shared_zoviviroz::crossed_system_run_time::on_own_strand;
using crossed_shared_zoviviroz::crossed_system_run_time::ProcessStop;
using crossed_shared_zoviviroz::crossed_system_trait::value_unwrap_position;

// The boxed value behind a live handle of type T.
template <typename T>
CrateResult<crossed_shared_zoviviroz::crossed_system_pointer::BoxShare<const T>> boxed_value(void* handle) {
  return PointerBox::shared_handle_value<T>(handle);
}

// The error of an absent value of type T, positioned at the caller with a detail of its own.
template <typename T>
CrateError empty_error(std::string_view detail, std::source_location where = std::source_location::current()) {
  // Feeding an empty optional to the unwrap helper gives the same kind of error as a real failed
  // unwrap of T. The default argument captures the caller's location, and the closure appends the
  // detail after it; an empty detail leaves the bare position.
  return value_unwrap_position(std::optional<T>{}, [&] {
           std::string position = crate_zoviviroz::private_export::location_text(where);
           if (!detail.empty()) position.append(": ").append(detail);
           return position;
         })
      .error();
}

// A closure of outside code; an exception it lets out is a failure of the command, not of the loop.
template <typename Call>
CrateResult<std::int32_t> guarded_call(std::string_view what, Call&& call) {
  // An error returned by the closure passes through unchanged; thrown exceptions are converted
  // here. A body that throws std::runtime_error("no device") gives an error reading "command body
  // error: exception: no device". Without this the exception would unwind through
  // block_channel_thread_async and end the loop for the remaining posters.
  try {
    return std::forward<Call>(call)();
  } catch (const std::exception& escaped) {
    return located_error(fmt::format("{} error: exception: {}", what, escaped.what()));
  } catch (...) {
    return located_error(fmt::format("{} error: unknown exception", what));
  }
}

asio::awaitable<CrateResult<bool>> insert_cell(SharedCellMap cells, ThreadCommandCell cell) {
  auto guard = co_await cells->write();
  if (!guard) co_return located_error("cell map lock error: the wait was cancelled");
  const ChannelThreadCategory category = cell.category();
  // try_emplace leaves a present entry untouched and reports false, so a second Init of a category
  // keeps the first cell with its context closure and thread number.
  co_return (*guard)->try_emplace(category, std::move(cell)).second;
}

// Takes the receiver by value so that it lives in the coroutine frame while the wait is suspended.
// An absent result becomes an error here, which lets block_receive return either the body's code
// or a failure.
asio::awaitable<CrateResult<std::int32_t>> receive_or_empty(ThreadCommandReceiver receiver) {
  auto received = co_await receiver.receive();
  if (!received) co_return std::unexpected(empty_error<std::int32_t>("response receive empty"));
  co_return *received;
}

// One poll: post the command and wait for its reply, whose value does not matter.
asio::awaitable<CrateVoid> poll_event_pass(const ThreadCommandSender& sender, const FaceChannelDataRequest& request) {
  auto receiver = sender.send_command(request);
  if (!receiver) co_return std::unexpected(std::move(receiver.error()));
  auto receive = receiver->receive();
  auto stop = ProcessStop::wait();
  // Waiting for the reply alone could hold the task back at shutdown, so the stop takes part in
  // the race. Index 0 means the reply side finished first, index 1 the stop.
  auto race = on_own_strand(std::move(receive) || std::move(stop));
  auto reply = co_await std::move(race);
  // An empty reply means the command was dropped without an answer and counts as an error. When
  // the stop wins, the pass ends as a success and the caller's loop condition sees the stop.
  if (reply.index() == 0 && !std::get<0>(reply)) co_return std::unexpected(empty_error<std::int32_t>("response empty"));
  co_return CrateVoid{};
}

// Polls, then sleeps the interval after the reply, until the stop is requested.
asio::awaitable<CrateVoid> poll_event_task(ThreadCommandSender sender, void* data, CommandMainLoopBodyFunction poll,
                                           std::uint64_t interval_us) {
  // Built once and copied into each pass; the copies share one closure object and carry the same
  // raw data pointer. Nothing here owns data, so the caller has to keep it valid for as long as
  // polling goes on.
  const FaceChannelDataRequest request{
      FaceChannelDataRequestBasicCommonRequest(FaceChannelDataRequestCommonRequest::from_struct_closure(data, poll))};
  while (!ProcessStop::is_requested()) {
    // A failed pass is logged and polling goes on after the usual pause. Since the pause starts
    // after the reply, the period is the body's time plus the interval: a 200 ms poll with
    // interval_us 1000000 runs about every 1.2 s, and two polls of this task never overlap.
    if (auto pass = co_await poll_event_pass(sender, request); !pass) NATIVE_LOG_ERROR("{}", pass.error().to_string());
    auto pause = crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep::from_micro_sec(interval_us);
    auto stop = ProcessStop::wait();
    auto race = on_own_strand(std::move(pause) || std::move(stop));
    auto slept = co_await std::move(race);
    if (slept.index() == 1) break;
  }
  co_return CrateVoid{};
}

// Only the first successful start of the poll task counts, for the life of the process.
std::atomic<bool> atomic_has_not_init{true};

}  // namespace

asio::awaitable<std::optional<std::int32_t>> ThreadCommandReceiver::receive() {
  auto received = co_await m_receiver.recv();
  if (!received) co_return std::nullopt;
  co_return *received;
}

CrateResult<std::int32_t> ThreadCommandReceiver::block_receive() && { return block_on(receive_or_empty(std::move(*this))); }

CrateResult<ThreadCommandReceiver> ThreadCommandSender::send_command(FaceChannelDataRequest request) const {
  auto [reply, receiver] = run_time::oneshot_channel<std::int32_t>();
  // The send fails once next_command has dropped the receiver at the stop. The poster then gets
  // this error at once and no receiver to wait on.
  if (auto sent = m_sender.send(CommandPair{std::move(reply), std::move(request)}); !sent) {
    return located_error("face command send error: SendError { channel closed }");
  }
  return ThreadCommandReceiver(std::move(receiver));
}

CrateResult<ThreadCommandSender> ThreadCommandSender::from_handle(void* handle) {
  auto sender = boxed_value<ThreadCommandSender>(handle);
  if (!sender) return std::unexpected(std::move(sender.error()));
  return sender->get();
}

CrateResult<void*> ThreadCommandSender::send_through_handle(void* handle, FaceChannelDataRequest request) {
  auto sender = from_handle(handle);
  if (!sender) return std::unexpected(std::move(sender.error()));
  auto receiver = sender->send_command(std::move(request));
  if (!receiver) return std::unexpected(std::move(receiver.error()));
  // The new handle owns the one-shot receiver, and the sender handle is left as it was. The
  // response handle has to go to command_main_loop_31_command_receive_response, which takes it
  // back and frees it.
  return BoxHandle::into_handle(std::move(*receiver));
}

// Delegating lets one channel be created and its two ends be moved into separate members; two
// independent calls would give a sender and a receiver that do not belong together.
ChannelMainThread::ChannelMainThread() : ChannelMainThread(run_time::unbounded_channel<CommandPair>()) {}

ChannelMainThread::ChannelMainThread(run_time::UnboundedPair<CommandPair> channel)
    : m_cells(std::make_shared<run_time::AsyncRwLock<ThreadCellTable>>()),
      m_sender(std::move(channel.sender)),
      m_receiver(std::make_shared<run_time::AsyncRwLock<ReceiverSlot>>(std::move(channel.receiver))) {}

CrateVoid ChannelMainThread::insert_cell_category(ChannelThreadCategory category, SharedContextClosure context) const {
  auto inserted = block_on(insert_cell(m_cells, ThreadCommandCell::from_category_closure(category, std::move(context))));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  BaseLogBuilder::check_log_init();
  // A duplicate is reported but still returns success, so a repeated Init goes on to run its body.
  // The back trace is built just for a duplicate, and not at all when logging is off.
  if (!*inserted && LogFacade::max_level() != LevelFilter::Off) {
    const auto exists = CrateError::located(
        fmt::format("key already exists: {}, {}", category.debug_text(), BaseLogBuilder::back_trace_string()));
    NATIVE_LOG_ERROR("{}", exists.to_string());
  }
  return {};
}

CrateResult<std::int32_t> ChannelMainThread::process_request(FaceChannelDataRequest request) const {
  // The cell has to exist before the context switch below, which looks it up. A Common request
  // whose category had no Init therefore fails at the switch, and its body is not called.
  if (request.is_init()) {
    NATIVE_LOG_INFO("ChannelMainThread Init{}Request receive: {}", request.category().debug_text(), request.debug_message());
    if (auto inserted = insert_cell_category(request.category(), request.context_closure()); !inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
  }
  // The switch comes before the body so that the contexts the category depends on, and then its
  // own, are current on this thread when the body runs. A failed switch returns here and skips the
  // body.
  if (auto switched = guarded_call("context switch", [&]() -> CrateResult<std::int32_t> {
        auto done = request.check_and_switch(m_cells);
        if (!done) return std::unexpected(std::move(done.error()));
        return 0;
      });
      !switched) {
    return switched;
  }
  // Runs on the loop's own thread, so a body must not post a command to this loop and block on its
  // response: the loop can't take that command until the body has returned.
  return guarded_call("command body", [&] { return (*request.body_closure())(request.body_pointer()); });
}

asio::awaitable<CrateResult<std::optional<CommandPair>>> ChannelMainThread::next_command() const {
  // The write lock is held through the whole wait for a command, so a second loop on a copy of
  // this object would queue here. It is released on return, before the command runs.
  auto guard = co_await m_receiver->write();
  if (!guard) co_return located_error("receiver lock error: the wait was cancelled");
  ReceiverSlot& receiver = **guard;
  // The stop is checked before receiving, so it takes precedence over queued commands. If it is
  // requested while the first of three commands runs, that one finishes and is answered, and the
  // other two are dropped at the next call.
  if (receiver && !ProcessStop::is_requested()) {
    auto receive = receiver->recv();
    auto stop = ProcessStop::wait();
    auto race = on_own_strand(std::move(receive) || std::move(stop));
    auto raced = co_await std::move(race);
    if (raced.index() == 0) {
      if (auto& received = std::get<0>(raced)) co_return std::optional<CommandPair>(std::move(*received));
    }
  }
  // Getting here without a stop means there is no receiver or the channel ended without a command.
  // That is an error, which block_channel_thread_async returns instead of trying again in a tight
  // loop.
  if (!ProcessStop::is_requested()) co_return std::unexpected(empty_error<CommandPair>(""));
  // Dropping the receiver closes the channel: queued commands go unrun and their posters learn it.
  receiver.reset();
  co_return std::nullopt;
}

void ChannelMainThread::answer(CommandPair pair) const {
  auto code = process_request(std::move(pair.request));
  if (!code) NATIVE_LOG_ERROR("process_request error: {}", code.error().to_string());
  // A command that could not run is answered with -101, which the poster receives as an ordinary
  // result. A body's own code passes unchanged, so bodies should not use -101 for a meaning of
  // their own.
  const std::int32_t result = code ? *code : -101;
  // The poster may have given up its receiver in the meantime. The command has already run by
  // then, so the lost reply is logged and the loop carries on.
  if (auto sent = std::move(pair.reply).send(result); !sent) {
    const auto gone = CrateError::located(fmt::format("reply send error: SendError({}), the poster is gone", result));
    NATIVE_LOG_ERROR("block_channel_thread_async async error: {}", gone.to_string());
  }
}

asio::awaitable<CrateVoid> ChannelMainThread::block_channel_thread_async() const {
  while (true) {
    auto next = co_await next_command();
    if (!next) {
      NATIVE_LOG_ERROR("block_channel_thread_async async error: {}", next.error().to_string());
      // Without its receiver the channel can never give a command again.
      co_return std::unexpected(std::move(next.error()));
    }
    if (!*next) {
      NATIVE_LOG_INFO("block_channel_thread_async: the process stops, the command channel is closed");
      co_return CrateVoid{};
    }
    answer(std::move(**next));
  }
}

}  // namespace nimbo_shared_frog::nimbo_frog_native::face_system

namespace {

using namespace nimbo_shared_frog::nimbo_frog_native::face_system;

// The export's outcome: the value, or -1 after writing "<prefix>error" at Error level.
template <typename T>
std::int32_t logged_failure(const CrateResult<T>& result, std::string_view prefix) {
  NATIVE_LOG_ERROR("{}{}", prefix, result.error().to_string());
  return -1;
}

CrateResult<std::int32_t> receive_through_handle(void* response) {
  // The type is checked before the handle is taken, so a handle of another kind is refused without
  // being consumed.
  if (auto checked = PointerBox::shared_handle_value<ThreadCommandReceiver>(response); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // From here the local box owns the receiver and frees it on return, whether or not a result
  // comes. A response handle is therefore good for one wait.
  auto taken = BoxHandle::take_handle(response);
  if (!taken) return std::unexpected(std::move(taken.error()));
  auto receiver = PointerBox::cast_box_raw_pointer_mut<ThreadCommandReceiver>(*taken);
  if (!receiver) return std::unexpected(std::move(receiver.error()));
  return std::move(receiver->get()).block_receive();
}

}  // namespace

void* command_main_loop_10_manager_alloc(void** sender_out) {
  ChannelMainThread channel;
  // The sender is copied out before the channel is moved into its own handle. With a null
  // sender_out the manager is still created, but the caller gets no handle to post through.
  if (sender_out != nullptr) *sender_out = BoxHandle::into_handle(channel.sender());
  return BoxHandle::into_handle(std::move(channel));
}

std::int32_t command_main_loop_12_manager_block_local_render(void* manager) {
  constexpr std::string_view prefix = "command_main_loop_12_manager_block_local_render error: ";
  auto cell = BoxHandle::from_handle(manager);
  if (!cell) return logged_failure(cell, prefix);
  auto channel = PointerBox::cast_box_raw_pointer_ref<ChannelMainThread>(**cell);
  if (!channel) return logged_failure(channel, prefix);
  // A copy that shares the channel's state. The loop coroutine works through a pointer to this
  // object, so it has to stay alive until block_on returns.
  const ChannelMainThread loop = channel->get();
  auto ended = crossed_shared_zoviviroz::crossed_system_run_time::block_on(loop.block_channel_thread_async());
  if (!ended) return logged_failure(ended, prefix);
  return 0;
}

std::int32_t command_main_loop_30_0_command_send_basic_init(void* sender, void* data, CommandMainLoopBodyFunction init,
                                                           CommandMainLoopContextFunction switch_context,
                                                           void** response_out) {
  auto response = [&]() -> CrateResult<void*> {
    if (auto checked = ThreadCommandSender::from_handle(sender); !checked) return std::unexpected(std::move(checked.error()));
    // Checked before posting: once queued, the command would run even if there were no place to
    // write its response handle.
    if (init == nullptr || switch_context == nullptr || response_out == nullptr) {
      return located_error("basic init arguments error: null function or response place");
    }
    FaceChannelDataRequest request{FaceChannelDataRequestBasicInitRequest(
        FaceChannelDataRequestCommonRequest::from_struct_closure(data, init), switch_context)};
    NATIVE_LOG_INFO("begin to send request: {}", request.debug_message());
    return ThreadCommandSender::send_through_handle(sender, std::move(request));
  }();
  if (!response) return logged_failure(response, "command_main_loop_30_2_command_send_basic_init error: ");
  *response_out = *response;
  return 0;
}

std::int32_t command_main_loop_30_1_manager_send_receive_poll_event(void* sender, void* data,
                                                                   CommandMainLoopBodyFunction poll,
                                                                   std::uint64_t interval_us) {
  auto started = [&]() -> CrateVoid {
    auto channel_sender = ThreadCommandSender::from_handle(sender);
    if (!channel_sender) return std::unexpected(std::move(channel_sender.error()));
    // A call without a function never takes the one start away from a proper call.
    if (poll == nullptr) {
      // A null function is an error while no task has been started; afterwards it is treated like
      // other repeated calls and gives 0.
      if (atomic_has_not_init.load()) return located_error("poll event arguments error: null poll function");
      return {};
    }
    // The exchange is atomic, so when several threads call at once just one sees true and goes on
    // to spawn the task; the others return 0.
    if (!atomic_has_not_init.exchange(false)) return {};
    return crossed_shared_zoviviroz::crossed_system_run_time::ConstRunTimeNative::spawn_future_result(
        poll_event_task(std::move(*channel_sender), data, poll, interval_us));
  }();
  if (!started) return logged_failure(started, "command_main_loop_11_manager_send_receive_poll_event error: ");
  return 0;
}

std::int32_t command_main_loop_31_command_receive_response(void* response) {
  auto received = receive_through_handle(response);
  // A return of -1 may be a logged failure here or a -1 from the body itself; the log tells them
  // apart.
  if (!received) return logged_failure(received, "command_main_loop_31_command_receive_response error: ");
  return *received;
}
