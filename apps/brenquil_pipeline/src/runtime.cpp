#include "runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <exception>
#include <thread>

namespace brenquil {

struct Runtime::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

Runtime::Runtime(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Runtime::~Runtime() {
  if (impl_) shutdown();
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create() {
  try {
    const unsigned n = std::thread::hardware_concurrency();
    return std::make_unique<Runtime>(Key{}, std::make_unique<Impl>(n == 0 ? 1 : n));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->pool, std::move(task)); }

void Runtime::shutdown() {
  impl_->pool.stop();
  impl_->pool.join();
}

}  // namespace brenquil
