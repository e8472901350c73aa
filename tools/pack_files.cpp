#include "tools/pack_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/unique_fd.h"

namespace kestro {

namespace {

constexpr char kTempName[] = ".kestro-pack.XXXXXX";
constexpr mode_t kNewFileMode = 0666;  // before the umask, as for any new file
constexpr mode_t kPermissionBits = 0777;

std::string Reason(int error) {
  return std::strerror(error);
}

// The temporary file of the write under way, removed if a signal ends the
// program before it is renamed. Empty when there is none.
char g_tempPath[PATH_MAX + sizeof(kTempName)];

void RemoveTempAndDie(int signal) {
  if (g_tempPath[0] != '\0') unlink(g_tempPath);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// While it lives: a signal that would end the program removes the temporary
// file first, and a write past the file size limit fails with EFBIG instead
// of killing the program.
class TempFileSignals {
 public:
  TempFileSignals() {
    struct sigaction action = {};
    action.sa_handler = RemoveTempAndDie;
    sigfillset(&action.sa_mask);
    for (size_t i = 0; i < kCount; ++i)
      sigaction(kEnding[i], &action, &saved_[i]);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &savedFileSize_);
  }
  ~TempFileSignals() {
    for (size_t i = 0; i < kCount; ++i)
      sigaction(kEnding[i], &saved_[i], nullptr);
    sigaction(SIGXFSZ, &savedFileSize_, nullptr);
    g_tempPath[0] = '\0';
  }
  TempFileSignals(const TempFileSignals&) = delete;
  TempFileSignals& operator=(const TempFileSignals&) = delete;

 private:
  static constexpr int kEnding[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
  static constexpr size_t kCount = sizeof(kEnding) / sizeof(kEnding[0]);
  struct sigaction saved_[kCount];
  struct sigaction savedFileSize_;
};

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return kNewFileMode & ~mask;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// So that the rename itself outlasts a power cut; a failure here leaves the
// new file in place and is not reported.
void FlushFolder(const std::string& folder) {
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) fsync(dir.Get());
}

}  // namespace

bool ReadInputFile(const std::string& path, uint64_t maxSize, std::string& text,
                   FileIdentity& identity, std::string& error) {
  const std::string what = "cannot read " + path + ": ";
  // Not blocking: a pipe or a terminal given by mistake is refused, not waited on.
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) {
    error = what + Reason(errno);
    return false;
  }
  struct stat st;
  if (fstat(file.Get(), &st) != 0) {
    error = what + Reason(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = what + (S_ISDIR(st.st_mode) ? "it is a directory" : "not a regular file");
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > maxSize) {
    error = what + std::to_string(size) + " bytes, more than a firmware file may hold (" +
            std::to_string(maxSize) + ")";
    return false;
  }
  identity.device = st.st_dev;
  identity.inode = st.st_ino;

  // Exactly the size measured: a file that changes meanwhile is refused.
  text.assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(file.Get(), &text[done], text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = what + Reason(errno);
      return false;
    }
    if (n == 0) {
      error = what + "it became shorter while being read";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes,
                 const FileIdentity& input, std::string& error) {
  std::string target = path;
  const std::string what = "cannot write " + path + ": ";

  mode_t mode = NewFileMode();
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      // The link stays; the file it leads to is replaced.
      char resolved[PATH_MAX];
      if (realpath(path.c_str(), resolved) == nullptr) {
        error = what + "symbolic link that leads to no file (" + Reason(errno) + ")";
        return false;
      }
      target = resolved;
      if (stat(target.c_str(), &st) != 0) {
        error = what + Reason(errno);
        return false;
      }
    }
    if (st.st_dev == input.device && st.st_ino == input.inode) {
      error = what + "it is the input file";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe cannot be replaced without removing it, and the
      // bytes of a firmware file have no business in one.
      error = what + (S_ISDIR(st.st_mode) ? "it is a directory" : "not a regular file");
      return false;
    }
    mode = st.st_mode & kPermissionBits;
  } else if (errno != ENOENT) {
    error = what + Reason(errno);
    return false;
  }

  const std::string folder = FolderOf(target);
  const std::string temp = folder + "/" + kTempName;
  if (temp.size() >= sizeof(g_tempPath)) {
    error = what + Reason(ENAMETOOLONG);
    return false;
  }
  TempFileSignals signals;
  // No signal is taken while the name is being chosen: it could name someone
  // else's file.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  std::memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
  UniqueFd file(mkostemp(g_tempPath, O_CLOEXEC));
  const int openError = errno;
  if (file.Get() < 0) g_tempPath[0] = '\0';
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (file.Get() < 0) {
    error = what + Reason(openError);
    return false;
  }

  const bool ok = fchmod(file.Get(), mode) == 0 &&
                  WriteAll(file.Get(), bytes.data(), bytes.size()) && fsync(file.Get()) == 0 &&
                  file.Close() && rename(g_tempPath, target.c_str()) == 0;
  if (!ok) {
    error = what + Reason(errno);
    unlink(g_tempPath);
    return false;
  }
  g_tempPath[0] = '\0';
  FlushFolder(folder);
  return true;
}

}  // namespace kestro
