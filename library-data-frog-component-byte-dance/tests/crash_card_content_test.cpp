/*
 * Checks the text pieces a crash card shows: system and build information as indented JSON, the
 * download link and trimmed text. The first two tests fill the protobuf messages by hand and
 * compare the whole rendered text, so member order, indentation and nulls are all pinned. The last
 * one fills the message from the running machine and therefore checks relations to the snapshot
 * instead of fixed values.
 */
#include <string>

#include <gtest/gtest.h>

#include "nimbo_shared_byte_dance/crash_report/crash_card_content.hpp"

namespace {

using namespace nimbo_shared_byte_dance::crash_report::crash_card_content;
using business::information::proto_build_info::ProtoBuildTargetInfo;
using business::information::system_info::SystemInfo;

TEST(CrashCardContentTest, SystemInformationJsonKeepsMemberOrderAndNulls) {
  SystemInfo info;
  info.set_cpu_brand_name("Brand X");
  info.set_kernel("6.1.0");
  // mib_text divides by 2^20 and drops the rest: 17179869184 bytes give 16384, and 1048575, one
  // byte short of a MiB, gives 0.
  info.set_total_memory(mib_text(17179869184ULL));
  info.set_available_memory(mib_text(1048575));
  auto* disk = info.add_disk();
  disk->set_total_size(mib_text(3ULL << 30));
  disk->set_kind("SSD");
  disk->set_removable(false);
  const auto markdown = json_markdown(system_info_json(info));
  ASSERT_TRUE(markdown);
  // Members left unset above, such as `host` and `free_size`, must appear as null rather than
  // vanish, while `removable`, set to false, must print as false: a field's presence decides, not
  // its value.
  EXPECT_EQ(*markdown,
            "{\n"
            "    \"cpu_brand_name\": \"Brand X\",\n"
            "    \"name\": null,\n"
            "    \"version\": null,\n"
            "    \"kernel\": \"6.1.0\",\n"
            "    \"host\": null,\n"
            "    \"total_memory\": \"16384 Mb(s)\",\n"
            "    \"available_memory\": \"0 Mb(s)\",\n"
            "    \"disk\": [\n"
            "        {\n"
            "            \"total_size\": \"3072 Mb(s)\",\n"
            "            \"free_size\": null,\n"
            "            \"kind\": \"SSD\",\n"
            "            \"removable\": false,\n"
            "            \"name\": null\n"
            "        }\n"
            "    ]\n"
            "}");
}

TEST(CrashCardContentTest, BuildInformationAndLinkAreTrimmedMarkdown) {
  ProtoBuildTargetInfo info;
  info.set_proto_build_time_stamp("a");
  info.set_compiled_target_string("x86_64-unknown-linux-gnu");
  info.set_compiled_time_stamp_from_binary("b");
  info.set_compiled_time_stamp_from_proto("c");
  const auto markdown = json_markdown(build_info_json(info));
  ASSERT_TRUE(markdown);
  EXPECT_EQ(*markdown,
            "{\n    \"proto_build_time_stamp\": \"a\",\n    \"compiled_target_string\": \"x86_64-unknown-linux-gnu\",\n"
            "    \"compiled_time_stamp_from_binary\": \"b\",\n    \"compiled_time_stamp_from_proto\": \"c\"\n}");
  EXPECT_EQ(download_link_markdown("https://tenant.example", "box-1"),
            "[Dump Download Page](https://tenant.example/file/box-1)");
  EXPECT_EQ(markdown_text("  text \n"), "text");
}

TEST(CrashCardContentTest, SnapshotFillsEveryMemberAndEachDiskOnce) {
  auto system = nimbo_shared_byte_dance::crash_report::SystemSnapshot::new_empty();
  system.refresh_cpu_usage();
  system.refresh_memory();
  system.refresh_disk_list();
  system.refresh_disks();
  const SystemInfo info = system_info_of(system);
  EXPECT_TRUE(info.has_cpu_brand_name());
  EXPECT_TRUE(info.has_kernel());
  EXPECT_EQ(info.total_memory(), std::to_string(system.total_memory() >> 20) + " Mb(s)");
  // Equal disks are stored once, so the message may hold fewer than the system lists. Hence the
  // upper bound here and the comparison of each pair below.
  EXPECT_LE(info.disk_size(), static_cast<int>(system.disks().size()));
  for (int left = 0; left < info.disk_size(); ++left) {
    EXPECT_TRUE(info.disk(left).kind() == "HDD" || info.disk(left).kind() == "SSD" ||
                info.disk(left).kind().starts_with("Unknown("));
    for (int right = left + 1; right < info.disk_size(); ++right) {
      EXPECT_NE(info.disk(left).SerializeAsString(), info.disk(right).SerializeAsString());
    }
  }
}

}  // namespace
