// The block upload: the prepare, staggered parts, the finish, refusals, bounds and stops.

#include <algorithm>
#include <map>
#include <thread>

#include "crossed_shared_zoviviroz/crossed_system_log/log_thread.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/crossed_async_sleep.hpp"
#include "support/robot_test_support.hpp"

namespace {

using namespace robot_test;
using crossed_shared_zoviviroz::crossed_system_log::LogThread;
using FaultKind = fake::FaultAction::Kind;

// Runs uploads into one folder of the fake drive. The block size of 4 splits the usual ten bytes
// into blocks of 4, 4 and 2, numbered 0 to 2, and the expected counts in the tests rest on that
// split.
class RobotUpload : public RobotFixture {
 protected:
  void SetUp() override {
    RobotFixture::SetUp();
    api->set_block_size(4);
    folder = api->add_entry(api->root_token(), "crash-directory", "folder");
  }
  // The base class calls this while it sets up, before a client exists. A zero base and a short
  // span keep the pauses after a refused block brief, so the retry tests finish quickly.
  void adjust(robot::RobotSettings& tuned) override {
    tuned.timings.block_refusal_pause_base = std::chrono::seconds(0);
    tuned.timings.block_refusal_pause_span = std::chrono::seconds(10);
  }
  // Blocks until the upload has ended, so a test can check the fake's requests and the log right
  // afterwards.
  robot::CrateResult<std::string> upload(const std::string& bytes) {
    return run(client().upload_file_block("f.tar.gz", std::make_shared<const std::string>(bytes), folder));
  }
  [[nodiscard]] std::vector<fake::LoggedRequest> parts() const { return api->requests_to("part"); }
  std::string folder;
};

TEST_F(RobotUpload, BlocksArriveStaggeredAndTheFileIsByteIdentical) {
  // Capture must begin before the upload, and the flush below must come before the captured text
  // is read, or late progress lines would be missed.
  testing::internal::CaptureStdout();
  const auto token = upload("0123456789");
  LogThread::flush();  // console lines are written by the log thread
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(token) << token.error().to_string();
  const auto prepare = api->requests_to("prepare");
  ASSERT_EQ(prepare.size(), 1u);
  // The body is compared as exact text: key order, four-space indent and a size written as a
  // number are all part of the check.
  EXPECT_EQ(prepare[0].body, "{\n    \"file_name\": \"f.tar.gz\",\n    \"parent_type\": \"explorer\",\n    \"parent_node\": \"" +
                                 folder + "\",\n    \"size\": 10\n}");
  const auto sent = parts();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::pair<std::string, std::string>> blocks;  // seq, size
  for (const auto& part : sent) {
    ASSERT_EQ(part.parts.size(), 4u);
    EXPECT_EQ(part.parts[0].name, "upload_id");
    EXPECT_EQ(part.parts[1].name, "seq");
    EXPECT_EQ(part.parts[2].name, "size");
    EXPECT_EQ(part.parts[3].name, "file");
    // All four pieces are plain form fields. Even the one with the file's bytes carries neither a
    // file name nor a content type.
    for (const auto& piece : part.parts) {
      EXPECT_FALSE(piece.has_filename);
      EXPECT_FALSE(piece.has_content_type);
    }
    blocks.emplace_back(part.parts[1].data, part.parts[2].data);
  }
  // The blocks start staggered, in order; their requests may still overtake one another.
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::pair<std::string, std::string>>{{"0", "4"}, {"1", "4"}, {"2", "2"}}));
  // Progress lines count from 1 while seq counts from 0. Only the third position needs a check
  // against npos: npos is the largest value, so if an earlier line were missing, one of the
  // comparisons below would fail.
  const auto first = console.find("uploading, f.tar.gz: 1/3, ");
  const auto second = console.find("uploading, f.tar.gz: 2/3, ");
  const auto third = console.find("uploading, f.tar.gz: 3/3, ");
  ASSERT_NE(third, std::string::npos) << console;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  const auto finish = api->requests_to("finish");
  ASSERT_EQ(finish.size(), 1u);
  // The finish must name the same upload id that the parts carried, and the number of blocks, not
  // the number of bytes.
  const std::string upload_id = sent[0].parts[0].data;
  EXPECT_EQ(finish[0].body, "{\n    \"upload_id\": \"" + upload_id + "\",\n    \"block_num\": 3\n}");
  const auto stored = api->entry(*token);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, "0123456789");
  EXPECT_EQ(stored->parent, folder);
  EXPECT_EQ(LogCapture::instance().count("upload_file_block name: f.tar.gz"), 1u);
}

// Zero blocks are accepted here because there are no bytes to cover. For a file of ten bytes the
// same count is rejected, see PrepareReplyMustCoverTheFile.
TEST_F(RobotUpload, EmptyFileIsPreparedAndFinishedWithoutParts) {
  const auto token = upload("");
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_TRUE(parts().empty());
  EXPECT_TRUE(contains(api->requests_to("finish")[0].body, "\"block_num\": 0"));
  EXPECT_EQ(api->entry(*token)->bytes, "");
}

