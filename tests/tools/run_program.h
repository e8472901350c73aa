// Running a built program as a child process and collecting what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestro::testing {

struct ProgramRun {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

struct RunSettings {
  std::string directory;                                         // working directory; empty: ours
  std::vector<std::pair<std::string, std::string>> environment;  // variables to set
  long long fileSizeLimit = -1;  // bytes a file may grow to (RLIMIT_FSIZE); -1: no limit set
};

ProgramRun RunProgram(const std::vector<std::string>& argv, const RunSettings& settings = {});

}  // namespace kestro::testing
