// The driver's instance lock: one holder at a time, freed however the holder ends, and no lock
// (rather than a wrong one) where it has no private place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/instance_lock.h"
#include "tests/porter/porter_test_support.h"

namespace penwise::platform {
namespace {

using testing::TempFolder;
using Outcome = InstanceLock::Outcome;

constexpr const char* kName = "penwise-driver.lock";

// The lock belongs to the object, not to the process: a second take in this same process is
// refused as well.
TEST(InstanceLock, OneHolderAtATimeAndFreedWhenItEnds) {
  TempFolder folder;
  InstanceLock first = InstanceLock::take(folder.path(), kName);
  EXPECT_EQ(first.outcome(), Outcome::Taken);
  EXPECT_EQ(InstanceLock::take(folder.path(), kName).outcome(), Outcome::HeldElsewhere);
  // Assigning an empty lock over the holder releases what it held.
  first = InstanceLock();
  InstanceLock second = InstanceLock::take(folder.path(), kName);
  EXPECT_EQ(second.outcome(), Outcome::Taken);
  InstanceLock moved = std::move(second);
  EXPECT_EQ(moved.outcome(), Outcome::Taken);
  // The moved-from object is still in scope here; the lock has to have gone with the move.
  EXPECT_EQ(InstanceLock::take(folder.path(), kName).outcome(), Outcome::HeldElsewhere);
}

// A driver that is killed holds nothing afterwards: the next start is not kept out.
TEST(InstanceLock, AKilledHolderLeavesTheLockFree) {
  TempFolder folder;
  // The pipe orders the two processes: the parent's read blocks until the child has tried to take
  // the lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child ends by _exit or by the signal, so it never runs the destructor of the parent's
  // folder or the rest of the test program.
  if (holder == 0) {
    InstanceLock lock = InstanceLock::take(folder.path(), kName);
    char byte = lock.outcome() == Outcome::Taken ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(InstanceLock::take(folder.path(), kName).outcome(), Outcome::HeldElsewhere);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(InstanceLock::take(folder.path(), kName).outcome(), Outcome::Taken);
}

TEST(InstanceLock, NoPrivatePlaceKeepsNothingOut) {
  TempFolder folder;
  // The link's target does not exist, so an open that follows it and creates the file would leave
  // "elsewhere" behind, which the last check looks for.
  ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), (folder / kName).c_str()), 0);
  struct Case {
    const char* what;
    std::string folder;
  } cases[] = {
      {"no runtime folder", ""},
      {"a folder that is not there", folder / "missing"},
      {"a link where the lock would be", folder.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InstanceLock::take(c.folder, kName).outcome(), Outcome::Unavailable);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere")) << "the link was followed";
}

}  // namespace
}  // namespace penwise::platform