TEST_F(RobotUpload, RefusedBlockIsSentAgain) {
  fake::FaultRule refuse = fault("part", envelope_reply(50002, "block refused"));
  // Seq 1 is the second block. With times at 1 the first sending is refused and the next one
  // passes, so this block appears twice among the parts.
  refuse.seq = 1;
  refuse.times = 1;
  api->add_fault(refuse);
  const auto token = upload("0123456789");
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(api->entry(*token)->bytes, "0123456789");
  std::size_t second_block = 0;
  for (const auto& part : parts()) second_block += part.parts[1].data == "1" ? 1 : 0;
  EXPECT_EQ(second_block, 2u);
  const std::string upload_id = parts()[0].parts[0].data;
  auto& log = LogCapture::instance();
  // The pause before a resend is logged as a time out even when the cause was a refusal, as it is
  // here.
  EXPECT_EQ(log.count("time out, index: 1, waiting "), 1u);
  EXPECT_EQ(log.count("upload block failed: index: 1, upload_id: " + upload_id + ", msg: block refused, code: 50002"), 1u);
}

TEST_F(RobotUpload, FailedPrepareStartsANewTry) {
  // Only the first prepare is refused. The upload then starts over with a new prepare, and the log
  // numbers the failed try 0.
  api->add_fault(fault("prepare", envelope_reply(50001, "busy"), 1));
  const auto token = upload("0123456789");
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(api->requests_to("prepare").size(), 2u);
  EXPECT_EQ(LogCapture::instance().count("retry count: 0, error: "), 1u);
  const auto records = LogCapture::instance().records();
  // The retry number, the cause and the file name must stand in one record; separate counts could
  // be met by different records.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const std::string& record) {
    return contains(record, "retry count: 0, error: ") && contains(record, "busy") && contains(record, ", f.tar.gz");
  }));
}

TEST_F(RobotUpload, PrepareReplyMustCoverTheFile) {
  // With a single try each upload sends one prepare and uses up its one-time rule, so every case
  // meets only its own override. The client is built inside upload(), after this change.
  settings->timings.upload_max_tries = 1;
  // Ten bytes in blocks of 4 need exactly 3 blocks. Two would cover only 8 bytes, four is one too
  // many, and a size or count of zero covers nothing. Each reply must be rejected before any part
  // is sent.
  const std::vector<nlohmann::json> replies = {{{"block_num", 2}}, {{"block_num", 4}}, {{"block_size", 0}}, {{"block_num", 0}}};
  for (const auto& members : replies) {
    fake::FaultAction override = of_kind(FaultKind::Override);
    override.members = members;
    fake::FaultRule rule = fault("prepare", override);
    rule.times = 1;
    api->add_fault(rule);
    const auto failed = upload("0123456789");
    ASSERT_FALSE(failed) << members.dump();
    EXPECT_TRUE(contains(LogCapture::instance().all(), "prepare reply does not cover the file: block_size ")) << members.dump();
    // The searched text is 18 characters long, so this position means that the error ends with it.
    EXPECT_EQ(failed.error().to_string().find("reach max count: 1"), failed.error().to_string().size() - 18);
  }
  EXPECT_TRUE(parts().empty());
  EXPECT_TRUE(api->requests_to("finish").empty());
}

// The 600 ms delay is three times the scaled exchange limit but a tenth of the scaled attempt
// limit. With one try and one attempt per block, a request cut off too early would fail the upload
// and not be hidden by a resend.
TEST_F(RobotUpload, SlowExchangesRunToTheirAttemptLimitNotTheExchangeLimit) {
  settings->timings.upload_max_tries = 1;
  settings->timings.block_attempts = 1;
  settings->timings.exchange_limit = std::chrono::seconds(20);             // 200 ms
  settings->timings.block_attempt_limit_base = std::chrono::seconds(600);  // 6 s
  fake::FaultAction slow = of_kind(FaultKind::Delay);
  slow.delay = std::chrono::milliseconds(600);
  for (const std::string endpoint : {"prepare", "part", "finish"}) api->add_fault(fault(endpoint, slow));
  const auto token = upload("0123456789");
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(api->entry(*token)->bytes, "0123456789");
  EXPECT_EQ(parts().size(), 3u);
}

TEST_F(RobotUpload, RetryWithoutTriesCallsNothing) {
  bool called = false;
  // With zero tries the closure must not run, so its null bytes pointer is not reached. Capturing
  // by reference works because run() ends before the locals do.
  const auto none = run(client().future_retry_with_time_limited(std::chrono::seconds(1), 0, [&](auto) {
    called = true;
    return client().upload_file_block_inner("f", nullptr, folder, std::chrono::steady_clock::now());
  }));
  ASSERT_FALSE(none);
  EXPECT_TRUE(contains(none.error().to_string(), "reach max count: 0"));
  EXPECT_FALSE(called);
}

