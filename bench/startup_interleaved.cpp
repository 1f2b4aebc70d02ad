// Start-up time of whole processes, measured interleaved: each round runs
// every command once, in turn, so that a noisy machine affects all alike.
// Prints each command's median wall time and its ratio to the first, and with
// --references=N its ratio to each of the first N commands.
//
//   startup_interleaved [--references=N] ROUNDS 'CMD ARGS...' 'CMD ARGS...' ...

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> split_words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Wall time of one run in microseconds, or a negative value on failure.
double run_once(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t references = 1;
  if (argc > 1 && std::string_view(argv[1]).starts_with("--references=")) {
    references = std::stoul(std::string(argv[1] + std::strlen("--references=")));
    --argc;
    ++argv;
  }
  if (argc < 3 || references < 1 || references > static_cast<std::size_t>(argc - 2)) {
    std::fputs("usage: startup_interleaved [--references=N] ROUNDS 'CMD ARGS...' ...\n", stderr);
    return 2;
  }
  const int rounds = std::stoi(argv[1]);
  std::vector<std::string> commands(argv + 2, argv + argc);
  std::vector<std::vector<double>> times(commands.size());
  for (int warm = 0; warm < 10; ++warm) {
    for (const auto& c : commands) run_once(split_words(c));
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const double us = run_once(split_words(commands[i]));
      if (us < 0) {
        std::fprintf(stderr, "failed: %s\n", commands[i].c_str());
        return 1;
      }
      times[i].push_back(us);
    }
  }
  std::vector<double> medians;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  std::printf("%-60s %12s", "command", "median us");
  for (std::size_t r = 0; r < references; ++r) std::printf("   ratio%zu", r + 1);
  std::printf("\n");
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::printf("%-60s %12.0f", commands[i].c_str(), medians[i]);
    for (std::size_t r = 0; r < references; ++r) std::printf(" %8.2f", medians[i] / medians[r]);
    std::printf("\n");
  }
  return 0;
}
