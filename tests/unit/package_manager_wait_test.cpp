// script/bootstrap's wait for the package manager: a lock that another program holds the way apt
// and dpkg do (a POSIX lock) is waited for with one line said; a free one is not waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "node_process.hpp"
#include "temp_dir.hpp"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

struct Ran {
  std::string output;
  int status = -1;
  Clock::duration took{};
};

// Runs the wait with the given lock files in place of the package manager's.
Ran wait_for(const std::string& locks) {
  const std::string command = "KESTRELIX_PACKAGE_LOCKS='" + locks + "' " + test::source_dir() +
                              "/script/wait-for-package-manager 2>&1";
  const auto started = Clock::now();
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) ran.output += buffer;
  ran.status = ::pclose(pipe);
  ran.took = Clock::now() - started;
  return ran;
}

// A write lock as apt takes it: fcntl, on the whole file.
bool lock_whole_file(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_SETLK, &l) == 0;
}

TEST(PackageManagerWait, AHeldLockIsWaitedForWithOneLineSaid) {
  test::TempDir dir("kx-locks-");
  const std::string held = (dir / "lock-frontend").string(), free = (dir / "lock").string();
  test::spit(held, "");
  test::spit(free, "");
  int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(lock_whole_file(fd, F_WRLCK));
  std::thread release([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    lock_whole_file(fd, F_UNLCK);
  });
  Ran ran = wait_for(free + " " + held + " " + (dir / "absent").string());
  release.join();
  ::close(fd);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.output,
            "bootstrap: another program is installing packages; waiting for it to finish (at most 10 minutes)\n");
  EXPECT_GE(ran.took, std::chrono::milliseconds(1500));
}

TEST(PackageManagerWait, FreeOrAbsentLocksAreNotWaitedFor) {
  test::TempDir dir("kx-locks-");
  const std::string free = (dir / "lock").string();
  test::spit(free, "");
  for (const std::string& locks : {free, (dir / "absent").string()}) {
    Ran ran = wait_for(locks);
    EXPECT_EQ(ran.status, 0) << locks;
    EXPECT_EQ(ran.output, "") << locks;
    EXPECT_LT(ran.took, std::chrono::milliseconds(1000)) << locks;
  }
}

}  // namespace
}  // namespace kx
