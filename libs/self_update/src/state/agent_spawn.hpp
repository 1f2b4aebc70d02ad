#pragma once

// Starting the background agent: the same executable, detached from the
// run's session, terminal and job, holding exactly the handles it is given
// and nothing else of the run (no pipe, terminal, socket or file).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "self_update/error.hpp"
#include "state/state_folder.hpp"

namespace self_update {

// What the agent is started with. The handles stay the caller's: the call
// neither closes them nor keeps them, and the agent gets its own copies.
struct AgentLaunch {
  std::filesystem::path executable;         // run as it is, no search of PATH
  std::vector<std::string> arguments;       // after argv[0], UTF-8
  NativeHandle log = UpdateLock::INVALID;   // becomes standard output and error
  NativeHandle lock = UpdateLock::INVALID;  // inherited as it is
  // The agent's working directory (the state folder), so that it keeps no
  // folder of the caller's in use; empty: the caller's.
  std::filesystem::path working_directory;
};

// The descriptor that the agent finds the lock at on POSIX systems.
inline constexpr int AGENT_LOCK_DESCRIPTOR = 3;

// Starts the agent and does not wait for it. Returns its process id. The
// agent's environment is the caller's, its working directory
// `working_directory`; argv[0] is `executable`.
//
// POSIX: posix_spawn with POSIX_SPAWN_SETSID (a session of its own, no
// controlling terminal), an empty signal mask and every signal's default
// disposition; descriptor 0 the null device, 1 and 2 `log`,
// AGENT_LOCK_DESCRIPTOR `lock`, every other descriptor closed, whatever
// numbers `log` and `lock` have. No fork() (the run has threads). The agent
// is the caller's child until the caller exits, then init's, which reaps it:
// the caller need not wait for it (an agent that ends first stays a zombie
// until the caller exits).
//
// Windows: CreateProcessW with DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
// CREATE_BREAKAWAY_FROM_JOB | EXTENDED_STARTUPINFO_PRESENT and a handle list
// of the null device (standard input), `log` (standard output and error) and
// `lock` only; when the job refuses breakaway (ERROR_ACCESS_DENIED), once
// more without CREATE_BREAKAWAY_FROM_JOB. The agent sees `lock` at the same
// handle value as the caller, so the value can be passed in `arguments`. For
// the call's duration `log` and `lock` are marked inheritable (their flag is
// restored afterwards): a process another thread creates meanwhile with
// inheritance but without a handle list of its own would inherit them too.
// The arguments are quoted so that CommandLineToArgvW and the C runtime give
// them back unchanged.
//
// Errors: "Failed to start the background update agent" with the system's
// error as cause (POSIX: std::generic_category, Windows:
// std::system_category), also when `log` or `lock` is not an open handle, an
// argument holds a NUL character or (Windows) an argument is not UTF-8.
[[nodiscard]] Result<std::uint64_t> spawn_agent(const AgentLaunch& launch);

}  // namespace self_update
