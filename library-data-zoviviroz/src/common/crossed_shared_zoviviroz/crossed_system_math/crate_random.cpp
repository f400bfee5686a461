/*
 * Gives each thread its own xoshiro256++ generator, created on its first draw unless the thread
 * was seeded explicitly before. The automatic seed is a hash over the time in seconds, the thread
 * number and a shared counter value, keyed with the process id; PCG32 steps stretch it into the
 * four state words. Once seeded, a draw touches only thread-local state and needs no lock.
 */
#include "crossed_shared_zoviviroz/crossed_system_math/crate_random.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <optional>

#include "crossed_shared_zoviviroz/crossed_system_const/global_ref_sync.hpp"
#include "crossed_shared_zoviviroz/crossed_system_math/method_hash.hpp"
#include "crossed_shared_zoviviroz/crossed_system_smooth/thread_number.hpp"

namespace crossed_shared_zoviviroz::crossed_system_math {

// The process-wide seed counter, kept in the registry so that adopting plugins share it.
struct RngSeed {
  static constexpr std::string_view short_type_name = "RngSeed";
  // Held by pointer, so copies of this struct count on the same atomic.
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
};

namespace {

// One PCG32 step: advance the state, then output the permuted 32 bits.
std::uint32_t pcg32(std::uint64_t& state) {
  constexpr std::uint64_t multiplier = 6364136223846793005ULL;
  constexpr std::uint64_t increment = 11634580027462260723ULL;
  state = state * multiplier + increment;
  const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
  // The top five bits of the state choose the rotation, 0 to 31.
  return std::rotr(xorshifted, static_cast<int>(state >> 59));
}

}  // namespace

Xoshiro256PlusPlus Xoshiro256PlusPlus::seed_from_u64(std::uint64_t seed) {
  std::array<std::uint64_t, 4> state{};
  std::uint64_t pcg_state = seed;
  // Two little-endian 32-bit outputs make one little-endian 64-bit word.
  for (auto& word : state) {
    // Two statements fix the order of the draws; within one expression it would be unspecified,
    // and the same seed could give other words.
    const std::uint64_t low = pcg32(pcg_state);
    const std::uint64_t high = pcg32(pcg_state);
    word = low | (high << 32);
  }
  return Xoshiro256PlusPlus(state);
}

std::uint64_t Xoshiro256PlusPlus::next_u64() {
  auto& s = m_state;
  const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
  // Taken before s[1] changes below; the result above likewise comes from the state before this
  // step.
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

// The shift leaves 53 bits, which a double holds exactly; the largest draw is 1 - 2^-53, so 1.0 is
// not reached.
double Xoshiro256PlusPlus::random_f64() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

std::string random_seed_text(std::int64_t unix_seconds, std::uint64_t thread_number, std::uint64_t counter) {
  return fmt::format("{}: ThreadId({}): {}", unix_seconds, thread_number, counter);
}

std::uint64_t next_seed_counter() {
  const auto first = crossed_system_const::GlobalRefSync::get_ref_sync_or_default<RngSeed>();
  // Each call adds two: from 0, this makes 1, and the second add returns 1 and leaves 2, so the
  // next call returns 3.
  first.counter->fetch_add(1);
  const auto second = crossed_system_const::GlobalRefSync::get_ref_sync_or_default<RngSeed>();
  return second.counter->fetch_add(1);
}

std::uint64_t init_random_rng() {
  const std::uint64_t counter = next_seed_counter();
  const auto unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The counter value tells apart threads that seed within the same second.
  const std::string text = random_seed_text(unix_seconds, crossed_system_smooth::current_thread_number(), counter);
  return mur_hash_64(text, static_cast<std::uint64_t>(::getpid()));
}

namespace {
thread_local std::optional<Xoshiro256PlusPlus> CRATE_RANDOM;
}  // namespace

double CrateRandomNative::random_f64() {
  if (!CRATE_RANDOM) CRATE_RANDOM.emplace(Xoshiro256PlusPlus::seed_from_u64(init_random_rng()));
  return CRATE_RANDOM->random_f64();
}

void CrateRandomNative::seed_this_thread(std::uint64_t seed) { CRATE_RANDOM.emplace(Xoshiro256PlusPlus::seed_from_u64(seed)); }

}  // namespace crossed_shared_zoviviroz::crossed_system_math
