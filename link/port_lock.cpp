#include "link/port_lock.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <QFile>
#include <cerrno>

namespace kestro {

namespace {

// Where lock files are kept, in the order they are looked for.
constexpr const char* kLockFolders[] = {"/var/lock",        "/run/lock",       "/etc/locks",
                                        "/var/spool/locks", "/var/spool/uucp", "/tmp"};

// The size of a lock file worth reading: a process id, a name, a host.
constexpr qint64 kLockFileReadLimit = 4096;

QString LockName(const QString& portPath) {
  QString name = portPath.startsWith(QLatin1String("/dev/")) ? portPath.mid(5) : portPath;
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return QStringLiteral("LCK..") + name;
}

}  // namespace

PortLock FindPortLock(const QString& portPath) {
  PortLock lock;
  const QString name = LockName(portPath);
  for (const char* folder : kLockFolders) {
    const QString file = QString::fromLatin1(folder) + QLatin1Char('/') + name;
    struct stat info {};
    if (lstat(QFile::encodeName(file).constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    lock.found = true;
    lock.file = file;
    const passwd* user = getpwuid(info.st_uid);
    lock.owner = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(info.st_uid);
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray first = f.read(kLockFileReadLimit).split('\n').value(0).trimmed();
      bool ok = false;
      const long pid = first.toLong(&ok);
      if (ok && pid > 0) {
        lock.pid = pid;
        lock.processRuns = kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
      }
    }
    break;
  }
  return lock;
}

QString DescribePortLock(const PortLock& lock) {
  if (!lock.found) return QString();
  QString holder = QStringLiteral("user %1").arg(lock.owner);
  if (lock.pid > 0) {
    holder += QStringLiteral(", process %1").arg(lock.pid);
    if (!lock.processRuns) holder += QStringLiteral(", which no longer runs");
  }
  const QString action = lock.processRuns
                             ? QStringLiteral("close the program that uses the port")
                             : QStringLiteral("remove that file (as %1 or root)").arg(lock.owner);
  return QStringLiteral("the port is locked by %1 (%2); %3").arg(lock.file, holder, action);
}

}  // namespace kestro
