/*
 * Wraps NIMBO_LOG so that a log statement first makes sure the logger is set up, with one
 * shorthand per common level. The do-while form makes each use a single statement, so it can stand
 * under an if without braces.
 */
#pragma once

#include "crossed_shared_zoviviroz/crossed_system_log/base_log.hpp"
#include "crossed_shared_zoviviroz/crossed_system_log/base_log_builder.hpp"

// Logging statements of the native side: the logger is set up (lazily, once) before the record.
#define NATIVE_LOG(level, ...)                                                     \
  do {                                                                             \
    ::crossed_shared_zoviviroz::crossed_system_log::BaseLogBuilder::check_log_init(); \
    NIMBO_LOG(level, __VA_ARGS__);                                                 \
  } while (false)
// The leading :: lets the shorthands be used from inside other namespaces.
#define NATIVE_LOG_ERROR(...) NATIVE_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Error, __VA_ARGS__)
#define NATIVE_LOG_INFO(...) NATIVE_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Info, __VA_ARGS__)
#define NATIVE_LOG_DEBUG(...) NATIVE_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Debug, __VA_ARGS__)
#define NATIVE_LOG_TRACE(...) NATIVE_LOG(::crossed_shared_zoviviroz::crossed_system_log::LogLevel::Trace, __VA_ARGS__)
