/*
 * Uploads a file in three steps: a prepare request that returns the block layout, one form post
 * per block, and a finish request that yields the file token. The blocks of one try run as
 * coroutines on a shared strand and report through oneshot channels to the try, which waits for
 * all of them before it finishes or fails. A retry loop around this gives each try its own
 * deadline and starts again from prepare, with a growing pause in between. Failures travel as
 * error values, and the finish request is sent only after every block has succeeded.
 */
#include <atomic>
#include <cmath>
#include <deque>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"
#include "crossed_shared_zoviviroz/crossed_system_run_time/oneshot_channel.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_time_string.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/client_support.hpp"
#include "robot_byte_dance_both/messenger_robot_struct/messenger_robot_client.hpp"

namespace robot_byte_dance_both::messenger_robot_struct {

using crossed_shared_zoviviroz::crossed_error_system::located_error;
using crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder;
using crossed_shared_zoviviroz::crossed_system_run_time::oneshot_channel;
using crossed_shared_zoviviroz::crossed_system_run_time::OneshotReceiver;
using crossed_shared_zoviviroz::crossed_system_smooth::CrossedTimeString;
using messenger_proto::ResponseFinishUpload;
using messenger_proto::ResponsePrepareUpload;
using messenger_proto::ResponseUploadBlock;
using namespace client_support;
using Kind = MessengerOpenValue::Kind;
using Deadline = MessengerRobotClient::Deadline;

namespace {

// The fraction below one microsecond is cut off, so 1.5 becomes 1,500,000.
Micro seconds_micro(double seconds) { return Micro{static_cast<std::int64_t>(seconds * 1'000'000.0)}; }

// The stop of one try: the block tasks' cancellation signals, used on the try's strand only.
struct TryStop : std::enable_shared_from_this<TryStop> {
  explicit TryStop(asio::strand<asio::any_io_executor> strand_) : strand(std::move(strand_)) {}
  asio::strand<asio::any_io_executor> strand;
  // A deque, because emplace_back leaves existing elements where they are: slots already handed to
  // running blocks refer to these signals, and a cancellation_signal can't be moved.
  std::deque<asio::cancellation_signal> signals;
  std::atomic<bool> stopped{false};

