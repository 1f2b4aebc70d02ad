/*
 * Runs background tasks on an Asio thread pool that one mutex guards together with a stop flag.
 * The first `spawn` creates the pool and later ones reuse it. `shutdown` sets the flag and takes
 * the pool out under the same lock, so no later `spawn` can start a new one.
 */
#include "runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <mutex>
#include <thread>

#include "console/printer.hpp"

namespace brenquil {

// The workers are started with the first background task: most runs start
// none, and starting and joining threads would cost them more than their
// whole report.
struct Runtime::Impl {
  std::mutex mutex;
  std::unique_ptr<asio::thread_pool> pool;
  bool stopped = false;
};

Runtime::Runtime(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() {
  if (impl_) shutdown();
}

std::string runtime_failure_line(std::string_view reason) {
  return "Failed building the Runtime: " + std::string(reason);
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create() {
  try {
    return std::make_unique<Runtime>(Key{}, std::make_unique<Impl>());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void Runtime::spawn(std::function<void()> task) {
  const std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;
  if (!impl_->pool) {
    try {
      // `hardware_concurrency` may return 0 when the count is unknown; one worker is used then.
      const unsigned n = std::thread::hardware_concurrency();
      impl_->pool = std::make_unique<asio::thread_pool>(n == 0 ? 1 : n);
    } catch (const std::exception& e) {
      console::write_stderr_line(runtime_failure_line(e.what()));
      return;
    }
  }
  // Posting under the lock keeps `shutdown` from taking the pool away between the check and this
  // use.
  asio::post(*impl_->pool, std::move(task));
}

void Runtime::shutdown() {
  std::unique_ptr<asio::thread_pool> pool;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    pool.swap(impl_->pool);
  }
  // Joining happens outside the lock: a running task that calls `spawn` needs the mutex, and would
  // otherwise block the join for good.
  if (pool) {
    pool->stop();
    pool->join();
  }
}

}  // namespace brenquil
