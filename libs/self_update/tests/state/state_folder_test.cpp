// The state folder's checks that every platform makes: what stands where the
// folder or a file should be (a file, a directory, a link, a hard link), the
// size cap, names that are no file names, the replacement of a file, the
// lock between two holders and the log with its rotation. The checks of
// modes, owners and handles are in the platforms' own test files.

#include "state/state_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "state/state_folder_fixture.hpp"

namespace self_update::state_folder_test {
namespace {

// The parents a and a/b are both missing and must be made before the folder itself. The path the
// StateFolder reports is checked along with the directory on disk, because the other tests build
// their file paths and expected messages from it.
TEST_F(StateFolderTest, OpenMakesTheFolderAndItsMissingParents) {
  const fs::path deep = root_ / "a" / "b" / "state";
  auto opened = StateFolder::open(deep);
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(opened->path(), deep);
  EXPECT_TRUE(fs::is_directory(deep));

  // Again, now that it exists, and with a trailing separator.
  fs::path trailing = deep;
  // += adds the separator as a plain character, where /= would join it as a path of its own. A
  // path that ends in a separator has an empty last element and compares unequal to one without
  // it, so the equality below holds only when open has dropped the separator.
  trailing += fs::path::preferred_separator;
  auto again = StateFolder::open(trailing);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->path(), deep);
}

// The message names the component in the way, not the folder asked for: with a file at
// root_/parent, opening root_/parent/state reports root_/parent.
TEST_F(StateFolderTest, OpenRefusesWhatIsNoFolder) {
  const fs::path relative = fs::path("relative") / "state";
  struct Case {
    const char* label;
    fs::path folder;
    // Puts the obstacle in place right before the open; a case that needs none has an empty
    // function.
    std::function<void()> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a file in the folder's place", root_ / "file", [&] { write_directly(root_ / "file", "x"); },
       text(root_ / "file") + ": not a directory"},
      {"a file in a parent's place", root_ / "parent" / "state",
       [&] { write_directly(root_ / "parent", "x"); },
       text(root_ / "parent") + ": not a directory"},
      {"a relative path", relative, [] {}, text(relative) + ": not an absolute path"},
  };
  for (const Case& c : cases) {
    c.arrange();
    const auto opened = StateFolder::open(c.folder);
    EXPECT_EQ(message_of(opened), c.expected) << c.label;
  }
  EXPECT_EQ(contents_of(root_ / "file"), "x") << "the file stays as it was";
  // A relative path is looked up from the process's working directory, so that is where a folder
  // made before the check would turn up.
  EXPECT_FALSE(fs::exists("relative")) << "nothing is made for a relative path";
}

TEST_F(StateFolderTest, OpenRefusesALinkedFolder) {
  fs::create_directory(root_ / "real");
  std::error_code ec;
  // The link takes the folder's own path, so nothing may stand there beforehand. With an error
  // code instead of an exception, a system or account that cannot make links leads to a skipped
  // test, not a failed one.
  fs::create_directory_symlink(root_ / "real", folder_path_, ec);
  if (ec) GTEST_SKIP() << "no links can be made here: " << ec.message();
  const auto opened = StateFolder::open(folder_path_);
  EXPECT_EQ(message_of(opened), text(folder_path_) + ": is a link");
  // An empty target shows that nothing was created through the link before it was refused.
  EXPECT_TRUE(names_in(root_ / "real").empty());
}

