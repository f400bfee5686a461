/*
 * Maps the known build targets to their texts and to their architecture, system and environment
 * through one constant table. A target's enum value is its index in that table, so the accessors
 * are single lookups, and the three part enums index their own text arrays the same way. The text
 * search walks the targets in the same order, so the order of the rows also decides which of
 * several matches wins.
 */
#include "crossed_shared_crab/crossed_system_const/const_value_enum_arch_os_env.hpp"

#include <cstddef>

namespace crossed_shared_crab::crossed_system_const {
namespace {

struct TargetRow {
  std::string_view name;
  std::string_view target;
  ConstValueEnumArch arch;
  ConstValueEnumOs os;
  ConstValueEnumEnv env;
};

using enum ConstValueEnumArch;
using enum ConstValueEnumOs;
using Env = ConstValueEnumEnv;

// In declaration order of ConstValueEnumArchOsEnv.
constexpr std::array<TargetRow, 9> target_rows = {{
    {"Aarch64AppleDarwin", "aarch64-apple-darwin", Aarch64, Macos, Env::Empty},
    {"X86_64AppleDarwin", "x86_64-apple-darwin", X86_64, Macos, Env::Empty},
    {"X86_64PcWindowsGnu", "x86_64-pc-windows-gnu", X86_64, Windows, Env::Gnu},
    {"X86_64PcWindowsMsvc", "x86_64-pc-windows-msvc", X86_64, Windows, Env::Msvc},
    {"I686PcWindowsGnu", "i686-pc-windows-gnu", X86, Windows, Env::Gnu},
    {"I686PcWindowsMsvc", "i686-pc-windows-msvc", X86, Windows, Env::Msvc},
    {"X86_64UnknownLinuxGnu", "x86_64-unknown-linux-gnu", X86_64, Linux, Env::Gnu},
    {"Wasm32UnknownUnknown", "wasm32-unknown-unknown", Wasm32, ConstValueEnumOs::Unknown, Env::Unknown},
    {"Aarch64UnknownLinuxGnu", "aarch64-unknown-linux-gnu", Aarch64, Linux, Env::Gnu},
}};

// The value must be one of the nine declared ones, because it is used as an index with no range
// check.
const TargetRow& row(ConstValueEnumArchOsEnv target) { return target_rows[static_cast<std::size_t>(target)]; }

}  // namespace

std::string_view to_arch_string(ConstValueEnumArch value) {
  // The order must follow ConstValueEnumArch: X86 has the value 2 and so picks "x86".
  constexpr std::array<std::string_view, 4> texts = {"aarch64", "x86_64", "x86", "wasm32"};
  return texts[static_cast<std::size_t>(value)];
}

std::string_view to_os_string(ConstValueEnumOs value) {
  constexpr std::array<std::string_view, 4> texts = {"linux", "macos", "windows", "unknown"};
  return texts[static_cast<std::size_t>(value)];
}

std::string_view to_env_string(ConstValueEnumEnv value) {
  // Empty has the value 3 and so must keep the last entry.
  constexpr std::array<std::string_view, 4> texts = {"gnu", "msvc", "unknown", ""};
  return texts[static_cast<std::size_t>(value)];
}

ConstValueEnumArch arch(ConstValueEnumArchOsEnv target) { return row(target).arch; }
ConstValueEnumOs os(ConstValueEnumArchOsEnv target) { return row(target).os; }
ConstValueEnumEnv env(ConstValueEnumArchOsEnv target) { return row(target).env; }
std::string_view to_target_string(ConstValueEnumArchOsEnv target) { return row(target).target; }
std::string_view debug_string(ConstValueEnumArchOsEnv target) { return row(target).name; }

const std::array<ConstValueEnumArchOsEnv, 9>& default_enum_vec() {
  static const auto values = [] {
    std::array<ConstValueEnumArchOsEnv, 9> all{};
    // The cast works because the enumerators count up from 0 without gaps; 6, for example, becomes
    // X86_64UnknownLinuxGnu.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<ConstValueEnumArchOsEnv>(i);
    return all;
  }();
  return values;
}

std::optional<ConstValueEnumArchOsEnv> first_target_containing(std::string_view text) {
  for (const auto value : default_enum_vec()) {
    // The match may lie anywhere in the target text: "linux" first fits at index 6, although
    // Aarch64UnknownLinuxGnu at index 8 holds it too.
    if (to_target_string(value).find(text) != std::string_view::npos) return value;
  }
  return std::nullopt;
}

}  // namespace crossed_shared_crab::crossed_system_const
