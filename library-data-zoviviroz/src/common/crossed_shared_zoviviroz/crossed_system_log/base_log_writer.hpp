#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "crossed_shared_zoviviroz/crossed_error_system/crate_error.hpp"

namespace crossed_shared_zoviviroz::crossed_system_log {

using crossed_error_system::CrateVoid;

// A writer of finished record texts (or any TypeInfo).
template <typename TypeInfo>
class TraitBaseLogWriter {
 public:
  virtual ~TraitBaseLogWriter() = default;
  virtual boost::asio::awaitable<CrateVoid> generate_log_future(TypeInfo value) const = 0;
  virtual CrateVoid generate_log_closure(TypeInfo value) const = 0;
};

// The one writer: an asynchronous and a synchronous form, both made from one consumer.
template <typename TypeInfo>
class BaseLogWriter final : public TraitBaseLogWriter<TypeInfo> {
 public:
  using Consumer = std::shared_ptr<const std::function<void(TypeInfo)>>;
  using AsyncForm = std::function<boost::asio::awaitable<CrateVoid>(TypeInfo)>;
  using SyncForm = std::function<CrateVoid(TypeInfo)>;

  static BaseLogWriter from_info_consumer_sync(Consumer consumer) {
    AsyncForm async_form = [consumer](TypeInfo value) { return consume(consumer, std::move(value)); };
    SyncForm sync_form = [consumer](TypeInfo value) -> CrateVoid {
      (*consumer)(std::move(value));
      return {};
    };
    return BaseLogWriter(std::move(async_form), std::move(sync_form));
  }

  boost::asio::awaitable<CrateVoid> generate_log_future(TypeInfo value) const override {
    return (*m_async_form)(std::move(value));
  }
  CrateVoid generate_log_closure(TypeInfo value) const override { return (*m_sync_form)(std::move(value)); }

 private:
  // A coroutine of its own, so the operation owns its arguments and not a lambda's captures.
  static boost::asio::awaitable<CrateVoid> consume(Consumer consumer, TypeInfo value) {
    (*consumer)(std::move(value));
    co_return CrateVoid{};
  }

  BaseLogWriter(AsyncForm async_form, SyncForm sync_form)
      : m_async_form(std::make_shared<const AsyncForm>(std::move(async_form))),
        m_sync_form(std::make_shared<const SyncForm>(std::move(sync_form))) {}
  std::shared_ptr<const AsyncForm> m_async_form;
  std::shared_ptr<const SyncForm> m_sync_form;
};

}  // namespace crossed_shared_zoviviroz::crossed_system_log
