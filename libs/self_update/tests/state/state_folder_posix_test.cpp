// The state folder's POSIX checks: where the folder is placed, the modes and
// owners of the folder, its parents and its files, special files, and the
// descriptors of the lock and the log, the adopted lock's among them. The
// cases of another owner are made with chown and need root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/state_folder.hpp"
#include "state/state_folder_fixture.hpp"

namespace self_update::state_folder_test {
namespace {

constexpr uid_t OTHER_USER = 12345;
constexpr gid_t OTHER_GROUP = 12345;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void set_mode(const fs::path& path, mode_t mode) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << text(path);
}

// Sets the process's umask for the life of the value.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(StateFolderPath, FollowsXdgStateHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;  // the path, or the error's message
  };
  const std::string no_home = "no HOME to keep the update state in";
  const std::vector<Case> cases = {
      {"/x/state", "/home/u", "/x/state/brenquil-pipeline"},
      {"/x/state/", "/home/u", "/x/state/brenquil-pipeline"},
      {std::nullopt, "/home/u", "/home/u/.local/state/brenquil-pipeline"},
      {"", "/home/u", "/home/u/.local/state/brenquil-pipeline"},
      {"relative/state", "/home/u", "/home/u/.local/state/brenquil-pipeline"},
      {std::nullopt, "/home/u/", "/home/u/.local/state/brenquil-pipeline"},
      {"/x", std::nullopt, "/x/brenquil-pipeline"},
      {std::nullopt, std::nullopt, no_home},
      {std::nullopt, "", no_home},
      {"relative", "relative/home", no_home},
  };
  for (const Case& c : cases) {
    // Windows' variable plays no part here.
    const auto path = state_folder_path({c.xdg, c.home, "C:\\Users\\u\\AppData\\Local"});
    const std::string got = path ? path->string() : path.error().message();
    EXPECT_EQ(got, c.expected) << "XDG_STATE_HOME " << c.xdg.value_or("(unset)") << ", HOME "
                               << c.home.value_or("(unset)");
  }
}

TEST_F(StateFolderTest, TheFolderAndItsMissingParentsAreMade0700) {
  set_mode(root_, 0755);
  const fs::path deep = root_ / "a" / "b" / "state";
  {
    // Whatever the umask leaves.
    const ScopedUmask umask(0);
    ASSERT_TRUE(StateFolder::open(deep));
  }
  for (const fs::path& path : {root_ / "a", root_ / "a" / "b", deep}) {
    EXPECT_EQ(mode_of(path), 0700u) << text(path);
  }
  EXPECT_EQ(mode_of(root_), 0755u) << "an existing parent is left as it is";
}

TEST_F(StateFolderTest, TheFolderMayBeWrittenByItsUserOnly) {
  struct Case {
    mode_t mode;
    bool refused;
  };
  const std::vector<Case> cases = {{0700, false}, {0750, false}, {0755, false}, {0500, false},
                                   {0770, true},  {0775, true},  {0777, true},  {0702, true},
                                   {0720, true},  {01777, true}};
  fs::create_directory(folder_path_);
  for (const Case& c : cases) {
    set_mode(folder_path_, c.mode);
    const auto opened = StateFolder::open(folder_path_);
    EXPECT_EQ(message_of(opened),
              c.refused ? text(folder_path_) + ": writable by others" : "(no error)")
        << std::oct << "mode 0" << c.mode;
  }
}

TEST_F(StateFolderTest, AParentMayNotBeWrittenByOthersWithoutTheStickyBit) {
  struct Case {
    mode_t mode;
    bool refused;
  };
  // The test's own group is the user's group: group write is allowed.
  const std::vector<Case> cases = {{0755, false}, {0700, false}, {01777, false}, {01757, false},
                                   {0775, false}, {0777, true},  {0757, true},   {0703, true}};
  const fs::path parent = root_ / "parent";
  folder_path_ = parent / "state";
  fs::create_directory(parent);
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(folder_path_, ec);
    set_mode(parent, c.mode);
    const auto opened = StateFolder::open(folder_path_);
    EXPECT_EQ(message_of(opened), c.refused ? text(parent) + ": writable by others" : "(no error)")
        << std::oct << "mode 0" << c.mode;
    EXPECT_EQ(fs::exists(folder_path_), !c.refused) << std::oct << "mode 0" << c.mode;
  }
}

TEST_F(StateFolderTest, ParentsAreCheckedWhereTheirLinksLead) {
  const fs::path real = root_ / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, root_ / "link");
  folder_path_ = root_ / "link" / "state";
  set_mode(real, 0755);
  EXPECT_EQ(message_of(StateFolder::open(folder_path_)), "(no error)");
  set_mode(real, 0777);
  EXPECT_EQ(message_of(StateFolder::open(folder_path_)),
            text(fs::canonical(real)) + ": writable by others");

  // A link that leads to a file.
  write_directly(root_ / "file", "x");
  fs::create_symlink(root_ / "file", root_ / "to_file");
  EXPECT_EQ(message_of(StateFolder::open(root_ / "to_file" / "state")),
            text(root_ / "to_file") + ": not a directory");
}

