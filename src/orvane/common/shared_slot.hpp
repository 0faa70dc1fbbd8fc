#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace orvane::common {

// A process-wide slot holding one shared object or nothing. Each operation is indivisible: a
// reader gets either the previous or the new object, and keeps it however the slot changes.
// (A mutex rather than std::atomic<std::shared_ptr>, whose libstdc++ lock ThreadSanitizer cannot see.)
template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
  }  // the previous object is released outside the lock

  // Stores `value` only if the slot is empty; returns what the slot holds afterwards.
  std::shared_ptr<T> store_if_empty(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace orvane::common
