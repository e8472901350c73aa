/*
 * Appends JSON lines to a shared log file opened through OpenAppendFile. Open must succeed first,
 * or Append refuses. Append serializes one object compactly, takes an exclusive flock for the
 * whole write, issues a single write call, and fsyncs before reporting success. On a short write
 * the file is cut back to the size seen under the lock, so the next line starts clean.
 */
#include "station/results_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>

#include "link/append_file.h"

namespace kestro {

namespace {

QString SystemError(const char* what, const QString& path) {
  return QStringLiteral("%1 %2: %3")
      .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Holds an exclusive lock on the file for its life, so that the lines of
// several stations never interleave.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    // Retries only when a signal interrupts the wait; any other failure leaves locked_ false, so
    // the destructor does not unlock.
    while ((locked_ = flock(fd_, LOCK_EX) == 0) == false && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (locked_) flock(fd_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
  bool locked_ = false;
};

}  // namespace

bool ResultsLog::Open(const QString& path, QString& error) {
  std::string reason;
  UniqueFd fd = OpenAppendFile(QFile::encodeName(path).toStdString(), reason);
  if (!fd.IsValid()) {
    error = QStringLiteral("cannot open the log %1: %2")
                .arg(path, QString::fromLocal8Bit(reason.c_str()));
    return false;
  }
  fd_ = std::move(fd);
  path_ = path;
  return true;
}

bool ResultsLog::Append(const QJsonObject& line, QString& error) {
  if (!fd_.IsValid()) {
    error = QStringLiteral("the log is not open");
    return false;
  }
  const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
  const int fd = fd_.Get();
  FileLock lock(fd);
  struct stat st {};
  // The size is taken under the lock, so it marks where this line begins; if fstat fails, a short
  // write is not cut back.
  const bool sized = fstat(fd, &st) == 0;
  ssize_t written = 0;
  do {
    written = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(text.size())) {
    error = written < 0 ? SystemError("cannot write to the log", path_)
                        : QStringLiteral("the log %1 took only part of a line").arg(path_);
    // A line cut short would spoil the next one: take it back.
    if (written > 0 && sized && ftruncate(fd, st.st_size) != 0) {
      error += QStringLiteral("; the cut line stays in the log");
    }
    return false;
  }
  if (fsync(fd) != 0) {
    error = SystemError("cannot flush the log", path_);
    return false;
  }
  return true;
}

}  // namespace kestro