// The cap is inclusive: 10 bytes pass a cap of 10 and 11 do not, and an empty file passes a cap of
// 0. A missing file is a success that holds nullopt, which keeps it apart from an empty file, read
// as an empty string.
TEST_F(StateFolderTest, ReadFileReadsUpToTheCap) {
  struct Case {
    const char* label;
    std::optional<std::string> contents;  // nullopt: no file
    std::size_t max_bytes;
    std::optional<std::string> expected;  // nullopt: no file
    // When this is set, expected is not looked at: the loop compares the message and goes on to
    // the next case.
    std::string error;                    // "": no error
  };
  const std::string path = text(folder().path() / "record");
  const std::vector<Case> cases = {
      {"missing", std::nullopt, 10, std::nullopt, ""},
      {"empty", "", 10, "", ""},
      {"empty with no room", "", 0, "", ""},
      {"at the cap", "0123456789", 10, "0123456789", ""},
      {"one past the cap", "0123456789a", 10, {}, path + ": larger than 10 bytes"},
      {"one past no room", "x", 0, {}, path + ": larger than 0 bytes"},
      {"far past the cap", std::string(100'000, 'x'), 4096, {}, path + ": larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Clears what the case before left behind, so that a case without contents has no file
    // wherever it stands in the table.
    fs::remove(folder().path() / "record", ec);
    if (c.contents) {
      ASSERT_TRUE(folder().replace_file("record", *c.contents)) << c.label;
    }
    const auto read = folder().read_file("record", c.max_bytes);
    if (!c.error.empty()) {
      EXPECT_EQ(message_of(read), c.error) << c.label;
      // A refused read holds no value, so the checks below must not be reached with it.
      continue;
    }
    ASSERT_TRUE(read) << c.label << ": " << read.error().chain();
    EXPECT_EQ(*read, c.expected) << c.label;
  }
}

// Every call that opens a file by name refuses what is not a file of its own.
struct Opener {
  const char* label;
  std::function<std::string(const StateFolder&, std::string_view)> open;  // the error, or ""
};

// The three calls return different result types. The generic lambda brings each down to its
// message, or to an empty string on success, so one loop can hold them all to the same text. The
// functions capture by copy: error_of is a local and is gone once the vector has been returned.
std::vector<Opener> openers() {
  const auto error_of = [](const auto& result) {
    return result ? std::string() : result.error().message();
  };
  return {
      {"read_file",
       [=](const StateFolder& f, std::string_view n) { return error_of(f.read_file(n, 1000)); }},
      {"try_lock",
       [=](const StateFolder& f, std::string_view n) { return error_of(f.try_lock(n)); }},
      {"open_log",
       [=](const StateFolder& f, std::string_view n) { return error_of(f.open_log(n)); }},
  };
}

TEST_F(StateFolderTest, FilesThatAreDirectoriesAreRefused) {
  fs::create_directory(folder().path() / "dir");
  for (const Opener& opener : openers()) {
    EXPECT_EQ(opener.open(folder(), "dir"), text(folder().path() / "dir") + ": not a regular file")
        << opener.label;
  }
  EXPECT_TRUE(fs::is_directory(folder().path() / "dir"));
}

// The dangling link is the harder case. try_lock creates the file it is to lock, so a call that
// followed this link would make the missing target, and a read that followed it would report a
// missing file instead of a link.
TEST_F(StateFolderTest, FilesBehindLinksAreRefusedAndLeftAlone) {
  const fs::path target = root_ / "target";
  const fs::path missing_target = root_ / "missing";
  write_directly(target, "kept");
  std::error_code ec;
  fs::create_symlink(target, folder().path() / "link", ec);
  // Tried only after the first link was made, so ec still holds the first failure when the skip
  // message is written.
  if (!ec) fs::create_symlink(missing_target, folder().path() / "dangling", ec);
  if (ec) GTEST_SKIP() << "no links can be made here: " << ec.message();
  for (const Opener& opener : openers()) {
    for (const char* name : {"link", "dangling"}) {
      EXPECT_EQ(opener.open(folder(), name), text(folder().path() / name) + ": is a link")
          << opener.label << " " << name;
    }
  }
  EXPECT_EQ(contents_of(target), "kept");
  // symlink_status does not follow links, so anything left at the target's path would be found,
  // even another link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing_target))) << "no file made through a link";

  // Replacing puts a file in the link's place, never writing through it.
  ASSERT_TRUE(folder().replace_file("link", "new"));
  EXPECT_FALSE(fs::is_symlink(folder().path() / "link"));
  EXPECT_EQ(read_back("link"), "new");
  EXPECT_EQ(contents_of(target), "kept");
}

TEST_F(StateFolderTest, FilesWithASecondLinkAreRefused) {
  ASSERT_TRUE(folder().replace_file("record", "x"));
  std::error_code ec;
  // The second name lies outside the state folder: the refusal has to come from the file's own
  // link count, as a listing of the folder would show nothing odd.
  fs::create_hard_link(folder().path() / "record", root_ / "second", ec);
  if (ec) GTEST_SKIP() << "no hard links can be made here: " << ec.message();
  for (const Opener& opener : openers()) {
    EXPECT_EQ(opener.open(folder(), "record"),
              text(folder().path() / "record") + ": has more than one link")
        << opener.label;
  }
  // With the second name gone the count is back to one and the same file is accepted again, its
  // contents untouched by the three refused calls.
  fs::remove(root_ / "second");
  EXPECT_EQ(read_back("record"), "x");
}

TEST_F(StateFolderTest, NamesMustBePlainFileNames) {
  struct Case {
    std::string name;
    // Differs from name where name is not UTF-8: the byte FF is shown as U+FFFD, which is the
    // three bytes EF BF BD. A NUL inside the name is kept, which is why both strings are built
    // with an explicit length of 3.
    std::string shown;  // as the message shows it
  };
  const std::vector<Case> cases = {
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"a/b", "a/b"},
      {"../record", "../record"},
      {"a\\b", "a\\b"},
      {"c:record", "c:record"},
      {"record:stream", "record:stream"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xff", "\xef\xbf\xbd"},
  };
  // replace_file joins the list here and not in openers(), because it does not share the refusal
  // of links: it puts a file in their place.
  std::vector<Opener> all = openers();
  all.push_back({"replace_file", [](const StateFolder& f, std::string_view n) {
                   const auto written = f.replace_file(n, "x");
                   return written ? std::string() : written.error().message();
                 }});
  // The handle is invalid too, yet the expected message is about the name, so the name must be
  // checked before the handle is looked at.
  all.push_back({"adopt_lock", [](const StateFolder& f, std::string_view n) {
                   const auto adopted = f.adopt_lock(n, UpdateLock::INVALID);
                   return adopted ? std::string() : adopted.error().message();
                 }});
  for (const Case& c : cases) {
    for (const Opener& opener : all) {
      EXPECT_EQ(opener.open(folder(), c.name),
                text(folder().path()) + ": not a file name: " + c.shown)
          << opener.label << " \"" << c.shown << "\"";
    }
  }
  EXPECT_TRUE(names_in(folder().path()).empty());
  // The name ../record would land here, beside the state folder, if it were joined to the path
  // unchecked.
  EXPECT_TRUE(names_in(root_) == std::vector<std::string>{"state"});
}

TEST_F(StateFolderTest, ReplaceFileReplacesTheWholeFile) {
  // The order matters: a short text follows a longer one and an empty one follows that, so bytes
  // left over from an earlier version would show up. The cap of 300,000 below leaves room for the
  // longest, 200,000 bytes.
  const std::vector<std::string> versions = {"first version", "2nd", "", std::string(200'000, 'z'),
                                             "last"};
  for (const std::string& contents : versions) {
    const auto written = folder().replace_file("record", contents);
    ASSERT_TRUE(written) << written.error().chain();
    const auto read = folder().read_file("record", 300'000);
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(*read, std::optional<std::string>(contents)) << contents.size() << " bytes";
    EXPECT_EQ(names_in(folder().path()), std::vector<std::string>{"record"})
        << "no temporary file stays";
  }
}

TEST_F(StateFolderTest, ReplaceFileThatFailsLeavesNoTemporaryFile) {
  // A directory with an entry cannot be replaced by a file.
  fs::create_directory(folder().path() / "record");
  write_directly(folder().path() / "record" / "inside", "x");
  const auto written = folder().replace_file("record", "new");
  ASSERT_FALSE(written);
  const std::string prefix = text(folder().path() / "record") + ": cannot replace: ";
  // What follows the prefix is the system's own wording, which differs between platforms, so only
  // the start is compared.
  EXPECT_EQ(written.error().message().substr(0, prefix.size()), prefix)
      << written.error().message();
  EXPECT_TRUE(written.error().os_error()) << "the system's error is the cause";
  EXPECT_EQ(names_in(folder().path()), std::vector<std::string>{"record"});
  EXPECT_EQ(contents_of(folder().path() / "record" / "inside"), "x");
}

// try_lock has three outcomes: an error, a success with no lock inside because another holder has
// it, and a success with the lock. Hence the two checks after each call and the double dereference
// to reach the UpdateLock.
TEST_F(StateFolderTest, ALockExcludesASecondHolderUntilReleased) {
  EXPECT_FALSE(UpdateLock().held());
  auto first = folder().try_lock("a.lock");
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(first->has_value()) << "nobody held it";
  EXPECT_TRUE((*first)->held());
  EXPECT_TRUE(fs::is_regular_file(folder().path() / "a.lock"));

  // A lock kept per process, such as a POSIX record lock made with fcntl, would be granted a
  // second time here. The lock has to exclude other holders within the process too.
  const auto second = folder().try_lock("a.lock");
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_FALSE(second->has_value()) << "a second holder in the same process";

  auto other = folder().try_lock("b.lock");
  ASSERT_TRUE(other && other->has_value()) << "another lock is free";

  // Moving keeps the lock; assigning over a lock releases that one.
  UpdateLock moved(std::move(**first));
  // The moved-from object must hold nothing, or its destruction would release a lock that now
  // belongs to another.
  EXPECT_FALSE((*first)->held());
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(lock_is_free("a.lock")) << "held after the move";
  **other = std::move(moved);
  EXPECT_FALSE(moved.held());
  EXPECT_FALSE(lock_is_free("a.lock")) << "held after the assignment";
  EXPECT_TRUE(lock_is_free("b.lock")) << "released by the assignment";
  // After the assignment this object holds a.lock, no longer b.lock, so destroying it frees
  // a.lock.
  other->reset();
  EXPECT_TRUE(lock_is_free("a.lock")) << "released when destroyed";
}

// A lock held for an instant is waited for; one held on is given up.
TEST_F(StateFolderTest, LockWaitingWaitsForTheHolderWithinItsPatience) {
  auto held = folder().try_lock("w.lock");
  ASSERT_TRUE(held && held->has_value());
  // The lock is held by the very thread that waits, so nothing can release it meanwhile and the
  // whole patience of 30 ms runs out.
  const auto refused = folder().lock_waiting("w.lock", std::chrono::milliseconds(30));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), (folder().path() / "w.lock").string() +
                                           ": still locked by another process after 30 ms");

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held->reset();
  });
  // The release comes after about 50 ms; the 20 seconds are an upper bound for a slow machine.
  const auto waited = folder().lock_waiting("w.lock", std::chrono::seconds(20));
  // The join comes before the assertions: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process. It also ends the thread's use of held.
  release.join();
  ASSERT_TRUE(waited) << waited.error().chain();
  EXPECT_TRUE(waited->held());
}