  // Only the first call posts, since exchange returns true to later ones. The emit goes through
  // the strand because the blocks run there and a cancellation signal must not be used
  // concurrently with its slot. The captured self keeps the signals alive until the posted handler
  // has run.
  void request() {
    if (stopped.exchange(true)) return;
    asio::post(strand, [self = shared_from_this()] {
      for (auto& signal : self->signals) signal.emit(asio::cancellation_type::terminal);
    });
  }
};

// What one block sends: where it starts and ends in the file.
struct BlockPlan {
  std::string file_name;
  std::string upload_id;
  // Shared, so the copy of the plan that each block takes does not copy the file's content.
  MessengerRobotClient::Bytes bytes;
  std::uint64_t block_size = 0;
  std::uint64_t block_num = 0;
};

// The block count must be the size divided by block_size, rounded up: 10 bytes in blocks of 4 need
// 10 / 4 + 1 = 3, and 8 bytes need 2. A block_size of 0 is accepted only for an empty file with no
// blocks, which also keeps the division away from zero. block_attempt relies on this check, as it
// puts the start of every block inside the file.
CrateVoid check_prepare_covers(const ResponsePrepareUpload& prepare, std::uint64_t size) {
  const bool covers = prepare.block_size == 0
                          ? (size == 0 && prepare.block_num == 0)
                          : prepare.block_num == size / prepare.block_size + (size % prepare.block_size != 0 ? 1 : 0);
  if (covers) return {};
  return located_error(fmt::format("prepare reply does not cover the file: block_size {}, block_num {}, size {}",
                                   prepare.block_size, prepare.block_num, size));
}

// Takes the plan by reference, so the caller's frame must hold it until this coroutine ends;
// block_task does so by awaiting it at once.
asio::awaitable<CrateVoid> block_attempt(MessengerRobotClient client, const BlockPlan& plan, std::uint64_t index) {
  BaseLogBuilder::log_message_to_console(fmt::format("uploading, {}: {}/{}, {}", plan.file_name, index + 1, plan.block_num,
                                                     CrossedTimeString::time_stamp_with_random_string()));
  const std::uint64_t start = index * plan.block_size;
  // The last block may be shorter: with 10 bytes and blocks of 4, index 2 covers 8 to 10 and
  // reports a size of 2.
  const std::uint64_t end = std::min<std::uint64_t>(start + plan.block_size, plan.bytes->size());
  std::vector<FormPart> form{{"upload_id", plan.upload_id},
                             {"seq", std::to_string(index)},
                             {"size", std::to_string(end - start)},
                             {"file", plan.bytes->substr(start, end - start)}};
  auto request = client.prepare(HttpMethod::Post, MessengerOpenValue{Kind::UploadPart, {}});
  request.form = std::move(form);
  ROBOT_CO_AWAIT(reply, read_unchecked<ResponseUploadBlock>(client, std::move(request)));
  if (reply->code == 0) co_return CrateVoid{};
  const auto& timings = client.settings().timings;
  // Both timing counts are read as seconds here. A draw of 0.3 with a span of 5 and a base of 2
  // gives ceil(1.5) + 2 = 4 seconds, scaled afterwards.
  const double refusal_pause = std::ceil(client.random_f64() * static_cast<double>(timings.block_refusal_pause_span.count())) +
                               static_cast<double>(timings.block_refusal_pause_base.count());
  // The outcome of the pause is dropped on purpose, so the caller gets the server's refusal and
  // not an interrupted wait. The pause uses the attempt's client and so counts against that
  // attempt's limit.
  auto ignored_task = pause(client, client.scaled(seconds_micro(refusal_pause)));
  (void)co_await std::move(ignored_task);
  co_return located_error(fmt::format("upload block failed: index: {}, upload_id: {}, msg: {}, code: {}", index, plan.upload_id,
                                      reply->msg, reply->code));
}

// One block: its stagger, then bounded attempts, each within its drawn limit; ends early when
// the try stops.
asio::awaitable<CrateVoid> block_task(MessengerRobotClient client, BlockPlan plan, std::uint64_t index,
                                      std::shared_ptr<TryStop> stop) {
  const auto& timings = client.settings().timings;
  // Spreads the starts of the blocks: with a scaled stagger of 200 ms, block 0 starts at once and
  // block 3 after 600 ms.
  const auto stagger = client.scaled(timings.block_stagger) * static_cast<std::int64_t>(index);
  ROBOT_CO_AWAIT(staggered, pause(client, stagger));
  std::string last_error;
  // A configured 0 still gives one attempt; otherwise the loop would be skipped and the block
  // would fail without sending anything.
  const std::uint32_t attempts = std::max<std::uint32_t>(1, timings.block_attempts);
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    if (stop->stopped) co_return located_error(fmt::format("upload block stopped, index: {}", index));
    // Rounded to whole seconds before scaling: a draw of 0.5 with a span of 5 and a base of 10
    // gives 13. The log line below prints this unscaled number.
    const double limit_seconds = std::round(client.random_f64() * static_cast<double>(timings.block_attempt_limit_span.count()) +
                                            static_cast<double>(timings.block_attempt_limit_base.count()));
    const Micro limit = client.scaled(seconds_micro(limit_seconds));
    // A fresh bounded client for each attempt. The pauses between attempts use the outer client,
    // so they don't eat into an attempt's limit.
    auto attempt_client = bounded(client, std::chrono::steady_clock::now() + limit);
    auto done_task = block_attempt(attempt_client, plan, index);
    auto done = co_await std::move(done_task);
    if (done) co_return CrateVoid{};
    last_error = done.error().to_string();
    BaseLogBuilder::check_log_init();
    NIMBO_LOG_ERROR("time out, index: {}, waiting {} sec(s), {}", index, static_cast<std::uint64_t>(limit_seconds), last_error);
    // No pause follows the last attempt or a stop, as it would only delay the result the try is
    // waiting for.
    if (stop->stopped || attempt + 1 == attempts) break;
    const double failure_pause = std::ceil(client.random_f64() * static_cast<double>(timings.block_failure_pause_max.count()));
    ROBOT_CO_AWAIT(paused, pause(client, client.scaled(seconds_micro(failure_pause))));
  }
  co_return located_error(fmt::format("upload block gave up, index: {}, after {} attempt(s): {}", index, attempts, last_error));
}

// Parameters are taken by value because they must live in the coroutine frame across every
// suspension.
asio::awaitable<CrateResult<std::string>> upload_try(MessengerRobotClient client, std::string file_name,
                                                     MessengerRobotClient::Bytes bytes, std::string parent) {
  BaseLogBuilder::check_log_init();
  NIMBO_LOG_DEBUG("upload_file_block name: {}", file_name);
  OrderedJson body;
  body["file_name"] = file_name;
  body["parent_type"] = "explorer";
  body["parent_node"] = parent;
  body["size"] = static_cast<std::uint64_t>(bytes->size());
  auto prepare_task = client.basic_post<ResponsePrepareUpload>({Kind::UploadPrepare, {}}, std::move(body));
  auto prepare = co_await std::move(prepare_task);
  if (!prepare) co_return std::unexpected(std::move(prepare.error()).str(", " + file_name));
  // Checked before any block starts, since a wrong layout would send ranges that miss part of the
  // file or lie beyond it.
  ROBOT_CO_TRY(covered, check_prepare_covers(*prepare, bytes->size()));

  BlockPlan plan{file_name, prepare->upload_id, bytes, prepare->block_size, prepare->block_num};
  const auto executor = co_await asio::this_coro::executor;
  auto stop = std::make_shared<TryStop>(asio::make_strand(executor));
  std::vector<OneshotReceiver<CrateVoid>> receivers;
  for (std::uint64_t index = 0; index < plan.block_num; ++index) {
    auto [sender, receiver] = oneshot_channel<CrateVoid>();
    receivers.push_back(std::move(receiver));
    auto& signal = stop->signals.emplace_back();
    // The completion handler holds stop even though it never uses it: the signal bound to the slot
    // lives in there and has to outlast the block. The sender moves into the handler, so each
    // block reports once.
    asio::co_spawn(stop->strand, block_task(client, plan, index, stop),
                   asio::bind_cancellation_slot(signal.slot(), [sender = std::move(sender), stop, index](
                                                                   std::exception_ptr escaped, CrateVoid done) mutable {
                     // With an exception, done holds only a default value, which reads as success;
                     // it has to be replaced before it is sent.
                     if (escaped) done = located_error(fmt::format("upload block ended by an exception, index: {}", index));
                     (void)std::move(sender).send(std::move(done));
                   }));
  }
  // Every block ends before the try does; the first failure in index order is the try's.
  std::optional<CrateError> first_error;
  for (std::uint64_t index = 0; index < receivers.size(); ++index) {
    auto receive = receivers[index].recv();
    auto received = co_await std::move(receive);
    CrateVoid done = received ? std::move(*received) : CrateVoid(located_error(fmt::format("receive for upload error, index: {}", index)));
    // Receivers are read in index order, so a failure acts when its turn comes: if block 5 fails
    // while block 0 is still running, blocks 0 to 4 are awaited first and then the stop goes out.
    // Later errors, such as those the stop itself causes, don't replace the first one.
    if (!done && !first_error) {
      first_error = std::move(done.error());
      stop->request();
    }
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  // An empty file with no blocks gets here directly and finishes with block_num 0.
  OrderedJson finish;
  finish["upload_id"] = plan.upload_id;
  finish["block_num"] = plan.block_num;
  ROBOT_CO_AWAIT(finished, client.basic_post<ResponseFinishUpload>({Kind::UploadFinish, {}}, std::move(finish)));
  co_return std::move(finished->file_token);
}

// Runs make_try up to max_count times and returns the first success. A max_count of 0 makes no try
// and ends in the error at the bottom.
asio::awaitable<CrateResult<std::string>> retry_tries(MessengerRobotClient client, Micro limit, std::uint32_t max_count,
                                                      MessengerRobotClient::TryFactory make_try) {
  const auto& timings = client.settings().timings;
  Micro backoff = client.scaled(timings.upload_backoff_first);
  const Micro backoff_cap = client.scaled(timings.upload_backoff_cap);
  for (std::uint32_t count = 0; count < max_count; ++count) {
    if (const auto left = time_left(client); left && left->count() == 0) co_return std::unexpected(deadline_error("upload"));
    // The cap of 2^50 microseconds, about 35 years, keeps the sum from overflowing a clock that
    // counts 64-bit nanoseconds.
    const auto try_deadline = std::chrono::steady_clock::now() + std::min(limit, Micro{std::int64_t{1} << 50});
    auto result_task = make_try(try_deadline);
    auto result = co_await std::move(result_task);
    if (result) co_return result;
    CrateError error = std::move(result.error());
    // True only if the try's own deadline has passed and the client's overall deadline is absent
    // or later. With a try deadline at 60 s and an overall one at 50 s, the original error is
    // kept.
    const bool own_limit = std::chrono::steady_clock::now() >= try_deadline &&
                           !(client.deadline() && *client.deadline() <= try_deadline);
    if (own_limit) error = CrateError::located(fmt::format("future_retry_with_time_limited time out for {} sec", whole_seconds(limit)));
    BaseLogBuilder::check_log_init();
    NIMBO_LOG_ERROR("retry count: {}, error: {}", count, error.to_string());
    if (count + 1 == max_count) break;
    auto paused_task = pause(client, backoff);
    auto paused = co_await std::move(paused_task);
    if (!paused) {
      // Carries both causes: the last try's error as text and the reason the pause ended as the
      // nested error.
      co_return std::unexpected(CrateError::located(fmt::format("upload stopped after {} tr(ies), last error: {}, ", count + 1,
                                                                error.to_string()))
                                    .err(std::move(paused.error())));
    }
    // Doubles up to the cap: a first pause of 1 s with a cap of 5 s gives 1, 2, 4, 5, 5.
    backoff = std::min(backoff * 2, backoff_cap);
  }
  // Holds only the count; the error of each try is found in the log lines written above.
  co_return located_error(fmt::format("reach max count: {}", max_count));
}

}  // namespace

MessengerRobotClient::Task<std::string> MessengerRobotClient::upload_file_block_inner(std::string file_name, Bytes bytes,
                                                                                     std::string parent,
                                                                                     Deadline try_deadline) const {
  // A null pointer is uploaded as an empty file, because upload_try dereferences bytes without a
  // check.
  if (!bytes) bytes = std::make_shared<const std::string>();
  // A slow link may take a block's whole attempt limit: the exchange limit does not apply here.
  return upload_try(bounded(*this, try_deadline).without_exchange_limit(), std::move(file_name), std::move(bytes),
                    std::move(parent));
}

// Passes a copy of this client into the coroutine, so the task doesn't depend on the object it was
// called on.
MessengerRobotClient::Task<std::string> MessengerRobotClient::future_retry_with_time_limited(std::chrono::microseconds limit,
                                                                                            std::uint32_t max_count,
                                                                                            TryFactory make_try) const {
  return retry_tries(*this, limit, max_count, std::move(make_try));
}

MessengerRobotClient::Task<std::string> MessengerRobotClient::upload_file_block(std::string file_name, Bytes bytes,
                                                                               std::string parent) const {
  const auto& timings = m_settings->timings;
  auto client = *this;
  // Captures copies and passes them on without moving, because the factory is called once per try
  // and each call needs the full arguments.
  TryFactory make_try = [client, file_name, bytes, parent](Deadline try_deadline) {
    return client.upload_file_block_inner(file_name, bytes, parent, try_deadline);
  };
  return future_retry_with_time_limited(scaled(timings.upload_try_limit), timings.upload_max_tries, std::move(make_try));
}

}  // namespace robot_byte_dance_both::messenger_robot_struct
