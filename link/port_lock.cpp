#include "link/port_lock.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <cerrno>
#include <cstdlib>

namespace kestro {

namespace {

// Where lock files are kept, in the order they are looked for.
constexpr const char* kLockFolders[] = {"/var/lock",        "/run/lock",       "/etc/locks",
                                        "/var/spool/locks", "/var/spool/uucp", "/tmp"};

// The size of a lock file worth reading: a process id, a name, a host.
constexpr qint64 kLockFileReadLimit = 4096;
// /proc/locks lists every lock of the system; a busy one holds thousands.
constexpr qint64 kLockTableReadLimit = qint64{4} * 1024 * 1024;

QString LockName(const QString& portPath) {
  QString name = portPath.startsWith(QLatin1String("/dev/")) ? portPath.mid(5) : portPath;
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return QStringLiteral("LCK..") + name;
}

// Units of a station look holders up on their own threads at once.
QString UserName(uid_t uid) {
  passwd entry{};
  passwd* user = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &user) != 0 || user == nullptr) {
    return QString::number(uid);
  }
  return QString::fromLocal8Bit(user->pw_name);
}

bool ProcessRuns(long pid) {
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Names a running process: its program and its user, as far as /proc shows.
PortHolder DescribeProcess(long pid) {
  PortHolder holder;
  holder.pid = pid;
  const QByteArray dir = "/proc/" + QByteArray::number(static_cast<qlonglong>(pid));
  struct stat info {};
  if (stat(dir.constData(), &info) == 0) holder.user = UserName(info.st_uid);
  QFile comm(QString::fromLatin1(dir + "/comm"));
  if (comm.open(QIODevice::ReadOnly)) {
    holder.program = QString::fromLocal8Bit(comm.read(kLockFileReadLimit).trimmed());
  }
  return holder;
}

// A process with a lock on the file `info` describes, from /proc/locks: lines
// such as "1: FLOCK  ADVISORY  WRITE 1234 00:19:4 0 EOF" (major and minor in
// hex); a waiting lock's line ("1: -> FLOCK ...") is not a holder.
long LockingProcess(const struct stat& info) {
  QFile table(QStringLiteral("/proc/locks"));
  if (!table.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : table.read(kLockTableReadLimit).split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 6 || fields[1] == "->") continue;
    const QList<QByteArray> file = fields[5].split(':');
    if (file.size() != 3) continue;
    bool majorOk = false, minorOk = false, inodeOk = false, pidOk = false;
    const uint fileMajor = file[0].toUInt(&majorOk, 16);
    const uint fileMinor = file[1].toUInt(&minorOk, 16);
    const qulonglong inode = file[2].toULongLong(&inodeOk);
    const long pid = fields[4].toLong(&pidOk);
    if (!majorOk || !minorOk || !inodeOk || !pidOk || pid <= 0) continue;
    if (fileMajor == major(info.st_dev) && fileMinor == minor(info.st_dev) &&
        inode == static_cast<qulonglong>(info.st_ino)) {
      return pid;
    }
  }
  return 0;
}

// A process that has the file `info` describes open, from /proc/*/fd: only
// the processes this user may look into.
long OpeningProcess(const struct stat& info) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  long found = 0;
  while (found == 0) {
    const dirent* process = readdir(proc);
    if (!process) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const QByteArray fdDir = "/proc/" + QByteArray(process->d_name) + "/fd";
    DIR* fds = opendir(fdDir.constData());
    if (!fds) continue;
    while (const dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat open {};
      const QByteArray path = fdDir + '/' + fd->d_name;
      if (stat(path.constData(), &open) == 0 && open.st_dev == info.st_dev &&
          open.st_ino == info.st_ino) {
        found = pid;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

QString PortNames(const QString& node, const QString& given) {
  if (given.isEmpty() || given == node) return QStringLiteral("the port %1").arg(node);
  return QStringLiteral("the port %1 (reached as %2)").arg(node, given);
}

QString HolderText(const PortHolder& holder) {
  QString text = QStringLiteral("process %1").arg(holder.pid);
  if (!holder.program.isEmpty()) text += QStringLiteral(" (%1)").arg(holder.program);
  if (!holder.user.isEmpty()) text += QStringLiteral(", user %1").arg(holder.user);
  return text;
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
    lock.owner = UserName(info.st_uid);
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
      // The process id comes first: alone on its line (Qt's lock files) or
      // padded and followed by the program and user (older serial tools).
      const QList<QByteArray> words =
          f.read(kLockFileReadLimit).split('\n').value(0).simplified().split(' ');
      bool ok = false;
      const long pid = words.value(0).toLong(&ok);
      if (ok && pid > 0) {
        lock.pid = pid;
        lock.processRuns = ProcessRuns(pid);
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

PortHolder FindPortHolder(const QString& node) {
  struct stat info {};
  if (stat(QFile::encodeName(node).constData(), &info) != 0) return PortHolder{};
  long pid = LockingProcess(info);
  if (pid == 0) pid = OpeningProcess(info);
  return pid > 0 ? DescribeProcess(pid) : PortHolder{};
}

QString DescribePortInUse(const QString& node, const QString& given, const QString& systemText) {
  const QString port = PortNames(node, given);
  struct stat info {};
  const bool exists = stat(QFile::encodeName(node).constData(), &info) == 0;
  const PortLock lock = FindPortLock(node);
  // A lock on the device is surest; then a lock file naming a live process;
  // then any process with the device open (on a pseudo-terminal that may be
  // the program serving it).
  long pid = exists ? LockingProcess(info) : 0;
  if (pid == 0 && lock.found && lock.processRuns) pid = lock.pid;
  if (pid == 0 && exists) pid = OpeningProcess(info);
  if (pid > 0) {
    PortHolder holder = DescribeProcess(pid);
    if (holder.user.isEmpty() && lock.pid == pid) holder.user = lock.owner;
    QString text = QStringLiteral("%1 is in use by %2").arg(port, HolderText(holder));
    if (lock.found && lock.pid == pid)
      text += QStringLiteral("; it is locked by %1").arg(lock.file);
    return text;
  }
  if (lock.found) {
    // A lock left behind: nothing holds the port but the file.
    QString sentence = DescribePortLock(lock);
    sentence.replace(0, QStringLiteral("the port").size(), port);
    return sentence;
  }
  return QStringLiteral("%1 is in use by another program (%2)").arg(port, systemText);
}

}  // namespace kestro
