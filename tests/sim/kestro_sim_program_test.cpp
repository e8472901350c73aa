// The kestro-sim program, run as a person or a script runs it.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "kestro/version.h"
#include "protocol/reply_layout.h"
#include "tests/sim/module_requests.h"
#include "tests/sim/slave_port.h"

// posix_spawn is handed this environment, so the program runs with the test's own variables.
extern char** environ;

namespace kestro {
namespace {

// Runs the program with its standard input, output and error on pipes. A process still running
// when the object goes is killed and reaped.
class SimProcess {
 public:
  // waitpid after SIGKILL reaps the child, so no zombie is left. pid_ is -1 after Wait or a failed
  // Spawn, so a finished process is never signalled.
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Spawn(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    // The pipes are close-on-exec so the test's own ends do not pass into the child. The dup2
    // copies onto descriptors 0, 1 and 2 do not carry that flag, so the child keeps them.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The pointers in argv borrow from args, which outlives the posix_spawn call. argv[0] is the
    // program path itself.
    std::vector<char*> argv{const_cast<char*>(KESTRO_SIM_PROGRAM)};
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int failed =
        posix_spawn(&pid_, KESTRO_SIM_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps only the stdin write end and the two read ends. It closed the child's ends
    // above, so a read sees end of stream once the program exits.
    in_.Reset(in[1]);
    out_.Reset(out[0]);
    err_.Reset(err[0]);
    // After a failed spawn pid_ goes back to -1, so the destructor and Wait have no process to act
    // on.
    if (failed != 0) pid_ = -1;
    return failed == 0;
  }

  // Writes `line` and a newline to the program's standard input.
  bool Say(const std::string& line) {
    const std::string text = line + "\n";
    // Only a write that takes the whole text counts; a short write returns false.
    return ::write(in_.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Closing the write end gives the program end of input while it keeps running.
  void CloseInput() { in_.Reset(); }

  // Each stream keeps its own buffer across calls, so bytes read past one newline are kept for the
  // next line.
  std::string OutLine() { return ReadLine(out_.Get(), outBuffer_); }
  std::string ErrLine() { return ReadLine(err_.Get(), errBuffer_); }

  // The exit status, or -1 when the program did not exit normally.
  int Wait() {
    int status = 0;
    // After a successful wait pid_ is cleared, so the destructor does not kill a reaped process.
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Signal(int number) { ::kill(pid_, number); }

 private:
  // Returns the first buffered line without its newline and reads more only when none is complete.
  // Each wait is capped at 5 s, and a timeout, read error or end of stream returns an empty
  // string. A partial line is then left in the buffer.
  static std::string ReadLine(int fd, std::string& buffer) {
    for (;;) {
      const size_t end = buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return {};
      char chunk[256];
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) return {};
      buffer.append(chunk, static_cast<size_t>(got));
    }
  }

  pid_t pid_ = -1;
  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
  std::string outBuffer_;
  std::string errBuffer_;
};

TEST(KestroSimProgram, PrintsThePortFirstAndServesUntilTerminated) {
  // The process id in the link name keeps concurrent runs from sharing a link.
  const std::string link = ::testing::TempDir() + "kestro-sim-test-" + std::to_string(::getpid());
  SimProcess sim;
  // The identity 123 and the read block 0x60 given here show up in the version reply below. The
  // write block there is 64 because no option sets it.
  ASSERT_TRUE(sim.Spawn({"--link", link, "--identity=123", "--read-block", "0x60"}));
  const std::string path = sim.OutLine();
  // The first line on standard output is the pseudo-terminal path, and the link must point to it.
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  char target[256] = {};
  // readlink does not add a NUL; the zeroed buffer, one byte larger than the size passed, ends the
  // text.
  ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(path, target);

  SlavePort port;
  ASSERT_TRUE(port.Open(link));
  // Request 0x2E returns the version reply, and the program logs "request 2E" on standard error.
  const Received reply = port.Exchange({0x2E});
  ASSERT_EQ(reply.result, FrameDecoder::Result::kFrame);
  EXPECT_EQ(reply.payload, (Bytes{0x0E, 'A', '1', '2', '3', '1', '.', '0', '5', 0x60, 64}));
  EXPECT_EQ(sim.ErrLine(), "request 2E");

  // SIGTERM must end the program with status 0 and remove the link it made.
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

TEST(KestroSimProgram, BabbleStreamsBytesThatMakeNoFrame) {
  SimProcess sim;
  // With no --link given, the first output line is the only place the port path appears.
  ASSERT_TRUE(sim.Spawn({"--babble", "--quiet"}));
  SlavePort port;
  ASSERT_TRUE(port.Open(sim.OutLine()));
  // None of the 1000 bytes is a frame flag or escape byte, so a frame decoder never finds a frame
  // in the stream.
  const Bytes stream = port.ReceiveRaw(1000);
  EXPECT_EQ(stream.size(), 1000u);
  EXPECT_EQ(std::count(stream.begin(), stream.end(), kFrameFlag), 0);
  EXPECT_EQ(std::count(stream.begin(), stream.end(), kFrameEscape), 0);
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
}

std::string LinkTarget(const std::string& link) {
  char target[256] = {};
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  // An empty string means the link is missing or unreadable.
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// A scratch folder for the fixture's links, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/kestro-sim-fleet-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. path_ stays empty on failure, which the tests assert
    // against.
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    if (!path_.empty()) {
      // The folder is removed with everything the program left in it, and the shell command must
      // exit 0.
      const std::string remove = "rm -rf '" + path_ + "'";
      EXPECT_EQ(std::system(remove.c_str()), 0);
    }
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The identity in a module's version reply; empty without one.
std::string Identity(SlavePort& port) {
  // The reply must be exactly kVersionReplyLength bytes long. Its kVersionIdentityWidth identity
  // characters are copied out as they are.
  const Received reply = port.Exchange(kVersion);
  if (reply.result != FrameDecoder::Result::kFrame || reply.payload.size() != kVersionReplyLength) {
    return {};
  }
  return std::string(reply.payload.begin() + kVersionIdentityAt,
                     reply.payload.begin() + kVersionIdentityAt + kVersionIdentityWidth);
}

Bytes ReadEe(SlavePort& port) {
  // Reads 8 bytes from 0xF00000 and returns only the data after kReadDataAt. A failed or short
  // reply gives an empty result.
  const Received reply = port.Exchange(ReadRequest(0xF00000, 8));
  if (reply.result != FrameDecoder::Result::kFrame || reply.payload.size() < kReadDataAt + 8) {
    return {};
  }
  return Bytes(reply.payload.begin() + kReadDataAt, reply.payload.begin() + kReadDataAt + 8);
}

// A fixture of three modules, driven as a person or a script drives it on
// standard input: module 2 alone is a wrong one (identity 066).
TEST(KestroSimProgram, AFixtureOfModulesIsPluggedAndUnpluggedOnCommand) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.Path().empty());
  const std::string folder = scratch.Path() + "/ports";
  // The ports subfolder is not created by the test, so the program makes it under the scratch
  // folder.
  auto link = [&](unsigned k) { return folder + "/kq417t-" + std::to_string(k); };
  SimProcess sim;
  ASSERT_TRUE(sim.Spawn(
      {"--modules", "3", "--dir", folder, "--quiet", "--module-faults", "2:identity=066"}));
  // These arrays are indexed by module number 1 to 3; entry 0 is unused.
  std::string ports[4];
  SlavePort open[4];
  for (unsigned k = 1; k <= 3; ++k) {
    // The startup lines come in module order, each reading "kq417t-K" followed by its
    // pseudo-terminal path.
    const std::string line = sim.OutLine();
    const std::string head = "kq417t-" + std::to_string(k) + " ";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    ports[k] = line.substr(head.size());
    EXPECT_EQ(ports[k].rfind("/dev/pts/", 0), 0u) << line;
    EXPECT_EQ(LinkTarget(link(k)), ports[k]);
    ASSERT_TRUE(open[k].Open(link(k)));
    EXPECT_EQ(Identity(open[k]), k == 2 ? "066" : "067") << k;
  }
  // Writing a pattern into module 2's EE and reading it back gives the plug test below a
  // non-erased state to compare against.
  EXPECT_EQ(open[2].Exchange(WriteRequest(0xF00000, Pattern(8, 5))).payload, kAck);
  EXPECT_EQ(ReadEe(open[2]), Pattern(8, 5));

  // Unplugging removes the link and hangs up the pseudo-terminal, so the still-open port reports
  // POLLHUP.
  ASSERT_TRUE(sim.Say("unplug 2"));
  EXPECT_EQ(sim.OutLine(), "unplugged kq417t-2");
  EXPECT_EQ(LinkTarget(link(2)), "");
  pollfd p{open[2].Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);

  // Plugging opens a new pseudo-terminal and points the link at it. The EE comes back all 0xFF,
  // but the identity fault set for module 2 stays.
  ASSERT_TRUE(sim.Say("plug 2"));
  const std::string plugged = sim.OutLine();
  ASSERT_EQ(plugged.rfind("plugged kq417t-2 /dev/pts/", 0), 0u) << plugged;
  const std::string newPort = plugged.substr(std::string("plugged kq417t-2 ").size());
  EXPECT_NE(newPort, ports[2]);
  EXPECT_EQ(LinkTarget(link(2)), newPort);
  ASSERT_TRUE(open[2].Open(link(2)));
  EXPECT_EQ(ReadEe(open[2]), Bytes(8, 0xFF));  // a new unit, erased
  EXPECT_EQ(Identity(open[2]), "066");         // in the same socket

  // A module number out of range and an unknown command are both reported on standard error. The
  // program keeps serving the other modules.
  ASSERT_TRUE(sim.Say("unplug 7"));
  EXPECT_EQ(sim.ErrLine(), "kestro-sim: there is no module 7; they are 1 to 3");
  ASSERT_TRUE(sim.Say("eject 1"));
  EXPECT_EQ(sim.ErrLine(),
            "kestro-sim: unknown command 'eject' (unplug K, plug K, next K or quit)");
  EXPECT_EQ(Identity(open[1]), "067");  // the others served on throughout
  EXPECT_EQ(Identity(open[3]), "067");

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  // SIGTERM removes every module's link.
  for (unsigned k = 1; k <= 3; ++k)
    EXPECT_EQ(::access(link(k).c_str(), F_OK), -1) << k;
}

// The end of standard input leaves the modules served; quit ends the program
// as a signal does.
TEST(KestroSimProgram, AFixtureOutlivesItsInputAndEndsOnQuit) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.Path().empty());
  // Both runs use the same link path. Each run must remove it on exit, since the next run makes it
  // again.
  const std::string link = scratch.Path() + "/kq417t-1";
  for (const bool quit : {false, true}) {
    SimProcess sim;
    ASSERT_TRUE(sim.Spawn({"--modules=1", "--dir=" + scratch.Path(), "--quiet"}));
    ASSERT_EQ(sim.OutLine().rfind("kq417t-1 /dev/pts/", 0), 0u);
    SlavePort port;
    ASSERT_TRUE(port.Open(link));
    if (quit) {
      ASSERT_TRUE(sim.Say("quit"));
    } else {
      // After end of input the module still answers; only the SIGINT then ends the program, with
      // status 0.
      sim.CloseInput();
      EXPECT_EQ(Identity(port), "067");
      sim.Signal(SIGINT);
    }
    EXPECT_EQ(sim.Wait(), 0) << quit;
    EXPECT_EQ(::access(link.c_str(), F_OK), -1) << quit;
  }
}

// What a script or a person reads: the text on its stream, and the status.
TEST(KestroSimProgram, HelpVersionAndBadUsage) {
  // The minor number is zero-padded to two digits, so major 1 with minor 5 reads "1.05".
  const std::string version = std::to_string(kVersionMajor) + (kVersionMinor < 10 ? ".0" : ".") +
                              std::to_string(kVersionMinor);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // the first line on standard output
    const char* err;  // the first line on standard error; a usage hint follows
  };
  const std::string versionLine = "kestro-sim " + version;
  const Case cases[] = {
      {{"--help"}, 0, "Usage: kestro-sim [OPTION]...", ""},
      {{"-h"}, 0, "Usage: kestro-sim [OPTION]...", ""},
      {{"--version"}, 0, versionLine.c_str(), ""},
      {{"--bogus"}, 2, "", "kestro-sim: unknown option --bogus"},
      {{"--baud"}, 2, "", "kestro-sim: option --baud needs a value"},
      {{"--quiet=1"}, 2, "", "kestro-sim: option --quiet takes no value"},
      {{"--babble-after=x"}, 2, "", "kestro-sim: --babble-after: 'x' is not a number"},
      {{"stray"}, 2, "", "kestro-sim: unexpected argument 'stray'"},
  };
  for (const Case& c : cases) {
    SimProcess sim;
    ASSERT_TRUE(sim.Spawn(c.args));
    // A program that exits at once leaves its standard output ended, so OutLine gives an empty
    // string.
    const std::string out = sim.OutLine();  // empty once the program has ended
    EXPECT_EQ(out, c.out) << c.args[0];
    EXPECT_EQ(sim.ErrLine(), c.err) << c.args[0];
    // A usage error is followed by the hint line; after help or version, standard error stays
    // empty.
    EXPECT_EQ(sim.ErrLine(), c.status == 2 ? "Try 'kestro-sim --help'." : "") << c.args[0];
    // A usage error that still printed to standard output may be serving, so it is killed to keep
    // Wait from blocking.
    if (c.status == 2 && !out.empty()) sim.Signal(SIGKILL);
    EXPECT_EQ(sim.Wait(), c.status) << c.args[0];
  }
}

}  // namespace
}  // namespace kestro
