/*
 * Tests the helpers the fixtures rest on: child processes, temporary folders and free ports. The
 * process tests run small standard programs (printenv, cat, sleep) whose behaviour is known, so a
 * wrong result points at ChildProcess or run_process().
 */
#include "support/process.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>

#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace tavilund::testing {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, PassesArgvAndEnvironmentWithoutAShell) {
  SpawnOptions o;
  // A shell would expand $HOME and split on the space; argv is passed as is.
  o.argv = {"printenv", "TAVILUND_PROBE"};
  o.env = {{"TAVILUND_PROBE", "a b $HOME; echo x"}};
  auto ran = run_process(o, 30s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_status, 0);
  // The value comes back unexpanded and unsplit; the newline is printenv's own.
  EXPECT_EQ(ran->output, "a b $HOME; echo x\n");
}

TEST(ChildProcess, TalksLineByLineOverItsStdinAndStdout) {
  SpawnOptions o;
  o.argv = {"cat"};
  o.pipe_stdin = true;
  o.pipe_stdout = true;
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->write_line("first"));
  // The answer arrives while cat's input is still open, so a line gets through without waiting for
  // the end of the stream.
  EXPECT_EQ(child->read_line(10s), "first");
  ASSERT_TRUE(child->write_line("second"));
  EXPECT_EQ(child->read_line(10s), "second");
  child->close_stdin();
  EXPECT_EQ(child->read_line(10s), std::nullopt);  // end of file
  EXPECT_EQ(child->wait_for(10s), 0);
  EXPECT_FALSE(child->write_line("after exit"));  // no SIGPIPE, just false
}

TEST(ChildProcess, IsKilledByPidAndReportsTheSignal) {
  SpawnOptions o;
  o.argv = {"sleep", "600"};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(child->running());
  // An empty result means that the time ran out and the child still runs; waiting does not end it.
  EXPECT_EQ(child->wait_for(50ms), std::nullopt);
  child->kill(SIGTERM);
  // Death by a signal is reported the way shells do it, as 128 plus the signal number: 128 + 15 =
  // 143 for SIGTERM on Linux.
  EXPECT_EQ(child->wait_for(10s), 128 + SIGTERM);
  EXPECT_FALSE(child->running());
}

TEST(ChildProcess, InheritsOnlyTheStandardDescriptors) {
  const int open_socket = ::socket(AF_INET, SOCK_STREAM, 0);  // deliberately not close-on-exec
  ASSERT_GE(open_socket, 0);
  SpawnOptions o;
  o.argv = {"sleep", "600"};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child) << child.error();
  // The program itself may hold a file open for a moment while it starts (the
  // loader, locale data); an inherited descriptor would never go away.
  const std::string fd_dir = "/proc/" + std::to_string(child->pid()) + "/fd";
  std::size_t fds = 0;
  // Up to 200 looks, 10 ms apart, give the program about 2 s to settle at three descriptors:
  // standard input, output and error. The count restarts with each look.
  for (int tries = 0; tries < 200; ++tries) {
    fds = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fd_dir)) ++fds;
    if (fds == 3u) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fds, 3u);
  ::close(open_socket);
}

TEST(ChildProcess, ReportsAMissingProgramAndATimeout) {
  SpawnOptions missing;
  missing.argv = {"tavilund-no-such-program"};
  EXPECT_FALSE(ChildProcess::spawn(missing));

  SpawnOptions slow;
  slow.argv = {"sleep", "600"};
  auto ran = run_process(slow, 100ms);
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().find("did not end"), std::string::npos) << ran.error();
}

TEST(TempDir, IsRemovedWithItsContents) {
  std::filesystem::path kept;
  {
    TempDir dir("tavilund-selftest");
    // A copy, since path() returns a reference into dir, which is gone when the folder's absence
    // is checked.
    kept = dir.path();
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    // Nested folders with a file inside make a removal that is not recursive fail.
    std::filesystem::create_directories(dir / "a" / "b");
    std::ofstream(dir / "a" / "b" / "file") << "content";
    TempDir other("tavilund-selftest");
    EXPECT_NE(other.path(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(FreePort, GivesAPortNothingIsBoundTo) {
  const int port = free_port();
  EXPECT_GT(port, 0);
  EXPECT_TRUE(port_is_free(port));
  // Being free to bind and not answering are separate checks: one concerns binding, the other a
  // listener that accepts connections.
  EXPECT_FALSE(port_answers(port));
}

}  // namespace
}  // namespace tavilund::testing
