/*
 * Checks the target table field by field against a second, handwritten copy, tries the text search
 * on texts that fit one, several or no targets, and checks that the build's second and stamp
 * describe the same instant. The table test pairs rows and values by index, so it also fixes the
 * declaration order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "crossed_shared_crab/crossed_system_const/compiled_info.hpp"
#include "crossed_shared_crab/crossed_system_const/const_value_enum_arch_os_env.hpp"

using namespace crossed_shared_crab::crossed_system_const;
using testing::MatchesRegex;

TEST(ConstValueEnumArchOsEnv, TableOfTargets) {
  struct Row {
    const char* name;
    const char* target;
    const char* arch;
    const char* os;
    const char* env;
  };
  // A new target needs a row here at the same position as in the enum, since row i is compared
  // with value i.
  const Row rows[] = {
      {"Aarch64AppleDarwin", "aarch64-apple-darwin", "aarch64", "macos", ""},
      {"X86_64AppleDarwin", "x86_64-apple-darwin", "x86_64", "macos", ""},
      {"X86_64PcWindowsGnu", "x86_64-pc-windows-gnu", "x86_64", "windows", "gnu"},
      {"X86_64PcWindowsMsvc", "x86_64-pc-windows-msvc", "x86_64", "windows", "msvc"},
      {"I686PcWindowsGnu", "i686-pc-windows-gnu", "x86", "windows", "gnu"},
      {"I686PcWindowsMsvc", "i686-pc-windows-msvc", "x86", "windows", "msvc"},
      {"X86_64UnknownLinuxGnu", "x86_64-unknown-linux-gnu", "x86_64", "linux", "gnu"},
      {"Wasm32UnknownUnknown", "wasm32-unknown-unknown", "wasm32", "unknown", "unknown"},
      {"Aarch64UnknownLinuxGnu", "aarch64-unknown-linux-gnu", "aarch64", "linux", "gnu"},
  };
  // A mismatch must end the test here: with more rows than values, the loop would index past the
  // value array.
  ASSERT_EQ(default_enum_vec().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto value = default_enum_vec()[i];
    // One side is a string_view, so the texts are compared by content and not by address.
    EXPECT_EQ(debug_string(value), rows[i].name);
    EXPECT_EQ(to_target_string(value), rows[i].target);
    EXPECT_EQ(to_arch_string(arch(value)), rows[i].arch);
    EXPECT_EQ(to_os_string(os(value)), rows[i].os);
    EXPECT_EQ(to_env_string(env(value)), rows[i].env);
  }
}

TEST(ConstValueEnumArchOsEnv, FirstTargetContainingTheText) {
  struct Case {
    const char* text;
    std::optional<ConstValueEnumArchOsEnv> value;
  };
  // "pc-windows-gnu" is part of both the x86_64 and the i686 target and gives the one declared
  // first, while the Android text is part of none.
  const Case cases[] = {
      {"x86_64-apple-darwin", ConstValueEnumArchOsEnv::X86_64AppleDarwin},
      {"x86_64-unknown-linux-gnu", ConstValueEnumArchOsEnv::X86_64UnknownLinuxGnu},
      {"", ConstValueEnumArchOsEnv::Aarch64AppleDarwin},
      {"pc-windows-gnu", ConstValueEnumArchOsEnv::X86_64PcWindowsGnu},
      {"x86_64-linux-android", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_target_containing(c.text), c.value) << c.text;
}

TEST(CompiledInfo, OneInstantAsSecondAndStamp) {
  const std::int64_t second = CompiledInfo::crate_crab_compiled_time_sec();
  const std::string stamp(CompiledInfo::crate_crab_compiled_time_stamp());
  // Asserted, because the cut at 19 characters below makes sense only for a stamp of this shape.
  ASSERT_THAT(stamp, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\\+0800-[A-Za-z0-9]{4}"));
  // Date and time with microseconds take 26 characters, the offset 5, the dash 1 and the suffix 4,
  // which makes 36.
  EXPECT_EQ(stamp.size(), 36u);
  // The stamp's wall time is the second read at +08:00.
  const std::time_t shifted = static_cast<std::time_t>(second + 8 * 3600);
  // gmtime_r applies no zone of its own, so the 28800 seconds added beforehand make its fields
  // read as +08:00 wall time, whatever zone the machine is set to.
  std::tm parts{};
  ::gmtime_r(&shifted, &parts);
  char expected[32];
  std::strftime(expected, sizeof(expected), "%Y-%m-%dT%H:%M:%S", &parts);
  // The first 19 characters end with the seconds; the microseconds after them cannot be derived
  // from the whole second.
  EXPECT_EQ(stamp.substr(0, 19), expected);
  EXPECT_EQ(CompiledInfo::compiled_target(), NIMBO_TARGET_TRIPLE);
}
