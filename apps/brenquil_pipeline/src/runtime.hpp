#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace brenquil {

// "Failed building the Runtime: <reason>", the line for standard error when
// the runtime cannot be built or its workers cannot be started.
std::string runtime_failure_line(std::string_view reason);

// The program's asynchronous runtime: a pool of worker threads, one per
// logical processor, that runs detached background tasks (the update tasks).
// The main task itself runs on the calling thread, not on the pool. The
// workers start with the first task.
class Runtime {
 public:
  // Builds the runtime; on failure the error is the system's reason.
  [[nodiscard]] static std::expected<std::unique_ptr<Runtime>, std::string> create();

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a worker and forgets it: nobody awaits it. After
  // `shutdown` the task is dropped; when the workers cannot be started,
  // "Failed building the Runtime: <reason>" goes to standard error and the
  // task is dropped. Thread-safe.
  void spawn(std::function<void()> task);

  // Stops the runtime: tasks not yet started are dropped; the call returns
  // once the workers have left the tasks they were running, which callers
  // make prompt by cancelling those tasks' waits first.
  void shutdown();

  struct Impl;
  class Key {
    friend class Runtime;
    Key() = default;
  };
  Runtime(Key, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenquil
