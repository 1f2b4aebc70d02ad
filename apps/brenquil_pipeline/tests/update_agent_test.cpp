// The update state kept between runs and the background agent, as a user
// meets them: real runs of a copy of the program in a temporary folder, its
// state folder there too, a feed and builds served on loopback. The builds
// are this program's own executable with its verifying key (and, for the
// newer build, its version marker) replaced, so that a test key signs them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "self_update/testing/signing_key.hpp"
#include "self_update/testing/test_server.hpp"
#include "support/process.hpp"
#include "support/update_builds.hpp"

namespace {

namespace fs = std::filesystem;
using brenquil::testing::ProcessResult;
using brenquil::testing::run_process;
using namespace self_update::test_support;
using namespace std::chrono_literals;

const std::string EXE = BRENQUIL_PIPELINE_EXE;
const std::string BUILT_IN_KEY = BRENQUIL_UPDATE_VERIFYING_KEY_HEX;
const std::string CDC_REPORT =
    "🌊 [POSTGRESQL & MYSQL ZERO-CLOUD CDC STREAMER (RF2)]\n"
    "  - Total WAL Mutations: 2\n"
    "  - Inserts: 1 | Updates: 1 | Deletes: 0\n"
    "  - High Watermark LSN: 5002\n";
const std::string ANNOUNCED =
    "[OTA UPDATER] New version available: v0.2.0 (Current: v0.1.0) | Mandatory: false\n";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// This program as a build of `version` that trusts `key`.
std::string make_build(const std::string& version, const SigningKey& key) {
  return brenquil::testing::make_build(EXE, BUILT_IN_KEY, version, key);
}

TestResponse with_body(std::string body) {
  TestResponse r;
  r.body = std::move(body);
  return r;
}

// The download lines, which fall where the task gets to them.
std::string without_progress_lines(const std::string& out) {
  static const std::regex progress("\\[OTA UPDATER\\] Securely downloading update binary [^\n]*\n");
  return std::regex_replace(out, progress, "");
}

// A copy of the program installed in a temporary folder, with its state
// folder there too, a signing key its builds trust, and a feed.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brenquil-agent-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_ / "bin");
    installed_ = dir_ / "bin" / "brenquil-pipeline";
    old_build_ = make_build("0.1.0", key_);
    write_file(installed_, old_build_);
    fs::permissions(installed_, fs::perms::owner_all);
  }

  void TearDown() override {
    // No agent outlives its test: wait a little for the lock, then end
    // whatever the log names.
    wait_until_idle(20s);
    for (const int pid : agent_pids()) ::kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path state_dir() const { return dir_ / "state" / "brenquil-pipeline"; }
  fs::path log_path() const { return state_dir() / "agent.log"; }
  std::string log() const { return read_file(log_path()); }

  std::map<std::string, std::string> env(const std::string& feed) const {
    std::map<std::string, std::string> e{{"BRENQUIL_UPDATE_FEED", feed},
                                         {"XDG_STATE_HOME", (dir_ / "state").string()},
                                         {"HOME", dir_.string()}};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) e[name] = value;
    }
    return e;
  }

  ProcessResult run(const std::string& feed, std::map<std::string, std::string> extra = {}) {
    auto e = env(feed);
    for (auto& [k, v] : extra) e[k] = v;
    return run_process(installed_.string(), {"cdc"}, e);
  }

  // The announcement of `build`, served at `url`, signed with the test key.
  std::string announcement(const std::string& build, const std::string& url) const {
    return brenquil::testing::signed_announcement(build, url, "0.2.0", key_);
  }

  // The process ids that the log's lines name.
  std::set<int> agent_pids() const {
    std::set<int> pids;
    static const std::regex line("Z \\[([0-9]+)\\] ");
    const std::string text = log();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it) {
      const int pid = std::stoi((*it)[1]);
      if (pid != ::getpid()) pids.insert(pid);
    }
    return pids;
  }

  // The agents' process ids once the log names `count` of them (they log
  // as they begin their download).
  std::set<int> wait_for_agents(std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::set<int> pids = agent_pids();
    while (pids.size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      pids = agent_pids();
    }
    return pids;
  }

  // Whether some process holds an update lock in the state folder.
  bool lock_held() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state_dir(), ec)) {
      if (!entry.path().filename().string().starts_with("lock-")) continue;
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      ::close(fd);
      if (held) return true;
    }
    return false;
  }

  // Waits until no agent holds a lock; false when `limit` passed first.
  bool wait_until_idle(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (lock_held()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  static int count(const std::vector<TestRequest>& requests, std::string_view target) {
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const TestRequest& r) { return r.target == target; }));
  }

  SigningKey key_;
  fs::path dir_;
  fs::path installed_;
  std::string old_build_;
};

