#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>

namespace crossed_shared_zoviviroz::crossed_system_math {

// A source of uniform draws in [0, 1).
template <typename G>
concept TraitRandomGenerator = requires(G& generator) {
  { generator.random_f64() } -> std::same_as<double>;
};

// xoshiro256++ with its state expanded from a 64-bit seed by PCG32 steps.
class Xoshiro256PlusPlus {
 public:
  static Xoshiro256PlusPlus seed_from_u64(std::uint64_t seed);
  explicit Xoshiro256PlusPlus(const std::array<std::uint64_t, 4>& state) : m_state(state) {}

  std::uint64_t next_u64();
  // The top 53 bits of the next output, scaled into [0, 1).
  double random_f64();
  [[nodiscard]] const std::array<std::uint64_t, 4>& state() const { return m_state; }

 private:
  std::array<std::uint64_t, 4> m_state;
};

// "<secs>: ThreadId(<n>): <counter>", the text hashed into a thread's seed.
std::string random_seed_text(std::int64_t unix_seconds, std::uint64_t thread_number, std::uint64_t counter);

// The next odd value of the process-wide seed counter (1, 3, 5, ...).
std::uint64_t next_seed_counter();

// The 64-bit seed of the calling thread's generator: the seed text of now, this thread and the
// next counter value, hashed with the process id.
std::uint64_t init_random_rng();

// The calling thread's own generator, seeded on its first draw.
struct CrateRandomNative {
  static double random_f64();
  // Restarts the calling thread's generator from a fixed seed, so a run's draws repeat.
  static void seed_this_thread(std::uint64_t seed);
};

// The generator every caller uses.
struct CrateRandom {
  static double random_f64() { return CrateRandomNative::random_f64(); }
};

static_assert(TraitRandomGenerator<CrateRandom>);
static_assert(TraitRandomGenerator<Xoshiro256PlusPlus>);

}  // namespace crossed_shared_zoviviroz::crossed_system_math
