#include "install/swap_guard_windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "digest/sha256.hpp"
#include "install/swap.hpp"
#include "install/swap_guard.hpp"
#include "self_update/testing/fakes.hpp"

namespace self_update {
namespace {

namespace fs = std::filesystem;
using detail::console_event_routine;
using detail::console_events_waiting;
using detail::ConsoleEventGuard;

// Calls the console routine on a thread of its own, as the system does for
// an event, and tells whether it has returned.
class ConsoleEvent {
 public:
  explicit ConsoleEvent(DWORD event)
      : thread_([this, event] {
          result_ = console_event_routine(event);
          returned_ = true;
        }) {}
  ConsoleEvent(const ConsoleEvent&) = delete;
  ConsoleEvent& operator=(const ConsoleEvent&) = delete;
  ~ConsoleEvent() {
    // finish() may have joined already, and destroying a std::thread that is still joinable ends
    // the process. The join blocks while a guard holds the routine, so the guards must be gone
    // first.
    if (thread_.joinable()) thread_.join();
  }

  // Waits until the routine is held by a guard (true) or has returned (false).
  bool held() const {
    while (true) {
      if (returned_.load()) return false;
      // The count does not say whose event is waiting, so this answer is right only while no other
      // event is in flight.
      if (console_events_waiting() > 0) return true;
      std::this_thread::yield();
    }
  }
  bool returned() const { return returned_.load(); }
  // Waits for the routine to return and gives its result.
  BOOL finish() {
    // Blocks until the last guard has ended. The join also makes the plain `result_` readable here
    // without a race.
    thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> returned_{false};
  // Starts as TRUE so that the expected FALSE can only have come from the routine.
  BOOL result_ = TRUE;
  // Declared last because members are built in this order: the thread starts at once and writes to
  // the two fields above.
  std::thread thread_;
};

TEST(ConsoleEventGuard, HoldsEventsUntilTheLastGuardEnds) {
  const struct {
    const char* name;
    DWORD event;
  } events[] = {
      {"Ctrl+C", CTRL_C_EVENT},
      {"Ctrl+Break", CTRL_BREAK_EVENT},
      {"console closed", CTRL_CLOSE_EVENT},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.name);
    {
      ConsoleEvent unguarded(e.event);
      EXPECT_EQ(unguarded.finish(), FALSE) << "passed on at once to the default handling";
    }
    // Optionals let the test end each guard at a chosen moment instead of at the end of the scope.
    std::optional<ConsoleEventGuard> outer(std::in_place);
    std::optional<ConsoleEventGuard> inner(std::in_place);
    ConsoleEvent event(e.event);
    ASSERT_TRUE(event.held());
    inner.reset();
    EXPECT_TRUE(event.held()) << "one guard is still alive";
    outer.reset();
    EXPECT_EQ(event.finish(), FALSE) << "then passed on to the default handling";
    EXPECT_EQ(console_events_waiting(), 0);
  }
}

TEST(ConsoleEventGuard, RoutineIsRegisteredWithTheSystem) {
  { const ConsoleEventGuard guard; }
  // Removing succeeds only for a routine that is registered; it is put back.
  EXPECT_NE(::SetConsoleCtrlHandler(console_event_routine, FALSE), FALSE);
  EXPECT_NE(::SetConsoleCtrlHandler(console_event_routine, TRUE), FALSE);
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Raises a console event when the old build has been renamed aside, and
// notes at the rename of the new build whether it was still held.
class EventBetweenRenames : public test_support::ForwardingFileSystem {
 public:
  bool fail_rename_in = false;
  std::optional<ConsoleEvent> event;
  bool held_at_rename_in = false;

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    const std::string name = from.filename().string();
    if (name.starts_with(".update_new_")) {
      // Read before the new build is moved in or the failure is returned, while the swap is still
      // under way.
      held_at_rename_in = event && !event->returned() && console_events_waiting() > 0;
      if (fail_rename_in) return std::make_error_code(std::errc::permission_denied);
      return real().rename(from, to);
    }
    const std::error_code ec = real().rename(from, to);
    if (!name.ends_with(".old")) {  // the old build moved aside
      // Must happen once per swap: a second emplace would destroy the first event, whose join
      // would wait for a guard this very thread still holds. The rollback's rename starts from the
      // ".old" name and so does not get here. Waiting in held() ensures the routine is already
      // blocked when the next rename looks.
      event.emplace(CTRL_C_EVENT);
      (void)event->held();
    }
    return ec;
  }
};

TEST(ConsoleEventGuard, SwapHoldsEventsFromMovingAsideToTheEnd) {
  std::random_device random;
  const fs::path dir = fs::temp_directory_path() / ("swap_guard_test_" + std::to_string(random()));
  const struct {
    const char* what;
    bool fail_rename_in;
    const char* at_exe;
  } cases[] = {
      {"swapped", false, "new build"},
      {"rolled back", true, "old build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(dir);
    const fs::path exe = dir / "brenquil-pipeline.exe";
    write_file(exe, "old build");
    EventBetweenRenames file_system;
    file_system.fail_rename_in = c.fail_rename_in;
    test_support::RecordingSink sink;
    std::mutex swap_lock;
    const SwapContext context{exe, 4242, file_system, sink, swap_lock, nullptr};
    const std::string build = "new build";
    const std::vector<std::uint8_t> bytes(build.begin(), build.end());
    const auto result = apply_binary_swap(bytes, digest::sha256_hex(build), "0.2.0", context);
    EXPECT_EQ(result.has_value(), !c.fail_rename_in);
    ASSERT_TRUE(file_system.event.has_value()) << "the old build was renamed aside";
    EXPECT_TRUE(file_system.held_at_rename_in);
    // Returns only if the swap has let go of its guard, after success and rollback alike; a guard
    // left alive would hang the test here.
    EXPECT_EQ(file_system.event->finish(), FALSE) << "passed on once the swap was done";
    EXPECT_EQ(read_file(exe), c.at_exe);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

}  // namespace
}  // namespace self_update
