/*
 * Checks how BuildingOption turns variables of the process environment into target triples and
 * enum values, and which errors it gives for missing or unknown ones. Each case first sets or
 * removes all four variables through set_variables and then queries, so nothing is carried over
 * from the case before. The fixture removes them again after each test, because the environment is
 * shared by the whole process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "crossed_shared_zoviviroz/crossed_system_const/building_option.hpp"
#include "nimbo_test/console_capture.hpp"

using crossed_shared_zoviviroz::crossed_system_const::BuildingOption;
using crossed_shared_zoviviroz::crossed_system_const::ConstValueEnumArchOsEnv;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// Sets or removes the four target variables for one case.
void set_variables(const char* building, const char* arch, const char* os, const char* env) {
  // A nullptr removes the variable, which differs from setting it to an empty text: only a removed
  // one is reported as NotPresent.
  const std::pair<const char*, const char*> values[] = {
      {"TARGET_BUILDING", building}, {"CRISP_TARGET_ARCH", arch}, {"CRISP_TARGET_OS", os}, {"CRISP_TARGET_ENV", env}};
  for (const auto& [name, value] : values) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
}

class BuildingOptionTest : public testing::Test {
 protected:
  void TearDown() override { set_variables(nullptr, nullptr, nullptr, nullptr); }
};

}  // namespace

TEST_F(BuildingOptionTest, CompiledTarget) {
  EXPECT_EQ(BuildingOption::get_compiled_target(), NIMBO_TARGET_TRIPLE);
  // Names one fixed target, so this passes only in a build for x86_64 Linux with the GNU
  // environment.
  EXPECT_EQ(*BuildingOption::get_compiled_target_enum(), ConstValueEnumArchOsEnv::X86_64UnknownLinuxGnu);
}

TEST_F(BuildingOptionTest, ToolTargetRules) {
  struct Case {
    const char* arch;
    const char* os;
    const char* env;
    const char* target;  // nullptr: not supported
  };
  // The parts are mapped, not just joined: x86 with windows and gnu becomes i686-pc-windows-gnu.
  // The last two rows are combinations that must be refused.
  const Case cases[] = {
      {"aarch64", "android", "", "aarch64-linux-android"},
      {"aarch64", "linux", "gnu", "aarch64-unknown-linux-gnu"},
      {"aarch64", "macos", "", "aarch64-apple-darwin"},
      {"x86_64", "macos", "", "x86_64-apple-darwin"},
      {"x86_64", "android", "", "x86_64-linux-android"},
      {"x86_64", "windows", "gnu", "x86_64-pc-windows-gnu"},
      {"x86", "windows", "gnu", "i686-pc-windows-gnu"},
      {"x86_64", "linux", "gnu", "x86_64-unknown-linux-gnu"},
      {"wasm32", "unknown", "unknown", "wasm32-unknown-unknown"},
      {"x86_64", "windows", "msvc", nullptr},
      {"riscv64", "linux", "gnu", nullptr},
  };
  for (const auto& c : cases) {
    // TARGET_BUILDING stays unset, which shows that the tool target depends on the other three
    // alone.
    set_variables(nullptr, c.arch, c.os, c.env);
    const auto target = BuildingOption::get_tool_building_target();
    if (c.target) {
      // The placeholder turns an unexpected error into a readable mismatch, without reading a
      // value that is not there.
      EXPECT_EQ(target.value_or("<error>"), c.target);
    } else {
      // Must hold before error() is called, which is undefined on a result that has a value.
      ASSERT_FALSE(target);
      EXPECT_THAT(target.error().to_string(),
                  MatchesRegex(".*building_option\\.cpp:[0-9]+: target not support: process environment"));
    }
  }
}

TEST_F(BuildingOptionTest, MissingVariables) {
  // Architecture and environment are present, so the error has to name exactly the missing
  // operating system variable.
  set_variables(nullptr, "x86_64", nullptr, "gnu");
  EXPECT_THAT(BuildingOption::get_tool_building_target().error().to_string(),
              MatchesRegex(".*building_option\\.cpp:[0-9]+: NotPresent: CRISP_TARGET_OS"));
  EXPECT_THAT(BuildingOption::building_type_arch_release().error().to_string(), HasSubstr(": NotPresent: TARGET_BUILDING"));
  nimbo_test::capture_stdout();
  // Unlike the calls above, this one returns no error: it falls back to a fixed text and prints
  // the reason to standard output, hence the capture around it.
  EXPECT_EQ(BuildingOption::get_building_target(), "not-support-target");
  EXPECT_THAT(nimbo_test::captured_stdout(), HasSubstr("NotPresent: TARGET_BUILDING\n"));
}

TEST_F(BuildingOptionTest, BuildingTargetJoinsDifferentTargets) {
  set_variables("x86_64-unknown-linux-gnu", "x86_64", "linux", "gnu");
  EXPECT_EQ(BuildingOption::get_building_target(), "x86_64-unknown-linux-gnu");
  // The tool target is still x86_64-unknown-linux-gnu. As it differs from the building target,
  // both are joined by a dash, building target first; equal ones appear once, as above.
  set_variables("wasm32-unknown-unknown", "x86_64", "linux", "gnu");
  EXPECT_EQ(BuildingOption::get_building_target(), "wasm32-unknown-unknown-x86_64-unknown-linux-gnu");
}

TEST_F(BuildingOptionTest, TargetBuildingLookup) {
  struct Case {
    const char* building;
    // nullopt marks a text for which the lookup must report "not found".
    std::optional<ConstValueEnumArchOsEnv> value;
  };
  const Case cases[] = {{"", ConstValueEnumArchOsEnv::Aarch64AppleDarwin},
                        {"pc-windows-gnu", ConstValueEnumArchOsEnv::X86_64PcWindowsGnu},
                        {"x86_64-apple-darwin", ConstValueEnumArchOsEnv::X86_64AppleDarwin},
                        {"x86_64-linux-android", std::nullopt}};
  for (const auto& c : cases) {
    set_variables(c.building, nullptr, nullptr, nullptr);
    const auto value = BuildingOption::building_type_arch_release_enum();
    if (c.value) {
      // No row expects the wasm32 fallback, so an error can never pass as a match.
      EXPECT_EQ(value.value_or(ConstValueEnumArchOsEnv::Wasm32UnknownUnknown), *c.value) << c.building;
    } else {
      EXPECT_THAT(value.error().to_string(), MatchesRegex(".*building_option\\.cpp:[0-9]+: not found: x86_64-linux-android"));
    }
  }
}
