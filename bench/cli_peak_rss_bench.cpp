// peak_rss_mb: the peak resident memory of `kestro-cli transfer` on the
// largest image (packed by kestro-pack from generated hex text), run as a
// child process against an in-process simulated module's pseudo-terminal.
// In MiB (2^20 bytes), from the child's own rusage.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_image.h"
#include "bench/support/figures.h"
#include "sim/module_simulator.h"

// Through this, posix_spawn hands the bench's own environment to every child.
extern char** environ;

namespace kestro::bench {
namespace {

constexpr int kDefaultRuns = 3;
// ru_maxrss comes in KiB on Linux, so dividing by 1024 gives MiB: 51200 KiB reads as 50.
constexpr double kKibPerMib = 1024;

// A scratch folder that is removed, with the files named in it, when it goes.
class ScratchDir {
 public:
  // mkdtemp fills in the Xs in place. On failure the path stays empty and Ok is false, so Run
  // stops before writing anything.
  ScratchDir() {
    char pattern[] = "/tmp/kestro-bench-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~ScratchDir() {
    // The named files go first because rmdir removes only an empty folder. A name that was never
    // created just fails to unlink.
    for (const std::string& file : files_)
      ::unlink(file.c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool Ok() const { return !path_.empty(); }
  // The path of `name` inside, to be removed with the folder.
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

struct ChildResult {
  int exitStatus = -1;
  long maxRssKib = 0;
};

// Runs `args` with standard output and error into `logPath`; waits for it.
bool RunChild(const std::vector<std::string>& args, const std::string& logPath,
              ChildResult& result) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The log is opened, truncated, as the child's standard output and then copied onto standard
  // error. Each child's two streams thus land in one file that holds only that child's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  // argv[0] is used as a path and is not searched for in PATH. The pointers in argv stay valid
  // while `args` lives, which covers the whole spawn.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  // wait4 reports the peak memory of this one child, not of the bench or of earlier children.
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  // A child ended by a signal gets -1, which every caller takes as failure.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.maxRssKib = usage.ru_maxrss;
  return true;
}

// Blank lines are skipped so that a trailing newline does not hide the child's last message.
std::string LastLine(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

int Run(int argc, char** argv) {
  const int runs = RunsFromArgs(argc, argv, kDefaultRuns);
  ScratchDir scratch;
  if (!scratch.Ok()) {
    std::fprintf(stderr, "no scratch folder\n");
    return 1;
  }
  const std::string hexPath = scratch.File("image.hex");
  const std::string flxPath = scratch.File("image.flx");
  const std::string logPath = scratch.File("child.log");
  {
    std::ofstream hex(hexPath, std::ios::binary);
    hex << BenchImageHexText();
  }
  ChildResult pack;
  if (!RunChild({KESTRO_PACK_PATH, "--product", std::to_string(kBenchProductCode), "--o", "0102",
                 "--s", "0010", "--l", "2000", hexPath, flxPath},
                logPath, pack) ||
      pack.exitStatus != 0) {
    std::fprintf(stderr, "kestro-pack failed: %s\n", LastLine(logPath).c_str());
    return 1;
  }

  // The simulator starts only once packing has succeeded, and it serves every transfer run through
  // its pseudo-terminal.
  ModuleSimulator sim;
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.LastError().c_str());
    return 1;
  }
  std::vector<double> transferMib, loadMib;
  for (int run = 0; run < runs; ++run) {
    ChildResult transfer;
    if (!RunChild(
            {KESTRO_CLI_PATH, "transfer", flxPath, "--port", sim.PortPath(), "--baud", "115200"},
            logPath, transfer) ||
        transfer.exitStatus != 0) {
      std::fprintf(stderr, "kestro-cli transfer failed: %s\n", LastLine(logPath).c_str());
      return 1;
    }
    transferMib.push_back(static_cast<double>(transfer.maxRssKib) / kKibPerMib);

    ChildResult load;
    // The load run gets no port, so its peak shows the memory use without the link. Only its
    // median is printed, and only as a detail.
    if (!RunChild({KESTRO_CLI_PATH, "load", flxPath}, logPath, load) || load.exitStatus != 0) {
      std::fprintf(stderr, "kestro-cli load failed: %s\n", LastLine(logPath).c_str());
      return 1;
    }
    loadMib.push_back(static_cast<double>(load.maxRssKib) / kKibPerMib);
  }
  PrintDetail("kestro-cli transfer peak RSS per run, MiB: " + JoinValues(transferMib, 2));
  PrintDetail("kestro-cli load (no port, no event loop) peak RSS, MiB: " +
              JoinValues({Median(loadMib)}, 2));
  // The figure is the median of the per-run transfer peaks: runs of 40.1, 40.3 and 41.0 MiB give
  // 40.3.
  PrintFigure("peak_rss_mb", Median(transferMib), 2);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  return kestro::bench::Run(argc, argv);
}