TEST_F(StateFolderTest, AdoptLockRefusesAHandleOfAnotherFile) {
  auto lock = folder().try_lock("a.lock");
  auto other = folder().try_lock("b.lock");
  ASSERT_TRUE(lock && lock->has_value() && other && other->has_value());
  const NativeHandle handle = (*other)->native_handle();
  const auto adopted = folder().adopt_lock("a.lock", handle);
  ASSERT_FALSE(adopted);
  const std::string message = adopted.error().message();
  const std::string prefix = text(folder().path() / "a.lock") + ": ";
  // The word before the number depends on the kind of handle the platform has, so the message is
  // compared by its start and its end.
  const std::string suffix = " " + std::to_string(handle) + " is another file";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
  EXPECT_TRUE(message.ends_with(suffix)) << message;

  // Unlike try_lock, adopt_lock does not make a missing file: a handle can only belong to a lock
  // file that already exists.
  const auto missing = folder().adopt_lock("missing.lock", handle);
  EXPECT_EQ(message_of(missing), text(folder().path() / "missing.lock") + ": does not exist");
}

TEST_F(StateFolderTest, TheLogTakesWholeLinesFromSeveralWriters) {
  LogFile().append_line("nowhere");  // a log never opened takes nothing
  {
    auto log = folder().open_log("agent.log");
    ASSERT_TRUE(log) << log.error().chain();
    // Both logs are open at once. Each line must go to the end of the file as it then is; a writer
    // that kept its own position would overwrite the other's line.
    auto second = folder().open_log("agent.log");
    ASSERT_TRUE(second) << second.error().chain();
    log->append_line("one");
    second->append_line("two");
    LogFile moved(std::move(*log));
    log->append_line("lost");  // moved from: takes nothing
    moved.append_line("three");
  }
  auto again = folder().open_log("agent.log");
  ASSERT_TRUE(again) << again.error().chain();
  again->append_line("four");
  // Four lines in the order of the calls, so reopening appends and does not truncate, and the two
  // lines sent to logs without a file are absent.
  EXPECT_EQ(read_back("agent.log"), "one\ntwo\nthree\nfour\n");
}

