#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace crossed_shared_crab::crossed_system_const {

enum class ConstValueEnumArch : std::uint8_t { Aarch64, X86_64, X86, Wasm32 };
enum class ConstValueEnumOs : std::uint8_t { Linux, Macos, Windows, Unknown };
enum class ConstValueEnumEnv : std::uint8_t { Gnu, Msvc, Unknown, Empty };

// The build targets the system knows, in search order.
enum class ConstValueEnumArchOsEnv : std::uint8_t {
  Aarch64AppleDarwin,
  X86_64AppleDarwin,
  X86_64PcWindowsGnu,
  X86_64PcWindowsMsvc,
  I686PcWindowsGnu,
  I686PcWindowsMsvc,
  X86_64UnknownLinuxGnu,
  Wasm32UnknownUnknown,
  Aarch64UnknownLinuxGnu,
};

std::string_view to_arch_string(ConstValueEnumArch arch);
std::string_view to_os_string(ConstValueEnumOs os);
std::string_view to_env_string(ConstValueEnumEnv env);

ConstValueEnumArch arch(ConstValueEnumArchOsEnv target);
ConstValueEnumOs os(ConstValueEnumArchOsEnv target);
ConstValueEnumEnv env(ConstValueEnumArchOsEnv target);
// "x86_64-unknown-linux-gnu", ...
std::string_view to_target_string(ConstValueEnumArchOsEnv target);
// The value's name: "X86_64UnknownLinuxGnu", ...
std::string_view debug_string(ConstValueEnumArchOsEnv target);
// Every value in declaration order.
const std::array<ConstValueEnumArchOsEnv, 9>& default_enum_vec();
// The first value, in declaration order, whose target text contains `text`.
std::optional<ConstValueEnumArchOsEnv> first_target_containing(std::string_view text);

}  // namespace crossed_shared_crab::crossed_system_const
