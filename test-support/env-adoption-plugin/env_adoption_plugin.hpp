#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

// A value kept in the registries, the same type in the test host and in the plugin.
struct AdoptionProbe {
  static constexpr std::string_view short_type_name = "AdoptionProbe";
  std::shared_ptr<std::atomic<int>> value = std::make_shared<std::atomic<int>>(0);
};

// The plugin's C entry points; every text result is written NUL-terminated into (out, capacity).
extern "C" {
using EnvAdoption09SetEnvRef = void (*)(void* env_reference);
using EnvAdoption10EnvRef = void* (*)();
using EnvAdoption11ProbeValue = std::atomic<int>* (*)();
using EnvAdoption12FileLogPath = void (*)(char* out, std::size_t capacity);
using EnvAdoption13LogInfo = void (*)(const char* message);
// The int boxed behind a handle, or -1 when the handle is not one this process handed out.
using EnvAdoption14ReadHandle = int (*)(void* handle);
}
