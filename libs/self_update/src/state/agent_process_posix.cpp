// The agent's process on POSIX systems: a private umask, and the stop
// signals taken by a thread that waits for them with sigwait.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "state/agent_process.hpp"
#include "state/agent_spawn.hpp"

namespace self_update {

NativeHandle lock_handle_in_agent(NativeHandle /*handle*/) { return AGENT_LOCK_DESCRIPTOR; }

void make_new_files_private() { ::umask(077); }

struct StopSignals::Impl {
  sigset_t set{};
  std::atomic<bool> leaving{false};
  std::thread thread;
};

StopSignals::StopSignals(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGTERM);
  sigaddset(&impl_->set, SIGHUP);
  sigaddset(&impl_->set, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &impl_->set, nullptr);
  impl_->thread = std::thread([impl = impl_.get(), on_stop = std::move(on_stop)] {
    int signal = 0;
    while (::sigwait(&impl->set, &signal) == 0) {
      if (impl->leaving.load()) return;
      on_stop();
      return;
    }
  });
}

StopSignals::~StopSignals() {
  // Wakes the waiting thread, which sees that it is to leave (a stop signal
  // that came first has already had its effect).
  impl_->leaving.store(true);
  ::pthread_kill(impl_->thread.native_handle(), SIGTERM);
  impl_->thread.join();
}

}  // namespace self_update
