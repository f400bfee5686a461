#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_system_run_time/async_rw_lock.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/unbounded_channel.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/export_closure/export_c_boundary.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/face_system/face_thread_container.hpp"

// The main thread as the executor of posted commands: any thread posts a FaceChannelDataRequest
// and waits for its 32-bit result; the loop runs one command after another, in posting order.
namespace nimbo_shared_frog::nimbo_frog_native::face_system {

namespace run_time = crossed_shared_zoviviroz::crossed_system_run_time;

// What travels on the command channel: the command and where its result goes.
struct CommandPair {
  run_time::OneshotSender<std::int32_t> reply;
  FaceChannelDataRequest request;
};

// The receiving end of one command's result.
class ThreadCommandReceiver {
 public:
  explicit ThreadCommandReceiver(run_time::OneshotReceiver<std::int32_t> receiver) : m_receiver(std::move(receiver)) {}

  // The result; none when the channel dropped the command unrun (the loop has ended).
  boost::asio::awaitable<std::optional<std::int32_t>> receive();
  // Waits on the calling thread (blocking bridge) for the result; an error when none comes.
  CrateResult<std::int32_t> block_receive() &&;

 private:
  run_time::OneshotReceiver<std::int32_t> m_receiver;
};

// The sending end of the command channel; copies post into the same channel. Posting never blocks.
class ThreadCommandSender {
 public:
  explicit ThreadCommandSender(run_time::UnboundedSender<CommandPair> sender) : m_sender(std::move(sender)) {}

  // Queues the command; fails only when the channel is closed (its loop has ended).
  [[nodiscard]] CrateResult<ThreadCommandReceiver> send_command(FaceChannelDataRequest request) const;

  // A copy of the sender behind a sender handle of command_main_loop_10_manager_alloc.
  static CrateResult<ThreadCommandSender> from_handle(void* handle);
  // Posts through the sender behind a sender handle; gives the response handle that
  // command_main_loop_31_command_receive_response waits on (and frees).
  static CrateResult<void*> send_through_handle(void* handle, FaceChannelDataRequest request);

 private:
  run_time::UnboundedSender<CommandPair> m_sender;
};

// The command channel and the context cells. Copies share all of it.
class ChannelMainThread {
 public:
  // Empty cells and a new channel.
  ChannelMainThread();

  [[nodiscard]] const ThreadCommandSender& sender() const { return m_sender; }

  // Adds the category's cell, made on this thread; an existing cell is kept (and the second
  // one reported), which is no failure.
  [[nodiscard]] CrateVoid insert_cell_category(ChannelThreadCategory category, SharedContextClosure context) const;
  // Runs one command on the calling thread: its body's code, or why it could not run.
  [[nodiscard]] CrateResult<std::int32_t> process_request(FaceChannelDataRequest request) const;
  // The loop: takes each command in turn, runs it and answers its result, until the process's
  // stop is requested. Then the channel is closed: queued and later commands are not run, and
  // their posters receive no result.
  [[nodiscard]] boost::asio::awaitable<CrateVoid> block_channel_thread_async() const;

 private:
  using ReceiverSlot = std::optional<run_time::UnboundedReceiver<CommandPair>>;

  explicit ChannelMainThread(run_time::UnboundedPair<CommandPair> channel);

  // The next command; none once the stop is requested (the channel is closed then).
  boost::asio::awaitable<CrateResult<std::optional<CommandPair>>> next_command() const;
  void answer(CommandPair pair) const;

  SharedCellMap m_cells;
  ThreadCommandSender m_sender;
  std::shared_ptr<run_time::AsyncRwLock<ReceiverSlot>> m_receiver;
};

}  // namespace nimbo_shared_frog::nimbo_frog_native::face_system

// The C interface. Every function blocks its caller until done; failures cross as -1 after the
// error was logged at Error level.

// A command body or a poll function: called on the main thread with the poster's data pointer.
using CommandMainLoopBodyFunction = std::int32_t (*)(void* data);
// Makes a context current on the calling thread; 0 for success.
using CommandMainLoopContextFunction = std::int32_t (*)();

// Creates the command channel: writes a sender handle through sender_out (when not null) and
// returns the manager handle. Both live until the process ends.
NIMBO_C_EXPORT void* command_main_loop_10_manager_alloc(void** sender_out);
// Runs the command loop on the calling thread (the main thread) until the process's stop is
// requested: 0 then; -1 at once for a handle that is not a manager.
NIMBO_C_EXPORT std::int32_t command_main_loop_12_manager_block_local_render(void* manager);
// Posts a Basic Init command (body init(data), context closure switch_context) and writes its
// response handle through response_out: 0, or -1 with nothing written.
NIMBO_C_EXPORT std::int32_t command_main_loop_30_0_command_send_basic_init(void* sender, void* data,
                                                                          CommandMainLoopBodyFunction init,
                                                                          CommandMainLoopContextFunction switch_context,
                                                                          void** response_out);
// Starts, once per process, the task that posts a Basic Common command poll(data) and waits for
// it, then sleeps interval_us microseconds, until the stop is requested. Later calls start
// nothing. 0, or -1.
NIMBO_C_EXPORT std::int32_t command_main_loop_30_1_manager_send_receive_poll_event(void* sender, void* data,
                                                                                  CommandMainLoopBodyFunction poll,
                                                                                  std::uint64_t interval_us);
// Waits for the command's result and frees the response handle: the result, or -1 (a handle of
// another kind is left as it is).
NIMBO_C_EXPORT std::int32_t command_main_loop_31_command_receive_response(void* response);