// The first case has LOG_SIZE_LIMIT - 1 bytes when the log is opened. The line added with its
// newline takes it to LOG_SIZE_LIMIT + 3, and still it is not rotated: growing past the limit
// through an open log moves nothing.
TEST_F(StateFolderTest, TheLogIsRotatedAtItsLimit) {
  struct Case {
    const char* label;
    std::uint64_t size;
    bool rotated;
  };
  const std::vector<Case> cases = {
      {"one short of the limit", LOG_SIZE_LIMIT - 1, false},
      {"at the limit", LOG_SIZE_LIMIT, true},
      {"past the limit", LOG_SIZE_LIMIT + 100, true},
  };
  for (const Case& c : cases) {
    const std::string old_log(static_cast<std::size_t>(c.size), 'o');
    ASSERT_TRUE(folder().replace_file("agent.log", old_log));
    // Set anew for each case. A rotation overwrites it, so one older log is kept and the text that
    // stood here is lost.
    ASSERT_TRUE(folder().replace_file("agent.log.1", "older"));
    {
      auto log = folder().open_log("agent.log");
      ASSERT_TRUE(log) << c.label << ": " << log.error().chain();
      log->append_line("new");
    }
    const auto log = folder().read_file("agent.log", 2 * LOG_SIZE_LIMIT);
    const auto older = folder().read_file("agent.log.1", 2 * LOG_SIZE_LIMIT);
    ASSERT_TRUE(log && *log && older && *older) << c.label;
    EXPECT_EQ(**log, c.rotated ? "new\n" : old_log + "new\n") << c.label;
    EXPECT_EQ(**older, c.rotated ? old_log : "older") << c.label;
  }
}

}  // namespace
}  // namespace self_update::state_folder_test
