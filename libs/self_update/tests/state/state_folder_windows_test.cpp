// The state folder's Windows checks: where the folder is placed, links as
// the system makes them (wine makes none: those cases are skipped there),
// handles that no child inherits unless a spawner says so, and the handle
// an agent adopts.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "state/state_folder.hpp"
#include "state/state_folder_fixture.hpp"

namespace self_update::state_folder_test {
namespace {

// NativeHandle is an integer type here, which lets the tests print handles with std::to_string;
// the Windows calls need it cast back.
HANDLE handle_of(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Also false for a handle that is not open, so a false answer says something only about a handle
// known to be open.
bool inheritable(NativeHandle handle) {
  DWORD flags = 0;
  if (!::GetHandleInformation(handle_of(handle), &flags)) return false;
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

// A handle the test opens and closes.
class Handle : public OwnedFile {
 public:
  // Takes the handle over: the base class owns it from here on, so the caller must not close it as
  // well.
  explicit Handle(HANDLE handle) : OwnedFile(reinterpret_cast<NativeHandle>(handle)) {}
  NativeHandle native() const { return native_handle(); }
};

// The copy refers to the same open file object as the original, so a lock that lives with that
// object lasts until both handles are closed. On failure the result holds INVALID_HANDLE_VALUE.
Handle duplicate(NativeHandle handle, bool inherit) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle_of(handle), ::GetCurrentProcess(), &copy, 0,
                         inherit ? TRUE : FALSE, DUPLICATE_SAME_ACCESS)) {
    copy = INVALID_HANDLE_VALUE;
  }
  return Handle(copy);
}

// The folder name is added to an absolute, valid UTF-8 LOCALAPPDATA, and a trailing backslash is
// not doubled. On Windows a path needs both a drive and a root to be absolute: \no\drive lacks the
// first and C:no-root the second. All unusable values get the same message as an unset one.
TEST(StateFolderPath, IsInLocalAppData) {
  struct Case {
    std::optional<std::string> local_app_data;
    std::string expected;  // the path, or the error's message
  };
  const std::string none = "no LOCALAPPDATA to keep the update state in";
  const std::vector<Case> cases = {
      {"C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Local\\brenquil-pipeline"},
      {"C:\\Users\\u\\AppData\\Local\\", "C:\\Users\\u\\AppData\\Local\\brenquil-pipeline"},
      {"D:\\P\xc3\xa4th", "D:\\P\xc3\xa4th\\brenquil-pipeline"},
      {"\\\\server\\share\\u", none},  // the library takes no UNC path for absolute
      {std::nullopt, none},
      {"", none},
      {"relative\\local", none},
      {"\\no\\drive", none},
      {"C:no-root", none},
      {"C:\\bad\xff", none},
  };
  for (const Case& c : cases) {
    // The POSIX variables play no part here.
    const auto path = state_folder_path({"/x/state", "/home/u", c.local_app_data});
    const std::string got = path ? text(*path) : path.error().message();
    EXPECT_EQ(got, c.expected) << "LOCALAPPDATA " << c.local_app_data.value_or("(unset)");
  }
}

TEST_F(StateFolderTest, LinksMadeByTheSystemAreRefused) {
  const fs::path target = root_ / "target";
  write_directly(target, "kept");
  fs::create_directory(root_ / "real");
  const fs::path file_link = folder().path() / "link";
  const fs::path folder_link = root_ / "linked";
  // Wine reports success and makes nothing: what counts is the link there.
  ::CreateSymbolicLinkW(file_link.c_str(), target.c_str(), 0);
  ::CreateSymbolicLinkW(folder_link.c_str(), (root_ / "real").c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY);
  // GetFileAttributesW describes the link itself and does not follow it, so a valid answer proves
  // that the link was really made.
  const DWORD file_attributes = ::GetFileAttributesW(file_link.c_str());
  const DWORD folder_attributes = ::GetFileAttributesW(folder_link.c_str());
  if (file_attributes == INVALID_FILE_ATTRIBUTES || folder_attributes == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links can be made here (wine makes none)";
  }
  EXPECT_EQ(message_of(folder().read_file("link", 100)), text(file_link) + ": is a link");
  EXPECT_EQ(message_of(folder().try_lock("link")), text(file_link) + ": is a link");
  EXPECT_EQ(message_of(folder().open_log("link")), text(file_link) + ": is a link");
  EXPECT_EQ(message_of(StateFolder::open(folder_link)), text(folder_link) + ": is a link");
  EXPECT_EQ(contents_of(target), "kept");
}

// A child that inherited the lock's handle would keep the lock held after this process had
// released it, just as the adopted copy does in the next test.
TEST_F(StateFolderTest, HandlesAreNotInheritable) {
  auto lock = folder().try_lock("a.lock");
  ASSERT_TRUE(lock && lock->has_value());
  auto log = folder().open_log("agent.log");
  ASSERT_TRUE(log);
  EXPECT_FALSE(inheritable((*lock)->native_handle())) << "the lock";
  EXPECT_FALSE(inheritable(log->native_handle())) << "the log";
}

TEST_F(StateFolderTest, AdoptLockKeepsTheLockOfTheHandleItIsGiven) {
  auto held = folder().try_lock("a.lock");
  ASSERT_TRUE(held && held->has_value());

  // An inheritable copy of the holder's handle, as a child receives it.
  Handle copy = duplicate((*held)->native_handle(), true);
  // Checked first, so that the later check for a handle that is not inheritable proves adopt_lock
  // changed the flag.
  ASSERT_TRUE(inheritable(copy.native()));
  auto adopted = folder().adopt_lock("a.lock", copy.native());
  ASSERT_TRUE(adopted) << adopted.error().chain();
  // The adopted lock must hold the very handle it was given, not a further copy. release() makes
  // the test's wrapper give it up, or it would be closed twice; had the adoption failed, the
  // wrapper would still close it.
  EXPECT_EQ(adopted->native_handle(), copy.release());
  EXPECT_FALSE(inheritable(adopted->native_handle())) << "made not inheritable";
  // Closes the first handle. The lock goes on, because the adopted handle refers to the same open
  // file object.
  held->reset();
  EXPECT_FALSE(lock_is_free("a.lock")) << "the adopted handle holds it alone";
  *adopted = UpdateLock();
  EXPECT_TRUE(lock_is_free("a.lock")) << "released with the adopted handle";
}

// Being a handle to the right file is not enough: the last case opens a.lock itself, yet is
// refused because that handle does not hold the lock. The wrappers in this test still close their
// handles at the end, so a refused handle has to stay with the caller.
TEST_F(StateFolderTest, AdoptLockRefusesOtherHandles) {
  const fs::path path = folder().path() / "a.lock";
  auto other = folder().try_lock("b.lock");
  ASSERT_TRUE(other && other->has_value());
  auto log = folder().open_log("agent.log");
  ASSERT_TRUE(log);
  // The lock file, free, opened with sharing: it holds no lock.
  ASSERT_TRUE(lock_is_free("a.lock"));
  const Handle shared(::CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const Handle pipe_read(read_end);
  const Handle pipe_write(write_end);
  // Will hold the number of a handle that was open once. Windows may give a freed number to the
  // next handle opened; nothing between the block below and the loop opens one, and the case that
  // uses the number runs first.
  NativeHandle closed = UpdateLock::INVALID;
  {
    const Handle gone = duplicate(pipe_read.native(), false);
    closed = gone.native();
  }
  const std::string at = text(path) + ": ";
  // Formats the handle as the messages do. The invalid handle reads as -1, which the table spells
  // out.
  const auto h = [](NativeHandle handle) { return "handle " + std::to_string(handle); };

  struct Case {
    const char* label;
    NativeHandle handle;
    std::string expected;
  };
  const NativeHandle other_lock = (*other)->native_handle();
  const std::vector<Case> cases = {
      {"a closed handle", closed, at + h(closed) + " is not open"},
      {"no handle", UpdateLock::INVALID, at + "handle -1 is not open"},
      {"a pipe", pipe_read.native(), at + h(pipe_read.native()) + " is not a file"},
      {"another lock's", other_lock, at + h(other_lock) + " is another file"},
      {"the log's", log->native_handle(), at + h(log->native_handle()) + " is another file"},
      {"the lock file opened with sharing", shared.native(),
       at + h(shared.native()) + " does not hold the lock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(folder().adopt_lock("a.lock", c.handle)), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace self_update::state_folder_test