// A feed announcing a build whose download never ends, so that the agent
// started for it waits until the test ends it.
struct StalledUpdate {
  explicit StalledUpdate(const SigningKey& key)
      : body(brenquil::testing::signed_announcement("irrelevant", builds.url("/build"), "0.2.0",
                                                    key)) {}
  TestServer builds{[](const TestRequest&) {
    TestResponse r;
    r.declared_length = 5'000'000;
    r.body = "partial";
    r.stall = TestResponse::Stall::after_body;
    return r;
  }};
  std::string body;
  TestServer feed{[this](const TestRequest&) { return with_body(body); }};
};

// What a user meets: a real build served at about 2 MB/s lands after one
// ordinary run, which itself returns at once; the next run shows the
// success once, and within the interval asks the feed nothing.
TEST_F(AgentTest, AnUpdateThatARunStartsLandsAfterTheRunExits) {
  const std::string new_build = make_build("0.2.0", key_);
  constexpr std::uint64_t RATE = 2'000'000;
  TestServer builds([&](const TestRequest&) {
    TestResponse r = with_body(new_build);
    r.bytes_per_second = RATE;
    r.first_byte_delay = 150ms;
    return r;
  });
  const std::string feed_body = announcement(new_build, builds.url("/build"));
  TestServer feed([&](const TestRequest&) { return with_body(feed_body); });

  const auto start = std::chrono::steady_clock::now();
  const ProcessResult first = run(feed.url("/feed"));
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(lock_held()) << "the run returned while its agent works";
  EXPECT_EQ(without_progress_lines(first.out),
            ANNOUNCED + CDC_REPORT +
                "[OTA UPDATER] Update to v0.2.0 continues in the background (log: " +
                log_path().string() + ")\n");
  EXPECT_EQ(first.err, "");

  const auto transfer = std::chrono::milliseconds(new_build.size() * 1000 / RATE) + 150ms;
  ASSERT_TRUE(wait_until_idle(transfer + 60s)) << log();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(read_file(installed_) == new_build) << log();
  EXPECT_TRUE(read_file(installed_.string() + ".old") == old_build_);
  // Sanitizers slow the agent several times over; the bound is for the real build.
  if (std::getenv("ASAN_OPTIONS") == nullptr && std::getenv("TSAN_OPTIONS") == nullptr) {
    EXPECT_LT(took, transfer + 1500ms) << "transfer " << transfer.count() << " ms";
  }
  EXPECT_EQ(count(builds.requests(), "/build"), 1) << "the build was sent once";

  const std::string success =
      "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
      installed_.string() + "\n";
  const ProcessResult second = run(feed.url("/feed"));
  EXPECT_EQ(second.out, CDC_REPORT + success);
  EXPECT_EQ(second.err, "");
  const ProcessResult third = run(feed.url("/feed"));
  EXPECT_EQ(third.out, CDC_REPORT);
  EXPECT_EQ(third.err, "");
  EXPECT_EQ(count(feed.requests(), "/feed"), 1) << "runs within the interval ask nothing";
  EXPECT_EQ(count(builds.requests(), "/build"), 1);
}

