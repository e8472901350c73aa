// A real file that announces more bytes than can be read from it: sysfs
// attributes report a size of one page and hold a few dozen bytes. A link named
// *.flx to one of them is a firmware file whose body reads short.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

namespace kestro::testing {

// The path of such a file, or "" when the system has none.
inline std::string FindShortReadFile() {
  const char* candidates[] = {
      "/sys/devices/system/cpu/modalias",
      "/sys/devices/system/cpu/vulnerabilities/spectre_v1",
      "/sys/devices/system/cpu/vulnerabilities/spectre_v2",
      "/sys/kernel/mm/transparent_hugepage/defrag",
      "/sys/devices/system/node/node0/meminfo",
  };
  for (const char* path : candidates) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // More than a key header, less than announced.
    if (content.size() > 24 && static_cast<off_t>(content.size()) < st.st_size) return path;
  }
  return {};
}

}  // namespace kestro::testing
