#include "link/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kestro {

namespace {

// Why a file that is not regular is refused, in a few words.
std::string NotRegular(mode_t mode) {
  const char* kind = S_ISFIFO(mode)   ? "a FIFO (named pipe)"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISDIR(mode)  ? "a folder"
                     : S_ISSOCK(mode) ? "a socket"
                                      : nullptr;
  return kind ? std::string("is ") + kind + ", not a regular file" : "not a regular file";
}

}  // namespace

UniqueFd OpenAppendFile(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = NotRegular(st.st_mode);
    return UniqueFd();
  }
  // O_NONBLOCK: a file swapped for a FIFO between the look and the open still
  // cannot hold the open up; the look after the open refuses it.
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
  if (!fd.IsValid()) {
    error = std::strerror(errno);
    return UniqueFd();
  }
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = NotRegular(st.st_mode);
    return UniqueFd();
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    return UniqueFd();
  }
  return fd;
}

}  // namespace kestro