TEST_F(StateFolderTest, FoldersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  struct Case {
    const char* label;
    fs::path chowned;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string expected;
  };
  const fs::path parent = root_ / "parent";
  const std::vector<Case> cases = {
      {"the folder", parent / "state", OTHER_USER, 0, 0700,
       text(parent / "state") + ": owned by another user"},
      {"a parent", parent, OTHER_USER, 0, 0755, text(parent) + ": owned by another user"},
      {"a parent of root's", parent, 0, 0, 0755, "(no error)"},
      {"a parent writable by another group", parent, 0, OTHER_GROUP, 0775,
       text(parent) + ": writable by others"},
      {"a parent of another user's with the sticky bit", parent, OTHER_USER, 0, 01777,
       text(parent) + ": owned by another user"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(parent, ec);
    fs::create_directories(parent / "state");
    set_mode(parent / "state", 0700);
    ASSERT_EQ(::chown(c.chowned.c_str(), c.uid, c.gid), 0) << c.label;
    set_mode(c.chowned, c.mode);
    EXPECT_EQ(message_of(StateFolder::open(parent / "state")), c.expected) << c.label;
  }
}

// Each call that opens a file of the folder, giving its error or "".
std::vector<std::pair<const char*, std::function<std::string(const StateFolder&)>>> openers() {
  const auto error_of = [](const auto& result) {
    return result ? std::string() : result.error().message();
  };
  return {
      {"read_file", [=](const StateFolder& f) { return error_of(f.read_file("file", 100)); }},
      {"try_lock", [=](const StateFolder& f) { return error_of(f.try_lock("file")); }},
      {"open_log", [=](const StateFolder& f) { return error_of(f.open_log("file")); }},
  };
}

TEST_F(StateFolderTest, FilesMustHaveMode0600) {
  const std::vector<std::pair<mode_t, std::string>> cases = {
      {0644, "mode 0644, not 0600"},  {0640, "mode 0640, not 0600"},
      {0400, "mode 0400, not 0600"},  {0700, "mode 0700, not 0600"},
      {0666, "mode 0666, not 0600"},  {0601, "mode 0601, not 0600"},
      {0000, "mode 0000, not 0600"},  {04600, "mode 04600, not 0600"},
      {01600, "mode 01600, not 0600"}};
  const fs::path file = folder().path() / "file";
  write_directly(file, "kept");
  for (const auto& [mode, reason] : cases) {
    set_mode(file, mode);
    for (const auto& [label, open] : openers()) {
      EXPECT_EQ(open(folder()), text(file) + ": " + reason)
          << label << std::oct << " mode 0" << mode;
    }
    EXPECT_EQ(mode_of(file), mode) << "left as it was";
  }
  set_mode(file, 0600);
  EXPECT_EQ(read_back("file"), "kept");
}

TEST_F(StateFolderTest, FilesOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const fs::path file = folder().path() / "file";
  ASSERT_TRUE(folder().replace_file("file", "theirs"));
  ASSERT_EQ(::chown(file.c_str(), OTHER_USER, OTHER_GROUP), 0);
  for (const auto& [label, open] : openers()) {
    EXPECT_EQ(open(folder()), text(file) + ": owned by another user") << label;
  }
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  EXPECT_EQ(read_back("file"), "theirs");
}

TEST_F(StateFolderTest, NewFilesAre0600WhateverTheUmask) {
  for (const mode_t mask : {0000u, 0022u, 0077u, 0277u}) {
    {
      const ScopedUmask umask(mask);
      ASSERT_TRUE(folder().replace_file("record", "x"));
      auto lock = folder().try_lock("new.lock");
      ASSERT_TRUE(lock && lock->has_value()) << std::oct << "umask 0" << mask;
      ASSERT_TRUE(folder().open_log("new.log")) << std::oct << "umask 0" << mask;
    }
    for (const char* name : {"record", "new.lock", "new.log"}) {
      EXPECT_EQ(mode_of(folder().path() / name), 0600u) << name << std::oct << " umask 0" << mask;
      fs::remove(folder().path() / name);
    }
  }
}

TEST_F(StateFolderTest, SpecialFilesAreRefusedWithoutWaiting) {
  const fs::path fifo = folder().path() / "file";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [label, open] : openers()) {
    EXPECT_EQ(open(folder()), text(fifo) + ": not a regular file") << label;
  }
}

int descriptor_flags(NativeHandle handle) { return ::fcntl(static_cast<int>(handle), F_GETFD); }
int status_flags(NativeHandle handle) { return ::fcntl(static_cast<int>(handle), F_GETFL); }

