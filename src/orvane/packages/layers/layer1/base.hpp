#pragma once

#include <coroutine>
#include <exception>
#include <utility>

#include "orvane/export/host.hpp"
#include "orvane/packages/context/execution_context.hpp"

namespace orvane::packages::layers::layer1::base {

// The result of a stage's `process`: a coroutine that runs to its end before it returns, so
// awaiting it never suspends the caller. `get()` serves callers outside a coroutine; both
// rethrow what the stage raised, unchanged.
class ORVANE_HOST_EXPORT StageTask {
 public:
  struct promise_type {
    std::exception_ptr error;

    StageTask get_return_object() noexcept { return StageTask(Handle::from_promise(*this)); }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_always final_suspend() const noexcept { return {}; }  // keeps `error` for the caller
    void return_void() const noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
  };

  StageTask(StageTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  StageTask& operator=(StageTask&&) = delete;
  StageTask(const StageTask&) = delete;
  StageTask& operator=(const StageTask&) = delete;
  ~StageTask();

  bool done() const noexcept { return handle_ && handle_.done(); }
  void get() const;

  bool await_ready() const noexcept { return true; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  void await_resume() const { get(); }

 private:
  using Handle = std::coroutine_handle<promise_type>;
  explicit StageTask(Handle handle) noexcept : handle_(handle) {}
  Handle handle_;
};

class ORVANE_HOST_EXPORT Layer1Stage {
 public:
  virtual ~Layer1Stage();
  virtual StageTask process(context::ExecutionContext& context) = 0;
};

}  // namespace orvane::packages::layers::layer1::base
