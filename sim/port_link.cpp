/*
 * Publishes and withdraws symbolic links to a port, and makes the folder they live in, reporting
 * each failure as text built from errno. PublishLink first tries a direct symlink. Only on EEXIST
 * does it fall back to a per-process temporary link renamed over the existing one. RemoveLink and
 * the non-link check both use lstat, so a link is judged as itself and not by what it points at.
 * MakeFolders walks the path prefix by prefix, then checks the result with stat.
 */
#include "sim/port_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestro {

namespace {

std::string Reason(const std::string& what) {
  // Must be called right after the failing call, before anything else can change errno.
  return what + ": " + std::strerror(errno);
}

// The hidden name the new link takes before it is renamed over `link`.
std::string TemporaryName(const std::string& link) {
  // Keeping the folder part makes the temporary link sit beside `link`, so the rename stays within
  // one folder. The process id keeps two simulators that replace the same link from using one
  // name. Example: "a/kq" gives "a/.kq.kestro-sim." plus the pid, and a bare "kq" gives
  // ".kq.kestro-sim." plus the pid.
  const size_t slash = link.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  return link.substr(0, nameAt) + "." + link.substr(nameAt) + ".kestro-sim." +
         std::to_string(::getpid());
}

}  // namespace

bool PublishLink(const std::string& link, const std::string& target, std::string& error) {
  if (::symlink(target.c_str(), link.c_str()) == 0) return true;
  if (errno != EEXIST) {
    error = Reason("cannot link " + link);
    return false;
  }
  struct stat info;
  // If lstat fails here, for instance because the entry went away meanwhile, the code still goes
  // on to the replacement path.
  if (::lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    error = link + " exists and is not a symbolic link";
    return false;
  }
  // A leftover temporary from an earlier run under the same pid would make symlink fail with
  // EEXIST, so it is unlinked first.
  const std::string temporary = TemporaryName(link);
  ::unlink(temporary.c_str());
  // rename replaces the old link in one step. If either call fails, the temporary is unlinked so
  // no hidden link stays behind.
  if (::symlink(target.c_str(), temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), link.c_str()) != 0) {
    error = Reason("cannot link " + link);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link) {
  struct stat info;
  // A failing lstat or any file type but a link leaves the path untouched, and unlink errors are
  // ignored.
  if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(link.c_str());
}

bool MakeFolders(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no folder given";
    return false;
  }
  // Each folder from the top down; one that is there already is fine.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      error = Reason("cannot make " + folder);
      return false;
    }
    if (end == std::string::npos) break;
  }
  struct stat info;
  // EEXIST also hides a plain file standing in the way, so only this final stat proves that `path`
  // is a folder.
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = path + " is not a folder";
    return false;
  }
  return true;
}

}  // namespace kestro