TEST_F(StateFolderTest, TheLockAndTheLogAreCloseOnExecAndBlocking) {
  auto lock = folder().try_lock("a.lock");
  ASSERT_TRUE(lock && lock->has_value());
  auto log = folder().open_log("agent.log");
  ASSERT_TRUE(log);
  const int lock_status = status_flags((*lock)->native_handle());
  const int log_status = status_flags(log->native_handle());
  EXPECT_NE(descriptor_flags((*lock)->native_handle()) & FD_CLOEXEC, 0);
  EXPECT_NE(descriptor_flags(log->native_handle()) & FD_CLOEXEC, 0);
  EXPECT_EQ(lock_status & O_NONBLOCK, 0);
  EXPECT_EQ(log_status & O_NONBLOCK, 0);
  EXPECT_EQ(log_status & O_ACCMODE, O_WRONLY);
  EXPECT_NE(log_status & O_APPEND, 0);
}

// A descriptor the test opens and closes.
class Descriptor : public OwnedFile {
 public:
  explicit Descriptor(int fd) : OwnedFile(fd) {}
  int get() const { return static_cast<int>(native_handle()); }
  // For a descriptor that an UpdateLock took over.
  int release() { return static_cast<int>(OwnedFile::release()); }
};

TEST_F(StateFolderTest, AdoptLockKeepsTheLockOfTheDescriptorItIsGiven) {
  const fs::path path = folder().path() / "a.lock";
  auto held = folder().try_lock("a.lock");
  ASSERT_TRUE(held && held->has_value());

  // A copy of the holder's descriptor, as a child inherits it.
  Descriptor copy(::dup(static_cast<int>((*held)->native_handle())));
  ASSERT_GE(copy.get(), 0);
  ASSERT_EQ(descriptor_flags(copy.get()) & FD_CLOEXEC, 0);
  auto adopted = folder().adopt_lock("a.lock", copy.get());
  ASSERT_TRUE(adopted) << adopted.error().chain();
  EXPECT_EQ(adopted->native_handle(), NativeHandle{copy.release()});
  EXPECT_NE(descriptor_flags(adopted->native_handle()) & FD_CLOEXEC, 0) << "made close-on-exec";
  held->reset();
  EXPECT_FALSE(lock_is_free("a.lock")) << "the adopted descriptor holds it alone";
  *adopted = UpdateLock();
  EXPECT_TRUE(lock_is_free("a.lock")) << "released with the adopted descriptor";

  // A descriptor of the lock file that nobody holds takes the lock.
  Descriptor fresh(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto taken = folder().adopt_lock("a.lock", fresh.get());
  ASSERT_TRUE(taken) << taken.error().chain();
  fresh.release();
  EXPECT_FALSE(lock_is_free("a.lock"));
}

TEST_F(StateFolderTest, AdoptLockRefusesOtherDescriptors) {
  const fs::path path = folder().path() / "a.lock";
  auto held = folder().try_lock("a.lock");
  auto other = folder().try_lock("b.lock");
  ASSERT_TRUE(held && held->has_value() && other && other->has_value());
  const Descriptor second_open(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const Descriptor pipe_read(pipe_ends[0]);
  const Descriptor pipe_write(pipe_ends[1]);
  write_directly(folder().path() / "c.lock", "");
  set_mode(folder().path() / "c.lock", 0644);
  const Descriptor wrong_mode(::open((folder().path() / "c.lock").c_str(), O_RDONLY | O_CLOEXEC));
  // A number that is not open (nothing is opened before it is tried).
  const int closed = ::dup(0);
  ::close(closed);
  const std::string at = text(path) + ": ";

  struct Case {
    const char* label;
    std::string name;
    int fd;
    std::string expected;
  };
  const auto d = [](int fd) { return "descriptor " + std::to_string(fd); };
  const std::vector<Case> cases = {
      {"a closed descriptor", "a.lock", closed, at + d(closed) + " is not open"},
      {"a negative number", "a.lock", -1, at + "descriptor -1 is not open"},
      {"another lock's", "a.lock", static_cast<int>((*other)->native_handle()),
       at + d(static_cast<int>((*other)->native_handle())) + " is another file"},
      {"a pipe", "a.lock", pipe_read.get(), at + d(pipe_read.get()) + " is another file"},
      {"another open of the held lock", "a.lock", second_open.get(),
       at + "locked by another process"},
      {"a lock file of mode 0644", "c.lock", wrong_mode.get(),
       text(folder().path() / "c.lock") + ": mode 0644, not 0600"},
  };
  for (const Case& c : cases) {
    const auto adopted = folder().adopt_lock(c.name, c.fd);
    EXPECT_EQ(message_of(adopted), c.expected) << c.label;
    if (c.fd >= 0 && c.fd != closed) {
      EXPECT_NE(descriptor_flags(c.fd), -1) << c.label << ": left open";
    }
  }
}

}  // namespace
}  // namespace self_update::state_folder_test