// A build refused for its signature: the agent's failure is shown once,
// then each run within the back-off prints the announcement and the
// recorded failure line, and nothing is downloaded again.
TEST_F(AgentTest, ARefusedBuildIsShownOnceAndNotDownloadedAgain) {
  const std::string new_build = make_build("0.2.0", key_);
  TestServer builds([&](const TestRequest&) {
    TestResponse r = with_body(new_build);
    r.first_byte_delay = 300ms;
    return r;
  });
  const SigningKey other;
  const std::string body =
      brenquil::testing::signed_announcement(new_build, builds.url("/build"), "0.2.0", other);
  TestServer feed([&](const TestRequest&) { return with_body(body); });

  const ProcessResult first = run(feed.url("/feed"));
  EXPECT_TRUE(
      first.out.ends_with("continues in the background (log: " + log_path().string() + ")\n"))
      << first.out;
  ASSERT_TRUE(wait_until_idle(60s));
  const std::string refusal =
      "[OTA UPDATER] Background download failed: [OTA SECURITY] Ed25519 signature verification "
      "FAILED \u2014 binary rejected and discarded. Possible supply-chain tampering detected.\n";
  EXPECT_NE(log().find(refusal.substr(0, refusal.size() - 1)), std::string::npos) << log();

  const ProcessResult second = run(feed.url("/feed"));
  EXPECT_EQ(without_progress_lines(second.out), ANNOUNCED + CDC_REPORT);
  EXPECT_EQ(second.err, refusal) << "the agent's outcome, once";
  const ProcessResult third = run(feed.url("/feed"));
  EXPECT_EQ(third.out, ANNOUNCED + CDC_REPORT);
  EXPECT_EQ(third.err, refusal) << "held back: the recorded line";
  EXPECT_EQ(count(builds.requests(), "/build"), 1);
  EXPECT_TRUE(read_file(installed_) == old_build_);
}

