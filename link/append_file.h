// Opening a file that a program appends records to (the results log, the
// trace): only a regular file, or a new one, is taken. A FIFO, a device (the
// module's own port among them), a socket or a folder is refused before
// anything could block on it.
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace kestro {

// Opens `path` (bytes, as the system names files) for appending, creating it
// with mode 0644 when missing. The open itself never waits: a FIFO without a
// reader cannot hold it up. An invalid descriptor, with `error` saying why in
// a few words ("is a FIFO (named pipe), not a regular file", or the system's
// reason), when the file is refused.
UniqueFd OpenAppendFile(const std::string& path, std::string& error);

}  // namespace kestro