TEST_F(RobotUpload, BlockGivesUpAfterItsAttempts) {
  // A second try would send block 0 again and spoil the exact count of attempts below.
  settings->timings.upload_max_tries = 1;
  fake::FaultRule refuse = fault("part", envelope_reply(50002, "block refused"));
  // No limit on times is set, so block 0 is refused at every attempt. It gives up after the fifth,
  // and the failed block keeps the finish from being sent.
  refuse.seq = 0;
  api->add_fault(refuse);
  const auto failed = upload("0123456789");
  ASSERT_FALSE(failed);
  std::size_t first_block = 0;
  for (const auto& part : parts()) first_block += part.parts[1].data == "0" ? 1 : 0;
  EXPECT_EQ(first_block, 5u);
  EXPECT_TRUE(contains(LogCapture::instance().all(), "upload block gave up, index: 0, after 5 attempt(s)"));
  EXPECT_TRUE(api->requests_to("finish").empty());
}

TEST_F(RobotUpload, AbandonedTryStopsItsBlocks) {
  settings->timings.upload_max_tries = 2;
  // Long enough for a loaded machine to send both parts before the try ends.
  settings->timings.upload_try_limit = std::chrono::seconds(300);          // 3 s
  // Scaled, this is 6 s against 3 s for the try, so it is the try's limit that ends the stalled
  // block and not the block's own.
  settings->timings.block_attempt_limit_base = std::chrono::seconds(600);  // longer than the try
  settings->timings.exchange_limit = std::chrono::seconds(600);
  fake::FaultRule stall = fault("part", of_kind(FaultKind::Stall));
  // Only the last block stalls; blocks 0 and 1 go through in each try.
  stall.seq = 2;
  api->add_fault(stall);
  const auto closed_before = api->connections_closed();
  const auto started = std::chrono::steady_clock::now();
  const auto failed = upload("0123456789");
  ASSERT_FALSE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // no hang
  EXPECT_EQ(LogCapture::instance().count("future_retry_with_time_limited time out for 3 sec"), 2u);
  const auto sent = parts().size();
  // Both tries' stalled connections were closed by their stop; nothing more arrives.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls with an upper bound, because the fake may notice a closed connection somewhat later than
  // the client ends it.
  while (api->connections_closed() < closed_before + 2 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(api->connections_closed(), closed_before + 2);
  EXPECT_EQ(parts().size(), sent);
  std::map<std::string, int> stalled_parts;
  for (const auto& part : parts()) {
    // Groups the stalled block by upload id. One sending under each id shows that an abandoned try
    // did not resend its block.
    if (part.parts[1].data == "2") ++stalled_parts[part.parts[0].data];
  }
  EXPECT_EQ(stalled_parts.size(), 2u);  // one upload id per try
  for (const auto& [upload_id, count] : stalled_parts) EXPECT_EQ(count, 1) << upload_id;
}

TEST_F(RobotUpload, CallersDeadlineEndsTheUpload) {
  fake::FaultRule stall = fault("part", of_kind(FaultKind::Stall));
  api->add_fault(stall);
  const auto started = std::chrono::steady_clock::now();
  // The deadline is a point on the real steady clock, so the time scale does not shorten it. It
  // has to end the whole upload, further tries included, while every part stalls.
  const auto bounded = client().with_deadline(started + std::chrono::milliseconds(500));
  const auto failed = run(bounded.upload_file_block("f.tar.gz", std::make_shared<const std::string>("0123456789"), folder));
  ASSERT_FALSE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_TRUE(contains(failed.error().to_string(), "deadline reached")) << failed.error().to_string();
}

TEST_F(RobotUpload, DroppedUploadStopsItsBlocks) {
  // Scaled by 100 these limits are 60 s, far beyond the 5 s wait below. Connections that close
  // within that wait were closed by the drop and not by a limit of their own.
  settings->timings.exchange_limit = std::chrono::seconds(6000);
  settings->timings.block_attempt_limit_base = std::chrono::seconds(6000);
  fake::FaultRule stall = fault("part", of_kind(FaultKind::Stall));
  api->add_fault(stall);
  const auto closed_before = api->connections_closed();
  // After 300 ms time_out gives up on the upload, and its running block transfers have to end with
  // it.
  const auto dropped = run(crossed_shared_zoviviroz::crossed_system_smooth::CrossedAsyncSleep::time_out(
      client().upload_file_block("f.tar.gz", std::make_shared<const std::string>("0123456789"), folder),
      std::chrono::milliseconds(300)));
  ASSERT_FALSE(dropped);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The number of parts is read anew in each round, so a part that arrives late is waited for as
  // well.
  while (api->connections_closed() < closed_before + parts().size() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(api->connections_closed(), closed_before + parts().size());  // every stalled part's transfer ended
  EXPECT_EQ(parts().size(), 3u);
}

}  // namespace
