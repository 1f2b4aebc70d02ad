/*
 * Stands in for the updater's output, HTTP, file and task-spawning seams, so that a test can steer
 * an update and then look at what it did. The sink and the HTTP client record calls under a mutex
 * and hand out copies, so a test may read them while another thread still writes. File calls go to
 * the real disk unless a derived class overrides them. Spawned tasks wait in an unlocked queue
 * until the test runs them on its own thread.
 */
#pragma once

// Fakes of the self-update's seams for the acceptance, task and feed tests.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "digest/hex.hpp"
#include "self_update/file_system.hpp"
#include "self_update/http_client.hpp"
#include "self_update/line_sink.hpp"
#include "self_update/updater.hpp"

namespace self_update::test_support {

// Keeps the two streams apart, so the order between an out line and an err line is not recorded.
class RecordingSink : public LineSink {
 public:
  void out(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    out_.emplace_back(line);
  }
  void err(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    err_.emplace_back(line);
  }
  std::vector<std::string> out_lines() const {
    const std::lock_guard lock(mutex_);
    return out_;
  }
  std::vector<std::string> err_lines() const {
    const std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_, err_;
};

// Answers each GET with what `respond` returns for the URL.
class FakeHttpClient : public HttpClient {
 public:
  // With fail_before_head set, status and body are ignored and the handler is never called.
  struct Reply {
    long status = 200;
    std::string body;
    bool fail_before_head = false;
  };
  // No lock guards this function: set it before another thread can call get.
  std::function<Reply(std::string_view url)> respond = [](std::string_view) { return Reply{}; };

  [[nodiscard]] Status get(std::string_view url, ResponseHandler& handler,
                           const RequestOptions& options) override {
    {
      // One lock covers both pushes, so entry i of urls_ and entry i of timeouts_ belong to the
      // same request. It is released before respond runs, which may therefore call urls() without
      // deadlock.
      const std::lock_guard lock(mutex_);
      urls_.emplace_back(url);
      timeouts_.push_back(options.timeout);
    }
    // Checked once, after recording: a cancelled request still shows up in urls(), and a cancel
    // during respond does not stop that reply.
    if (cancelled_.load()) return std::unexpected(Error(ErrorKind::no_response, "Cancelled"));
    const Reply reply = respond(url);
    if (reply.fail_before_head) {
      return std::unexpected(Error(ErrorKind::no_response, "Could not connect"));
    }
    // A 404 is delivered like a 200, and the head carries the body's size, 3 for "abc". A
    // handler's error ends the request and is returned unchanged.
    if (auto s = handler.on_head(ResponseHead{reply.status, reply.body.size()}); !s) return s;
    if (!reply.body.empty()) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(reply.body.data());
      if (auto s = handler.on_body({data, reply.body.size()}); !s) return s;
    }
    return {};
  }
  void cancel() override { cancelled_.store(true); }

  bool cancelled() const { return cancelled_.load(); }
  std::vector<std::string> urls() const {
    const std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<std::chrono::milliseconds> timeouts() const {
    const std::lock_guard lock(mutex_);
    return timeouts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::chrono::milliseconds> timeouts_;
  std::atomic<bool> cancelled_{false};
};

// The real file system, call for call: fakes derive from it and change only
// the calls they are about.
class ForwardingFileSystem : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) override { return real().exists(path); }
  std::error_code remove(const std::filesystem::path& path) override { return real().remove(path); }
  [[nodiscard]] std::expected<std::unique_ptr<WrittenFile>, std::error_code> write_new_file(
      const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
      const std::filesystem::path& permissions_from) override {
    return real().write_new_file(path, bytes, permissions_from);
  }
  std::error_code probe_new_file(const std::filesystem::path& directory) override {
    return real().probe_new_file(directory);
  }
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
      const std::filesystem::path& path, std::uint64_t max_bytes) override {
    return real().read_file(path, max_bytes);
  }
  std::error_code hard_link(const std::filesystem::path& existing,
                            const std::filesystem::path& link) override {
    return real().hard_link(existing, link);
  }
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    return real().rename(from, to);
  }
  [[nodiscard]] std::expected<std::unique_ptr<FileLock>, std::error_code> try_lock_exclusive(
      const std::filesystem::path& path) override {
    return real().try_lock_exclusive(path);
  }
  std::error_code sync_directory(const std::filesystem::path& directory) override {
    return real().sync_directory(directory);
  }

 protected:
  static FileSystem& real() { return real_file_system(); }
};

// Collects spawned tasks so that a test runs them when it chooses.
struct QueuedExecutor {
  std::vector<std::function<void()>> tasks;
  TaskExecutor executor() {
    // The executor holds a pointer to this queue, which must outlive it and stay at its address.
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void run_all() {
    // Emptying the queue first lets a running task spawn another without invalidating the loop;
    // the new one waits for the next run_all.
    auto pending = std::move(tasks);
    tasks.clear();
    for (auto& task : pending) task();
  }
};

}  // namespace self_update::test_support