// An agent at work (here: its lock held by the test) makes a run send no
// request for the build and say where the update goes on; two runs at once
// start one agent.
TEST_F(AgentTest, OneAgentAtATime) {
  StalledUpdate stalled(key_);
  TestServer& builds = stalled.builds;
  TestServer& feed = stalled.feed;

  // Each run says where the update goes on: the one that starts the agent
  // after its report, the other whenever its task finds the lock taken.
  const std::string background =
      "[OTA UPDATER] Update to v0.2.0 continues in the background (log: " + log_path().string() +
      ")\n";
  const auto without_background = [&](std::string out) {
    const auto at = out.find(background);
    if (at != std::string::npos) out.erase(at, background.size());
    return out;
  };
  ProcessResult other_run;
  std::thread other([&] { other_run = run(feed.url("/feed")); });
  const ProcessResult one = run(feed.url("/feed"));
  other.join();
  for (const ProcessResult* p : {&one, static_cast<const ProcessResult*>(&other_run)}) {
    EXPECT_EQ(without_progress_lines(without_background(p->out)), ANNOUNCED + CDC_REPORT) << p->out;
    EXPECT_EQ(p->err, "");
  }
  EXPECT_TRUE(lock_held());
  // One agent asks for the build; no run does while it works.
  EXPECT_EQ(wait_for_agents(1).size(), 1U) << log();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(agent_pids().size(), 1U) << log();
  EXPECT_EQ(count(builds.requests(), "/build"), 1);

  const ProcessResult again = run(feed.url("/feed"));
  EXPECT_NE(again.out.find(background), std::string::npos) << again.out;
  EXPECT_EQ(without_progress_lines(without_background(again.out)), ANNOUNCED + CDC_REPORT);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(count(builds.requests(), "/build"), 1);

  // Killed mid-download: the executable stays whole, and the next run
  // starts another agent.
  for (const int pid : agent_pids()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until_idle(10s));
  EXPECT_TRUE(read_file(installed_) == old_build_);
  const ProcessResult after_kill = run(feed.url("/feed"));
  EXPECT_TRUE(
      after_kill.out.ends_with("continues in the background (log: " + log_path().string() + ")\n"))
      << after_kill.out;
  EXPECT_EQ(wait_for_agents(2).size(), 2U) << log();

  // After three agents for one announcement ended without an outcome, none
  // is started for it until the feed is checked again: the run abandons its
  // download as it would without state.
  for (std::size_t agents = 3; agents <= 3; ++agents) {
    for (const int pid : agent_pids()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(wait_until_idle(10s));
    const ProcessResult next = run(feed.url("/feed"));
    EXPECT_TRUE(
        next.out.ends_with("continues in the background (log: " + log_path().string() + ")\n"))
        << next.out;
    EXPECT_EQ(wait_for_agents(agents).size(), agents) << log();
  }
  for (const int pid : agent_pids()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(wait_until_idle(10s));
  const ProcessResult held_back = run(feed.url("/feed"));
  EXPECT_EQ(without_progress_lines(held_back.out), ANNOUNCED + CDC_REPORT);
  EXPECT_EQ(held_back.err, "");
  EXPECT_FALSE(lock_held());
  EXPECT_EQ(count(feed.requests(), "/feed"), 2)
      << "the two first runs, then none within the interval";
  builds.release_stalls();
}

// A report that outlasts the download: the update happens in the run, as
// it always did, and no agent is started; the next run, the new build,
// prints its report alone.
TEST_F(AgentTest, AnUpdateThatFinishesDuringTheReportNeedsNoAgent) {
  const std::string new_build = make_build("0.2.0", key_);
  TestServer builds([&](const TestRequest&) { return with_body(new_build); });
  const std::string body = announcement(new_build, builds.url("/build"));
  TestServer feed([&](const TestRequest&) { return with_body(body); });
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  asan += ":verify_asan_link_order=0";
  const ProcessResult p = run(feed.url("/feed"), {{"LD_PRELOAD", BRENQUIL_SLOW_RESOLVE_LIB},
                                                  {"SLOW_RESOLVE_HOLD_MS", "3000"},
                                                  {"ASAN_OPTIONS", asan}});
  const std::string swapped =
      "[OTA UPDATER] Atomic binary swap successful. Updated binary in place: " +
      installed_.string() + "\n";
  EXPECT_NE(p.out.find(swapped), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("continues in the background"), std::string::npos) << p.out;
  EXPECT_TRUE(p.out.ends_with(CDC_REPORT)) << p.out;
  EXPECT_EQ(p.err, "");
  EXPECT_TRUE(agent_pids().empty()) << log();
  ASSERT_TRUE(read_file(installed_) == new_build);
  const ProcessResult next = run(feed.url("/feed"));
  EXPECT_EQ(next.out, CDC_REPORT) << "the run showed its own outcome already";
  EXPECT_EQ(next.err, "");
}

// The agent holds nothing of the run: a pipeline returns when the report
// ends, while the agent still waits for its download.
TEST_F(AgentTest, APipelineReturnsWhileTheAgentWorks) {
  StalledUpdate stalled(key_);
  TestServer& builds = stalled.builds;
  TestServer& feed = stalled.feed;
  auto e = env(feed.url("/feed"));
  e["EXE"] = installed_.string();
  // The run's session ends with a hang-up of its whole process group, as a
  // closed terminal sends it; the agent, in a session of its own, stays.
  const ProcessResult p =
      run_process("/usr/bin/setsid", {"-w", "/bin/sh", "-c", "\"$EXE\" dag | cat; kill -HUP 0"}, e);
  EXPECT_EQ(p.status, 128 + SIGHUP) << "the shell itself hung up";
  EXPECT_NE(p.out.find("continues in the background"), std::string::npos) << p.out;
  EXPECT_TRUE(lock_held()) << "the agent still works";
  const std::set<int> agents = wait_for_agents(1);
  ASSERT_EQ(agents.size(), 1U) << log();
  const std::string proc = "/proc/" + std::to_string(*agents.begin());
  // It holds the null device, the log and the lock, and beyond them only the
  // sockets and event descriptors of its own download: no pipe, terminal or
  // file of the caller's, and no folder of the caller's in use.
  std::map<int, std::string> fds;
  for (const auto& entry : fs::directory_iterator(proc + "/fd")) {
    fds[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path()).string();
  }
  for (const auto& [fd, target] : fds) {
    if (fd <= 3) continue;
    EXPECT_TRUE(target.starts_with("socket:") || target.starts_with("anon_inode:"))
        << fd << " -> " << target;
  }
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1], log_path().string());
  EXPECT_EQ(fds[2], log_path().string());
  EXPECT_TRUE(fds[3].starts_with((state_dir() / "lock-").string())) << fds[3];
  EXPECT_EQ(fs::read_symlink(proc + "/cwd"), state_dir());
  for (const int pid : agents) ::kill(pid, SIGTERM);
  EXPECT_TRUE(wait_until_idle(10s)) << "SIGTERM ends the agent";
  builds.release_stalls();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(installed_.parent_path(), ec)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".update_new_"))
        << "no staging file left: " << entry.path();
  }
}

