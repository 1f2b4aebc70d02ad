#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "self_update/build_version.hpp"
#include "self_update/error.hpp"
#include "self_update/file_system.hpp"
#include "self_update/http_client.hpp"
#include "self_update/line_sink.hpp"
#include "self_update/update_metadata.hpp"

namespace self_update {

// Creates the HTTP client for update work; called at most once per success.
using HttpClientFactory = std::function<Result<std::shared_ptr<HttpClient>>()>;
// Runs a task in the background, detached (the program posts it to its thread pool).
using TaskExecutor = std::function<void(std::function<void()>)>;

// How an update task ended, for the hooks below.
struct TaskEnd {
  enum class Kind {
    succeeded,  // the build was swapped in, or was in place already
    refused,    // refused for good for this announcement: policy, signature, marker,
                // platform, size
    failed,     // worth another try later: transport, status, digest, swap
  };
  Kind kind = Kind::failed;
  std::string line;              // the failure line as printed; empty on success
  const Error* error = nullptr;  // the failure with its causes; null on success
};

// What a run (or the background agent) does around each update task: the
// update state kept between runs. Called from the task's thread; must be
// thread-safe.
class TaskHooks {
 public:
  virtual ~TaskHooks() = default;

  enum class Begin {
    proceed,     // go on and download
    elsewhere,   // another process works on it; the hook has said so; stop quietly
    backed_off,  // refused or failed recently; the hook has printed why; stop quietly
  };

  // on_update_announced accepted `announcement` and is about to start its task.
  virtual void announced(const UpdateMetadata& announcement) = 0;
  // The task has passed its pre-checks and is about to send its first request.
  virtual Begin begin_download(const UpdateMetadata& announcement) = 0;
  // The task ended with a result (not when abandoned).
  virtual void finished(const UpdateMetadata& announcement, const TaskEnd& end) = 0;
  // The task stopped without a result because the program is ending (a
  // download cut short, or a swap that had not begun).
  virtual void abandoned(const UpdateMetadata& announcement) = 0;
};

// Everything the self-update reaches the outside world through.
struct UpdaterConfig {
  std::string current_version{CURRENT_VERSION};
  HttpClientFactory http_client_factory;
  // Read once at start-up: the running program's own path may move with a swap.
  std::optional<std::filesystem::path> executable_path;
  std::uint64_t process_id = 0;
  FileSystem* file_system = nullptr;  // must outlive the Updater; never null
  std::string verifying_key_hex;
  std::shared_ptr<LineSink> lines;  // never null
  TaskExecutor executor;            // never empty
  // The update state's hooks; null: none (every task as if it were the first).
  std::shared_ptr<TaskHooks> hooks;
};

// The program's real seams: the version in the executable's marker, the HTTP
// client (120 s per request, or the client's defaults if that cannot be made)
// created at first use, the executable path and process id read now, the real
// file system and the built-in verifying key.
UpdaterConfig default_updater_config(std::shared_ptr<LineSink> lines, TaskExecutor executor);

// The shared context of all update work of one run; create one per process
// and share it by std::shared_ptr. Thread-safe.
class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const std::string& current_version() const { return config_.current_version; }
  const std::string& verifying_key_hex() const { return config_.verifying_key_hex; }
  const std::optional<std::filesystem::path>& executable_path() const {
    return config_.executable_path;
  }
  std::uint64_t process_id() const { return config_.process_id; }
  FileSystem& file_system() const { return *config_.file_system; }
  LineSink& lines() const { return *config_.lines; }
  TaskHooks* hooks() const { return config_.hooks.get(); }

  // The HTTP client, created through the factory on first use (a failed
  // creation is retried at the next use). After shutdown() fails with "The
  // program is ending".
  [[nodiscard]] Result<std::shared_ptr<HttpClient>> http_client();

  // Inserts `version` (byte for byte) into the attempted versions; true when
  // it was not there yet. Lookup and insertion happen under one lock hold.
  bool mark_attempted(std::string_view version);
  bool was_attempted(std::string_view version) const;

  // Hands `task` to the executor.
  void spawn(std::function<void()> task) const { config_.executor(std::move(task)); }

  // For the program's exit: marks the updater as ending, cancels downloads and
  // feed checks in progress (they end promptly, printing nothing), and waits
  // for a swap that has begun; later swaps are abandoned. Idempotent.
  void shutdown();
  bool ending() const { return ending_.load(); }
  const std::atomic<bool>& ending_flag() const { return ending_; }
  // The lock every swap of this updater holds (see SwapContext::swap_lock).
  std::mutex& swap_lock() { return swap_lock_; }

 private:
  UpdaterConfig config_;
  std::atomic<bool> ending_{false};
  // Held by a swap from start to end; shutdown() waits for it.
  std::mutex swap_lock_;
  std::mutex client_mutex_;
  std::shared_ptr<HttpClient> client_;
  mutable std::mutex attempted_mutex_;
  std::set<std::string, std::less<>> attempted_versions_;
};

// The acceptance step: ignores an announcement that is not newer than the
// running version or whose version text was already attempted in this run;
// otherwise records it, prints to `lines.out`
//   "[OTA UPDATER] New version available: v<version> (Current: v<current>) | Mandatory: <bool>"
// (<bool> "true" or "false") and spawns update_task with a copy of the
// announcement. Never fails; callable from any thread.
void on_update_announced(const std::shared_ptr<Updater>& updater,
                         const UpdateMetadata& announcement);

// The background update, in this order: the pre-checks (a newer version, the
// transport policy), whether the swap could write its staging file
// (check_swap_possible; nothing is downloaded when it could not), the
// download with its checks (download_and_verify), then the swap
// (apply_binary_swap). A failure prints one line to `lines.err`:
//   "[OTA UPDATER] Background download failed: <message>"   the pre-checks, the download
//   "[OTA UPDATER] Failed to apply binary swap: <message>"   the swap, check_swap_possible
// <message> being the failure's own (download.hpp, swap.hpp), or one of:
//   "Available version '<version>' is not newer than current '<current>'"
//   "Insecure download URL rejected. OTA updates must be downloaded over HTTPS: <url>"
//   "Failed to send update download request"   cause: why the HTTP client was not made
//   "internal error: <what()>"                 an exception a step threw, as that step's
//   "internal error: unknown exception"        ... when it is not a std::exception
// Work cut short by shutdown() prints nothing. No exception leaves it (the
// thread pool would end the program); the tasks that on_update_announced
// spawns are covered the same way.
void update_task(std::shared_ptr<Updater> updater, UpdateMetadata announcement);

}  // namespace self_update
