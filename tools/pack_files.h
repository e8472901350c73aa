// The files of kestro-pack: the hex text it reads and the firmware file it
// writes, handled so that no failure costs the user a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestro {

// Which file a path leads to, whatever name or link it was reached through.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// Reads the regular file at `path` into `text`, refusing one longer than
// `maxSize` before reading any of it; `identity` is the file that was read. On
// failure `error` says why.
bool ReadInputFile(const std::string& path, uint64_t maxSize, std::string& text,
                   FileIdentity& identity, std::string& error);

// Replaces the file at `path` with `bytes`. They go to a temporary file in the
// same folder, which is flushed to the device and then renamed over `path`, so
// that `path` always holds either its old content or all of the new one. A
// symbolic link is followed and stays in place. A new file gets the mode of a
// newly created file, an existing one keeps its mode. Refused, with nothing
// written: `path` leads to the file `input`, or to an existing file that is not
// a regular file (a device, a pipe, a folder). On failure `error` says why, the
// old file is as it was and the temporary file is gone.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes,
                 const FileIdentity& input, std::string& error);

}  // namespace kestro
