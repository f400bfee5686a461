#pragma once

#include <cstddef>
#include <cstdint>

// The plugin's C entry points; text results are written NUL-terminated into (out, capacity).
extern "C" {
// Adopts the host's env reference (its registries, among them the task centres).
using RuntimePlugin09SetEnvRef = void (*)(void* env_reference);
// Spawns a recorded task on the plugin's runtime that notes its thread's full name, sleeps the
// given time and ends; writes the task id. 0 on success, -1 when the spawn failed.
using RuntimePlugin10SpawnSleeper = int (*)(std::uint64_t micro_sec, char* id_out, std::size_t capacity);
// The full thread name the last sleeper noted ("" before it ran).
using RuntimePlugin11SleeperThread = void (*)(char* out, std::size_t capacity);
// How many sleepers have ended.
using RuntimePlugin12SleepersEnded = int (*)();
}