// Where the agent stays off: CI, BRENQUIL_UPDATE_BACKGROUND=0; the run then
// abandons its download as it always did. A bad interval is said once.
TEST_F(AgentTest, NoAgentInCiOrWhenTurnedOff) {
  StalledUpdate stalled(key_);
  TestServer& builds = stalled.builds;
  TestServer& feed = stalled.feed;
  const std::map<std::string, std::string> cases[] = {
      {{"CI", "true"}},
      {{"BRENQUIL_UPDATE_BACKGROUND", "0"}, {"BRENQUIL_UPDATE_INTERVAL", "0"}},
  };
  for (const auto& extra : cases) {
    const ProcessResult p = run(feed.url("/feed"), extra);
    EXPECT_EQ(without_progress_lines(p.out), ANNOUNCED + CDC_REPORT) << extra.begin()->first;
    EXPECT_EQ(p.err, "") << extra.begin()->first;
    EXPECT_FALSE(lock_held()) << extra.begin()->first;
  }
  EXPECT_TRUE(agent_pids().empty()) << log();

  const ProcessResult bad =
      run(feed.url("/feed"), {{"CI", "1"}, {"BRENQUIL_UPDATE_INTERVAL", "6h"}});
  EXPECT_EQ(bad.err,
            "[OTA UPDATER] Ignoring BRENQUIL_UPDATE_INTERVAL '6h': not a whole number of seconds "
            "from 0 to 604800; checking every 21600 seconds\n");
  builds.release_stalls();
}

