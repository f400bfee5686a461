/*
 * Checks the shared memory layer from the bottom up: descriptors with random names, regions
 * created or opened from them, and the slot ring laid out inside a region. The creating side of a
 * region owns its name, which disappears with it; openers must present a matching descriptor. A
 * ring write fills a slot that is not held and then publishes it as the latest, and a read takes a
 * hold on the newest slot available. Many ring tests edit the header bytes directly through
 * RingHeader to stage holds and unfinished writes that other processes could leave. Tests that
 * race threads look at the header only after joining them.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "crossed_shared_zoviviroz/crossed_system_const/const_value_directory.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/processor_generic.hpp"
#include "nimbo_shared_frog/nimbo_frog_native/shared_memory/shared_memory_name_record.hpp"
#include "support/shm_test_support.hpp"

namespace {

using namespace nimbo_shared_frog::nimbo_frog_native::shared_memory;

std::string name_of(const SharedMemoryNecessaryInfo& info) { return info.linking_str(); }

// The mapping is sized by from_paralleled as count * slot_size + 640, which the ring setup
// requires exactly. The ring creates the region, so the name goes away with the returned object.
GenericSharedDataInner make_ring(std::uint64_t count, std::uint64_t slot_size) {
  auto ring = GenericSharedDataInner::from_necessary_info(true, count, slot_size,
                                                          SharedMemoryNecessaryInfo::from_paralleled(count, slot_size));
  // The text after << is evaluated only when the check fails, so error() is not called on a good
  // result.
  EXPECT_TRUE(ring.has_value()) << ring.error().to_string();
  return std::move(*ring);
}

// The header of a ring as another process sees it.
struct RingHeader {
  // Byte 0 is the latest slot, the mask takes bytes 8 to 15, 64 stamps of 8 bytes run from 16 to
  // 527, and 64 one-byte counts start at 528. The accesses are plain, not atomic, so use them only
  // while no other thread works on the ring.
  std::uint8_t* base;
  std::uint8_t latest() const { return base[0]; }
  // Bit i is set while slot i is being written: 1 marks slot 0, and 0b1111 marks slots 0 to 3.
  std::uint64_t& mask() const { return *reinterpret_cast<std::uint64_t*>(base + 8); }
  std::int64_t& stamp(std::size_t index) const { return *reinterpret_cast<std::int64_t*>(base + 16 + 8 * index); }
  // One byte per slot, so at most 255 holds can be counted.
  std::uint8_t& count(std::size_t index) const { return base[528 + index]; }
};

// The view borrows the mapping and is valid only as long as the ring is.
RingHeader header_of(GenericSharedDataInner& ring) { return RingHeader{ring.map_data().get_data_ptr()}; }

// Needs slots of at least 8 bytes, as the slot size is not checked here.
CrateVoid write_counter(GenericSharedDataInner& ring, std::uint64_t counter) {
  return ring.write_slot([&](std::uint8_t* slot) { std::memcpy(slot, &counter, sizeof counter); });
}

// The label is not used for decoding; it comes back in the error text as "type: Counter".
CrateResult<std::uint64_t> read_counter(GenericSharedDataInner& ring) {
  return ring.read_slot<std::uint64_t>(
      [](const std::uint8_t* slot) -> CrateResult<std::uint64_t> {
        std::uint64_t counter = 0;
        std::memcpy(&counter, slot, sizeof counter);
        return counter;
      },
      "Counter");
}

TEST(SharedMemoryDescriptor, NewDescriptorHasRandomNameAndItsPath) {
  const auto info = SharedMemoryNecessaryInfo::from_mapping_size(1);
  // Sizes are rounded up to a multiple of 8, so 1 becomes 8 while 0 stays 0.
  EXPECT_EQ(info.mapping_size, 8u);
  EXPECT_TRUE(is_valid_link_name(name_of(info))) << name_of(info);
  // A leading slash and 15 random letters or digits make 16 characters; the path repeats the name.
  EXPECT_EQ(info.mapping_link_file_path_size, 16u);
  EXPECT_EQ(info.linking_file_path().value(), name_of(info));
  // The rest of the path field is pool characters too.
  for (std::size_t at = 16; at < link_file_path_capacity; ++at) {
    EXPECT_TRUE(std::isalnum(info.mapping_link_file_path[at])) << at;
  }
  // 4 * 1000 + 640 = 4640, already a multiple of 8.
  EXPECT_EQ(SharedMemoryNecessaryInfo::from_paralleled(4, 1000).mapping_size, 4640u);
  EXPECT_EQ(SharedMemoryNecessaryInfo::from_mapping_size(0).mapping_size, 0u);
}

TEST(SharedMemoryDescriptor, EqualityComparesTheNameOnly) {
  const auto first = SharedMemoryNecessaryInfo::from_mapping_size(64);
  const auto second = SharedMemoryNecessaryInfo::from_mapping_size(64);
  EXPECT_NE(name_of(first), name_of(second));
  EXPECT_FALSE(first == second);
  auto copy = first;
  copy.mapping_size = 4096;
  // Index 100 lies behind the 16 path characters in use; neither it nor the size takes part in the
  // comparison.
  copy.mapping_link_file_path[100] = '#';
  EXPECT_TRUE(copy == first);
}

TEST(SharedMemoryDescriptor, PathSizeBeyondTheFieldIsAnEmptyValue) {
  auto info = SharedMemoryNecessaryInfo::from_mapping_size(8);
  // The size is read from the descriptor and may come from another process, so a value beyond the
  // field must give an error instead of a read past its end.
  info.mapping_link_file_path_size = 2049;
  const auto path = info.linking_file_path();
  ASSERT_FALSE(path.has_value());
  EXPECT_NE(path.error().to_string().find(" is empty at position: "), std::string::npos) << path.error().to_string();
}

TEST(SharedMemoryRegion, CreateMakesOwnerOnlyObjectWithReservedSpace) {
  const auto info = SharedMemoryNecessaryInfo::from_mapping_size(1 << 20);
  {
    auto map = MemoryMapData::create_shared_memory(info);
    ASSERT_TRUE(map.has_value()) << map.error().to_string();
    EXPECT_TRUE(map->is_creator());
    EXPECT_EQ(map->get_map_size(), info.mapping_size);
    struct stat status {};
    // On Linux the object appears as a file in /dev/shm under its name without the leading slash.
    ASSERT_EQ(stat(("/dev/shm/" + name_of(info).substr(1)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // st_blocks counts units of 512 bytes, so 1 MiB needs at least 2048. A merely truncated object
    // would be sparse and show fewer, and touching its pages could raise SIGBUS once the memory
    // runs out.
    EXPECT_GE(static_cast<std::uint64_t>(status.st_blocks) * 512, info.mapping_size);
    EXPECT_EQ(map->get_link_name().value(), name_of(info));
  }
  // The creator went out of scope with the block and removed the name.
  EXPECT_FALSE(shm_test::shm_exists(name_of(info)));
}

TEST(SharedMemoryRegion, CreateRefusesAnExistingNameAndLeavesItAlone) {
  const auto info = SharedMemoryNecessaryInfo::from_mapping_size(64);
  auto first = MemoryMapData::create_shared_memory(info);
  ASSERT_TRUE(first.has_value());
  // The marker would be lost if the second create truncated or replaced the object.
  first->get_data_ptr()[0] = 42;
  const auto second = MemoryMapData::create_shared_memory(info);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().to_string().find("shared memory create error: EEXIST, O_RDWR | O_CREAT | O_EXCL, "
                                            "S_IRUSR | S_IWUSR, link name: " + name_of(info)),
            std::string::npos)
      << second.error().to_string();
  // The failed create must not unlink the name on its way out, because it belongs to the first
  // region.
  EXPECT_TRUE(shm_test::shm_exists(name_of(info)));
  EXPECT_EQ(first->get_data_ptr()[0], 42);
}

TEST(SharedMemoryRegion, CreateThatCannotReserveLeavesNoName) {
  // Far more than /dev/shm holds: the reservation fails and the name just made is removed again.
  const auto info = SharedMemoryNecessaryInfo::from_mapping_size(std::uint64_t{1} << 46);
  const auto map = MemoryMapData::create_shared_memory(info);
  ASSERT_FALSE(map.has_value());
  // Only the common start of the text is compared, so the test does not depend on which step of
  // the creation fails.
  EXPECT_NE(map.error().to_string().find("shared memory "), std::string::npos) << map.error().to_string();
  EXPECT_FALSE(shm_test::shm_exists(name_of(info)));
}

TEST(SharedMemoryRegion, OpenSeesTheCreatorsBytesUntilTheCreatorGoes) {
  const auto info = SharedMemoryNecessaryInfo::from_mapping_size(64);
  {
    auto creator = MemoryMapData::create_shared_memory(info);
    ASSERT_TRUE(creator.has_value());
    // Written before the opener exists, so seeing the 7 shows that both map the same object and
    // that opening does not reset it.
    creator->get_data_ptr()[10] = 7;
    auto opener = MemoryMapData::open_shared_memory(info);
    ASSERT_TRUE(opener.has_value()) << opener.error().to_string();
    EXPECT_FALSE(opener->is_creator());
    EXPECT_EQ(opener->get_data_ptr()[10], 7);
  }
  // The same descriptor worked inside the block; now that the creator is gone, the system reports
  // ENOENT.
  const auto late = MemoryMapData::open_shared_memory(info);
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().to_string().find("shared memory open error: ENOENT, O_RDWR, S_IRUSR, link name: " +
                                          name_of(info)),
            std::string::npos)
      << late.error().to_string();
}

// An object made by hand, not through the region layer.
struct HandMadeObject {
  // Lets a test choose size and owner freely, while info still describes the object by name. Sizes
  // should be multiples of 8, since info rounds up and ftruncate does not.
  explicit HandMadeObject(std::uint64_t size) : info(SharedMemoryNecessaryInfo::from_mapping_size(size)) {
    const int descriptor = shm_open(name_of(info).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(ftruncate(descriptor, static_cast<off_t>(size)), 0);
    // The object lives on under its name without an open descriptor, until the destructor unlinks
    // it.
    close(descriptor);
  }
  ~HandMadeObject() { shm_unlink(name_of(info).c_str()); }
  SharedMemoryNecessaryInfo info;
};

TEST(SharedMemoryRegion, OpenMapsALargerObjectAndRefusesASmallerOne) {
  HandMadeObject object(8192);
  auto expected = object.info;
  // Only the expected size changes; the copy still names the same object.
  expected.mapping_size = 4096;
  const auto larger = MemoryMapData::open_shared_memory(expected);
  ASSERT_TRUE(larger.has_value()) << larger.error().to_string();
  // The mapping covers the whole object, 8192 bytes, not just the 4096 asked for.
  EXPECT_EQ(larger->get_map_size(), 8192u);

  // One step of 8 bytes more than the object has. Accepting it would map bytes behind the end of
  // the file.
  expected.mapping_size = 8200;
  const auto smaller = MemoryMapData::open_shared_memory(expected);
  ASSERT_FALSE(smaller.has_value());
  EXPECT_NE(smaller.error().to_string().find("file size smaller: 8192 < 8200"), std::string::npos)
      << smaller.error().to_string();
}

TEST(SharedMemoryRegion, OpenRefusesDescriptorsThatDoNotNameTheirOwnRegion) {
  // A matching object does exist, so the four cases that leave the name alone can be refused only
  // because of the descriptor.
  HandMadeObject object(4096);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*damage)(SharedMemoryNecessaryInfo&);
  };
  // The path must have its exact length of 16 and equal the name. The last three cases change both
  // fields alike, so they still agree and the form of the name itself has to be rejected.
  const Case cases[] = {
      {"path size 0", [](SharedMemoryNecessaryInfo& info) { info.mapping_link_file_path_size = 0; }},
      {"path size 17", [](SharedMemoryNecessaryInfo& info) { info.mapping_link_file_path_size = 17; }},
      {"path size beyond the field", [](SharedMemoryNecessaryInfo& info) { info.mapping_link_file_path_size = 5000; }},
      {"path differs from the name", [](SharedMemoryNecessaryInfo& info) { info.mapping_link_file_path[3] ^= 1; }},
      {"name with a slash", [](SharedMemoryNecessaryInfo& info) {
         info.mapping_link_name[5] = '/';
         info.mapping_link_file_path[5] = '/';
       }},
      {"name with a dot", [](SharedMemoryNecessaryInfo& info) {
         info.mapping_link_name[1] = '.';
         info.mapping_link_file_path[1] = '.';
       }},
      {"name without the leading slash", [](SharedMemoryNecessaryInfo& info) {
         info.mapping_link_name[0] = 'a';
         info.mapping_link_file_path[0] = 'a';
       }},
  };
  for (const auto& one : cases) {
    auto info = object.info;
    one.damage(info);
    const auto opened = MemoryMapData::open_shared_memory(info);
    EXPECT_FALSE(opened.has_value()) << one.what;
  }
}

TEST(SharedMemoryRegion, OpenRefusesAnObjectOfAnotherUser) {
  // Only a privileged process may change the owner of an object, so the test is skipped for
  // ordinary users.
  if (geteuid() != 0) GTEST_SKIP() << "needs to hand an object to another user";
  HandMadeObject object(4096);
  const int descriptor = shm_open(name_of(object.info).c_str(), O_RDWR, 0);
  ASSERT_GE(descriptor, 0);
  // Root can open the object despite its mode 0600, so the refusal has to come from comparing the
  // owner, 65534, with the effective user, 0.
  ASSERT_EQ(fchown(descriptor, 65534, 65534), 0);
  close(descriptor);
  const auto opened = MemoryMapData::open_shared_memory(object.info);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().to_string().find("shared memory owner error: 65534 != 0"), std::string::npos)
      << opened.error().to_string();
}

TEST(SharedMemoryRegion, RegionOnDescriptorZeroIsReleasedToo) {
  // Keeps standard input aside, so that it can be restored after the test.
  const int saved_stdin = dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  // The system hands out the lowest free descriptor, so the next one opened will be 0.
  close(STDIN_FILENO);
  const auto info = SharedMemoryNecessaryInfo::from_mapping_size(64);
  {
    auto map = MemoryMapData::create_shared_memory(info);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFD), FD_CLOEXEC);  // the region got descriptor 0
  }
  // Descriptor 0 is valid, so a release that treats it as none would leave it open. F_GETFD
  // answers -1 only when it is closed.
  EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFD), -1);
  EXPECT_FALSE(shm_test::shm_exists(name_of(info)));
  // Puts standard input back for the tests that follow in this process.
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
}

TEST(SharedMemoryRegion, CreatedNamesAreRecordedInTheDataCacheWhileTheyExist) {
  // Recording has to be switched on before the region is created, as the name is looked for right
  // after that.
  ASSERT_TRUE(SharedMemoryNameRecord::keep_record_in_data_cache().has_value());
  const auto record = std::filesystem::path(crossed_shared_zoviviroz::crossed_system_const::get_shared_memory_directory_path()) /
                      (std::to_string(getpid()) + ".txt");
  // Opens the file anew on each call, so it sees what was last written and not buffered text.
  const auto read_record = [&] {
    std::ifstream in(record);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto info = SharedMemoryNecessaryInfo::from_mapping_size(64);
  {
    auto map = MemoryMapData::create_shared_memory(info);
    ASSERT_TRUE(map.has_value());
    // The newline shows that the name ends its line, so it is not just part of a longer entry.
    EXPECT_NE(read_record().find(name_of(info) + "\n"), std::string::npos);
  }
  EXPECT_EQ(read_record().find(name_of(info)), std::string::npos);
}

TEST(SlotRing, SetUpRefusesCountsAndSizesOutsideTheLayout) {
  struct Case {
    std::uint64_t count;
    std::uint64_t slot_size;
    // Added to the fitting size count * slot_size + 640; 0 leaves the size right, so only the
    // count or slot size can be at fault.
    std::int64_t size_delta;
    const char* text;
  };
  const Case cases[] = {
      {65, 8, 0, "max paralleled size: 64, current: 65"},
      {0, 8, 0, "min paralleled size: 1, current: 0"},
      {4, 12, 0, "slot size error: 12"},
      {4, 0, 0, "slot size error: 0"},
      {4, 8, 8, "mapping size error: "},
      {4, 8, -8, "mapping size error: "},
  };
  for (const auto& one : cases) {
    // The negative delta wraps as an unsigned number and the sum comes out right: 32 + 640 - 8 =
    // 664, which is 8 bytes too small.
    auto info = SharedMemoryNecessaryInfo::from_mapping_size(one.count * one.slot_size + 640 + one.size_delta);
    const auto ring = GenericSharedDataInner::from_necessary_info(true, one.count, one.slot_size, info);
    ASSERT_FALSE(ring.has_value()) << one.count << " x " << one.slot_size;
    EXPECT_NE(ring.error().to_string().find(one.text), std::string::npos) << ring.error().to_string();
    // Refused values must leave no object behind under the new name.
    EXPECT_FALSE(shm_test::shm_exists(name_of(info)));
  }
}

TEST(SlotRing, NewRingHasNothingPublished) {
  auto ring = make_ring(4, 16);
  const auto header = header_of(ring);
  EXPECT_EQ(header.latest(), 0xFF);
  EXPECT_EQ(header.mask(), 0u);
  const auto now = unix_seconds_now();
  // The block has 64 entries whatever the slot count, and setup fills them all, even for a ring of
  // 4.
  for (std::size_t index = 0; index < 64; ++index) {
    EXPECT_EQ(header.count(index), 0);
    // Allows 2 seconds because the clock may move on between setup and this check.
    EXPECT_NEAR(static_cast<double>(header.stamp(index)), static_cast<double>(now), 2.0);
  }
  const auto read = read_counter(ring);
  ASSERT_FALSE(read.has_value());
  // A pattern is needed because the source position and the name vary; 255 is the value of latest
  // before the first write.
  const std::regex form(R"(.+:\d+: write data not init: 255, "/[A-Za-z0-9]{15}", type: Counter)");
  EXPECT_TRUE(std::regex_match(read.error().to_string(), form)) << read.error().to_string();
}

TEST(SlotRing, WritesGoRoundFromTheSlotAfterTheLatest) {
  struct Case {
    std::uint64_t count;
    std::vector<int> slots;
  };
  // Nothing published is 255, so the first write goes to 256 mod n.
  const Case cases[] = {{4, {0, 1, 2, 3, 0}}, {3, {1, 2, 0, 1}}, {32, {0, 1, 2}}, {1, {0, 0}}};
  for (const auto& one : cases) {
    auto ring = make_ring(one.count, 8);
    for (std::size_t write = 0; write < one.slots.size(); ++write) {
      ASSERT_TRUE(write_counter(ring, write + 100).has_value());
      EXPECT_EQ(header_of(ring).latest(), one.slots[write]) << "n " << one.count << ", write " << write;
      EXPECT_EQ(read_counter(ring).value(), write + 100);
    }
    // Each finished write has cleared its own bit again.
    EXPECT_EQ(header_of(ring).mask(), 0u);
  }
}

// Returns just after the wall clock's second has changed, so a whole second follows.
void wait_for_second_start() {
  // Polls every 5 ms, so it returns at most a little after the change and leaves most of the
  // second to the caller.
  const auto start = unix_seconds_now();
  while (unix_seconds_now() == start) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(SlotRing, StaleHoldIsFreedAfterSixSecondsOnly) {
  auto ring = make_ring(4, 8);
  // Ages are counted in whole seconds. If the second changed between setting a stamp and writing,
  // the age of 6 would become 7 and free the hold.
  wait_for_second_start();
  const auto header = header_of(ring);
  ASSERT_TRUE(write_counter(ring, 1).has_value());  // slot 0
  header.count(1) = 1;
  // At an age of 6 the hold still counts, so the write moves past slot 1 and leaves its count
  // alone.
  header.stamp(1) = unix_seconds_now() - 6;
  ASSERT_TRUE(write_counter(ring, 2).has_value());
  EXPECT_EQ(header.latest(), 2);  // slot 1 was skipped
  EXPECT_EQ(header.count(1), 1);

  header.count(3) = 1;
  // At 7 seconds the hold is taken as abandoned, for example by a reader that died, so slot 3 is
  // cleared and written.
  header.stamp(3) = unix_seconds_now() - 7;
  ASSERT_TRUE(write_counter(ring, 3).has_value());
  EXPECT_EQ(header.latest(), 3);  // the stale hold was reset
  EXPECT_EQ(header.count(3), 0);
}

TEST(SlotRing, WriteFailsWhenEverySlotIsHeldAndChangesNothing) {
  auto ring = make_ring(4, 8);
  const auto header = header_of(ring);
  ASSERT_TRUE(write_counter(ring, 1).has_value());
  for (std::size_t index = 0; index < 4; ++index) {
    header.count(index) = 2;
    // Fresh stamps keep the holds from counting as stale, so no slot can be taken.
    header.stamp(index) = unix_seconds_now();
  }
  const auto written = write_counter(ring, 2);
  ASSERT_FALSE(written.has_value());
  // The number is the write mask at the time of failure: 0 means that holds blocked the write, not
  // other writers.
  EXPECT_NE(written.error().to_string().find("atomic_pointer_is_writing fetch_update error: 0"), std::string::npos)
      << written.error().to_string();
  EXPECT_EQ(header.latest(), 0);
  EXPECT_EQ(header.mask(), 0u);
  for (std::size_t index = 0; index < 4; ++index) EXPECT_EQ(header.count(index), 2);
}

TEST(SlotRing, ReaderStepsBackFromSlotsBeingWrittenOrFullyHeld) {
  auto ring = make_ring(4, 8);
  const auto header = header_of(ring);
  // Five writes go to slots 0, 1, 2, 3 and 0, so 14 replaces 10.
  for (std::uint64_t counter = 10; counter <= 14; ++counter) ASSERT_TRUE(write_counter(ring, counter).has_value());
  ASSERT_EQ(header.latest(), 0);  // 14 in slot 0, 13 in slot 3
  header.mask() = 1;               // a writer fills slot 0
  EXPECT_EQ(read_counter(ring).value(), 13u);
  header.mask() = 0;
  // One more hold would wrap the byte to 0 and make the slot look free, so the reader must go to
  // slot 3 instead.
  header.count(0) = 255;  // slot 0 carries as many holds as a count can
  EXPECT_EQ(read_counter(ring).value(), 13u);
  EXPECT_EQ(header.count(0), 255);
  header.count(0) = 0;
  // With all four bits set there is no slot to step back to, and the error shows the mask as 15.
  header.mask() = 0b1111;
  const auto none = read_counter(ring);
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().to_string().find("atomic_pointer_is_writing fetch_update error: 15"), std::string::npos);
  // Neither the successful reads nor the failed one may leave a hold, or writers would skip the
  // slot until it went stale.
  for (std::size_t index = 0; index < 4; ++index) EXPECT_EQ(header.count(index), 0) << index;
}

TEST(SlotRing, ReadLockOperations) {
  // The lock operations work on a plain block in local memory; no region or ring is needed.
  GenericReadLockInfo block{};
  // Index 64 is the first one past the end, as valid indexes run from 0 to 63.
  EXPECT_NE(GenericReadLockInfo::state_pointer(&block, 64).error().to_string().find("state out of range: 64 of 64"),
            std::string::npos);
  EXPECT_NE(GenericReadLockInfo::stamp_pointer(&block, 70).error().to_string().find("stamp out of range: 70 of 64"),
            std::string::npos);
  EXPECT_FALSE(GenericReadLockInfo::writable_index(&block, 64).has_value());

  // A very old stamp, so the check below shows that taking a hold refreshes it.
  block.stamps[5] = 1000;
  const auto first = GenericReadLockInfo::acquired_read_index(&block, 5).value();
  EXPECT_TRUE(first.held);
  EXPECT_TRUE(first.was_free);
  // One second of slack covers a clock tick between the acquire and this line.
  EXPECT_GE(block.stamps[5], unix_seconds_now() - 1);  // raised to now
  const auto second = GenericReadLockInfo::acquired_read_index(&block, 5).value();
  EXPECT_FALSE(second.was_free);
  EXPECT_EQ(block.counts[5], 2);
  // Two recent holds keep the slot from being written.
  EXPECT_FALSE(GenericReadLockInfo::writable_index(&block, 5).value());
  // Release tells whether the slot is free afterwards: from 2 to 1 gives false, from 1 to 0 gives
  // true. A surplus release also gives true and must not wrap the count to 255.
  EXPECT_FALSE(GenericReadLockInfo::release_read_index(&block, 5).value());
  EXPECT_TRUE(GenericReadLockInfo::release_read_index(&block, 5).value());
  EXPECT_TRUE(GenericReadLockInfo::release_read_index(&block, 5).value());  // 0 stays 0
  EXPECT_EQ(block.counts[5], 0);

  const std::int64_t future = unix_seconds_now() + 100;
  block.stamps[6] = future;
  GenericReadLockInfo::acquired_read_index(&block, 6).value();
  EXPECT_EQ(block.stamps[6], future);  // a stamp never moves back
  block.counts[7] = 255;
  // A full count is an ordinary result with held false, not an error, and the count stays as it
  // was.
  EXPECT_FALSE(GenericReadLockInfo::acquired_read_index(&block, 7).value().held);
  EXPECT_EQ(block.counts[7], 255);
}

TEST(SlotRing, ConcurrentWriterAndReadersNeverSeeATornSlot) {
  constexpr std::uint64_t slot_size = 4096;
  auto ring = make_ring(4, slot_size);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> torn{0};
  std::atomic<std::uint64_t> reads{0};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      std::vector<std::uint8_t> copy(slot_size);
      while (!done.load()) {
        // The error case means no slot could be had and is not counted. A value of false means the
        // slot was read but its content did not hold together, which is a torn read.
        const auto read = ring.read_slot<bool>(
            [&](const std::uint8_t* slot) -> CrateResult<bool> {
              std::memcpy(copy.data(), slot, slot_size);
              return shm_test::check_frame(copy.data(), slot_size).has_value();
            },
            "Frame");
        if (read && !*read) torn.fetch_add(1);
        if (read) reads.fetch_add(1);
      }
    });
  }
  std::vector<std::uint8_t> frame(slot_size);
  std::uint64_t written = 0;
  // Runs for at least 50,000 writes and goes on until 1000 reads have succeeded, so slow readers
  // still get their share.
  for (std::uint64_t counter = 0; counter < 50'000 || reads.load() < 1000; ++counter) {
    shm_test::fill_frame(frame.data(), slot_size, counter);
    // A write may fail while readers hold the slots; that is allowed and is simply not counted.
    if (ring.write_slot([&](std::uint8_t* slot) { std::memcpy(slot, frame.data(), slot_size); })) ++written;
    // Upper bound, so the test ends even if the readers make no progress.
    if (counter > 5'000'000) break;
  }
  // Must be set before joining, since the readers loop until they see it.
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_GT(written, 0u);
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(torn.load(), 0u);
  // All threads have ended, so the plain header reads cannot race, and any bit or hold still set
  // would have been left behind.
  const auto header = header_of(ring);
  EXPECT_EQ(header.mask(), 0u);
  for (std::size_t index = 0; index < 4; ++index) EXPECT_EQ(header.count(index), 0) << index;
}

}  // namespace
