/*
 * RunProgram forks a child whose standard output and error go to two anonymous memory files,
 * applies RunSettings there, and runs the program; the parent waits and reads both files back. A
 * setup failure before the fork returns exitCode -1 and empty texts.
 */
#include "tests/tools/run_program.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/unique_fd.h"

namespace kestro::testing {

namespace {

std::string ReadAll(int fd) {
  std::string text;
  // The child's writes moved the shared file offset to the end, so reading starts again at 0.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const RunSettings& settings) {
  ProgramRun run;
  UniqueFd out(memfd_create("stdout", MFD_CLOEXEC));
  UniqueFd err(memfd_create("stderr", MFD_CLOEXEC));
  if (out.Get() < 0 || err.Get() < 0 || argv.empty()) return run;

  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    // The dup2 copies do not carry MFD_CLOEXEC, so the program keeps them as its output while the
    // originals close at exec.
    dup2(out.Get(), STDOUT_FILENO);
    dup2(err.Get(), STDERR_FILENO);
    // 126 sets a failed chdir or setrlimit apart from a failed execv (127); _exit skips the exit
    // handlers copied from the parent.
    if (!settings.directory.empty() && chdir(settings.directory.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : settings.environment)
      setenv(name.c_str(), value.c_str(), 1);
    if (settings.fileSizeLimit >= 0) {
      // A write past the limit then fails with EFBIG instead of killing the program.
      signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = static_cast<rlim_t>(settings.fileSizeLimit);
      const struct rlimit fileSize = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(126);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = ReadAll(out.Get());
  run.err = ReadAll(err.Get());
  return run;
}

}  // namespace kestro::testing