// The record is outside input. A record file that fails the checks means no
// state at all (one line, and the run as without state); one whose content
// is malformed, foreign or from the future is not used, and the feed is
// fetched again.
TEST_F(AgentTest, HostileRecords) {
  std::string body = R"({"version_available":"0.1.0","download_url":"https://x/","sha256":"00"})";
  TestServer feed([&](const TestRequest&) { return with_body(body); });
  const std::string url = feed.url("/feed");
  ASSERT_EQ(run(url).out, CDC_REPORT);
  fs::path record;
  for (const auto& entry : fs::directory_iterator(state_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("record-") && name.ends_with(".json")) record = entry.path();
  }
  ASSERT_FALSE(record.empty());
  const std::string good = read_file(record);
  const int fetched = count(feed.requests(), "/feed");
  ASSERT_EQ(fetched, 1);
  EXPECT_EQ(run(url).out, CDC_REPORT);
  ASSERT_EQ(count(feed.requests(), "/feed"), 1) << "within the interval: no request";

  const auto future = [&] {
    std::string text = good;
    const std::regex at("\"at\":[0-9]+");
    return std::regex_replace(text, at, "\"at\":99999999999",
                              std::regex_constants::format_first_only);
  };
  const auto other_feed = [&] {
    std::string text = good;
    const auto pos = text.find(url);
    return text.replace(pos, url.size(), url + "x");
  };
  const struct {
    const char* what;
    std::string content;
  } malformed[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"oversize", std::string(70'000, ' ') + good},
      {"wrong types", R"({"format":1,"executable":7})"},
      {"another feed's record", other_feed()},
      {"a time in the future", future()},
  };
  int expected_fetches = 1;
  for (const auto& c : malformed) {
    fs::remove(record);
    write_file(record, c.content);
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
    const ProcessResult p = run(url);
    EXPECT_EQ(p.out, CDC_REPORT) << c.what;
    EXPECT_EQ(p.err, "") << c.what;
    EXPECT_EQ(count(feed.requests(), "/feed"), ++expected_fetches) << c.what << ": fetched again";
  }

  const std::string target = (dir_ / "elsewhere").string();
  write_file(target, good);
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string reason;
  } refused[] = {
      {"a link",
       [&] {
         fs::remove(record);
         fs::create_symlink(target, record);
       },
       "is a link"},
      {"mode 0644",
       [&] {
         fs::remove(record);
         write_file(record, good);
         fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
       },
       ""},
      {"another owner",
       [&] {
         fs::remove(record);
         write_file(record, good);
         fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
         if (::geteuid() == 0) (void)::chown(record.c_str(), 12345, 12345);
       },
       "owned by another user"},
  };
  for (const auto& c : refused) {
    if (std::string(c.what) == "another owner" && ::geteuid() != 0) continue;
    c.plant();
    const ProcessResult p = run(url);
    EXPECT_EQ(p.out, CDC_REPORT) << c.what;
    EXPECT_TRUE(p.err.starts_with("[OTA UPDATER] Update state not used: " + record.string() + ": "))
        << c.what << ": " << p.err;
    EXPECT_NE(p.err.find(c.reason), std::string::npos) << c.what << ": " << p.err;
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << c.what << ": " << p.err;
    EXPECT_EQ(count(feed.requests(), "/feed"), ++expected_fetches) << c.what;
  }
  EXPECT_EQ(read_file(target), good) << "a link's target is never written";
}

// No feed: no state folder, nothing but the report.
TEST_F(AgentTest, NoFeedKeepsNoState) {
  const ProcessResult p = run("");
  EXPECT_EQ(p.out, CDC_REPORT);
  EXPECT_EQ(p.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "state"));
}

// The private argument, malformed: one line, status 2, nothing changed.
TEST_F(AgentTest, AMalformedAgentInvocationChangesNothing) {
  const std::vector<std::string> cases[] = {
      {"--brenquil-update-agent-v1"},
      {"--brenquil-update-agent-v1", "record-0123456789abcdef.json"},
      {"--brenquil-update-agent-v1", "../../etc/passwd", "3"},
      {"--brenquil-update-agent-v1", "record-0123456789abcdef.json", "x"},
      {"--brenquil-update-agent-v9", "record-0123456789abcdef.json", "3"},
  };
  for (const auto& args : cases) {
    const ProcessResult p = run_process(installed_.string(), args, env(""));
    EXPECT_EQ(p.status, 2) << args.back();
    EXPECT_EQ(p.out, "") << args.back();
    EXPECT_EQ(p.err, "brenquil-pipeline: malformed update agent invocation\n") << args.back();
  }
  EXPECT_FALSE(fs::exists(dir_ / "state"));
  EXPECT_TRUE(read_file(installed_) == old_build_);
}

}  // namespace
