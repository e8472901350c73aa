#include "station/port_watch.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/terminal_text.h"

namespace kestro {

namespace {

// The node of `path` itself (not what it links to): a link or device node
// made anew, for a module plugged in anew, differs in its inode or its
// change time even where it points where the old one did.
QString Stamp(const struct stat& st) {
  return QStringLiteral("%1.%2.%3")
      .arg(st.st_ino)
      .arg(static_cast<qint64>(st.st_ctim.tv_sec))
      .arg(static_cast<qint64>(st.st_ctim.tv_nsec));
}

QString NodeStamp(const QString& path) {
  struct stat st {};
  if (lstat(QFile::encodeName(path).constData(), &st) != 0) return QString();
  return Stamp(st);
}

bool Trusted(uid_t owner) {
  return owner == 0 || owner == geteuid();
}

// "nobody (uid 65534)", or "uid 65534" for a user the system does not name.
QString Owner(uid_t uid) {
  const passwd* user = getpwuid(uid);
  if (user == nullptr || user->pw_name == nullptr) return QStringLiteral("uid %1").arg(uid);
  return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(user->pw_name)).arg(uid);
}

// Whether the group `gid` is this user's own: named after the user, with no
// other member, and no other user's primary group. Anything else (or a
// group the system cannot name) is taken as shared.
bool OwnGroup(gid_t gid) {
  const uid_t me = geteuid();
  const passwd* user = getpwuid(me);
  if (user == nullptr || user->pw_name == nullptr) return false;
  const QByteArray name = user->pw_name;
  const group* g = getgrgid(gid);
  if (g == nullptr || g->gr_name == nullptr || name != g->gr_name) return false;
  for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  bool alone = true;
  setpwent();
  while (const passwd* other = getpwent()) {
    if (other->pw_gid == gid && other->pw_uid != me) {
      alone = false;
      break;
    }
  }
  endpwent();
  return alone;
}

QString ModeText(mode_t mode) {
  return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// A file name as the station shows it where it takes text: bytes that are
// not UTF-8 written as \xNN, so that two such names stay apart.
QString Label(const QByteArray& name) {
  if (QByteArrayView(name).isValidUtf8()) return QString::fromUtf8(name);
  QString label;
  for (qsizetype i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const qsizetype n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const QByteArray sequence = name.mid(i, n);
    if (i + n <= name.size() && sequence.isValidUtf8()) {
      label += QString::fromUtf8(sequence);
      i += n;
    } else {
      label += QStringLiteral("\\x") +
               QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
      ++i;
    }
  }
  return label;
}

// A path the serial port can be opened by: the port's own text round-trips
// to the same bytes only when they are UTF-8; for a name that is not, the
// device node it leads to. Nothing when neither can be named.
std::optional<QString> OpenablePath(const QByteArray& file) {
  const QString path = QFile::decodeName(file);
  if (QFile::encodeName(path) == file) return path;
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(file.constData(), nullptr),
                                                         &std::free);
  if (!real) return std::nullopt;
  const QByteArray node(real.get());
  const QString nodePath = QFile::decodeName(node);
  if (QFile::encodeName(nodePath) != node) return std::nullopt;
  return nodePath;
}

struct Entry {
  enum class Result { kGone, kSkipped, kRefused, kPort };
  Result result = Result::kGone;
  PresentPort port;
  bool device = false;  // leads to a character device, `rdev`
  dev_t rdev = 0;
  QByteArray node;  // the entry's own node, for saying a refusal once
  PortsNotice refusal;
};

Entry Refused(QByteArray name, const struct stat& st, uid_t owner, QString reason) {
  Entry entry;
  entry.result = Entry::Result::kRefused;
  entry.node = name + '|' + Stamp(st).toLatin1();
  entry.refusal.kind = PortsNotice::Kind::kEntryRefused;
  entry.refusal.entry = std::move(name);
  entry.refusal.owner = Owner(owner);
  entry.refusal.reason = std::move(reason);
  return entry;
}

// The socket `name` at `file` as it stands: gone when it is gone, a dangling
// link (its module is gone), or when it changed while it was being looked at
// (the folder's notification then comes again). Its key is made from one look
// at the link, so that a socket is never taken for two units. Only an entry
// of this user or root, leading to a device of this user or root, is taken.
Entry ReadEntry(const QByteArray& name, const QByteArray& file) {
  Entry entry;
  struct stat before {};
  if (lstat(file.constData(), &before) != 0) return entry;
  if (S_ISDIR(before.st_mode)) {
    entry.result = Entry::Result::kSkipped;
    return entry;
  }
  if (!Trusted(before.st_uid)) {
    return Refused(
        name, before, before.st_uid,
        QStringLiteral("it belongs to %1, not to this user or root").arg(Owner(before.st_uid)));
  }
  QString target = QFile::decodeName(file);
  struct stat port = before;
  if (S_ISLNK(before.st_mode)) {
    char link[PATH_MAX];
    const ssize_t n = readlink(file.constData(), link, sizeof link - 1);
    if (n <= 0) return entry;
    link[n] = '\0';
    target = QFile::decodeName(link);
    if (stat(file.constData(), &port) != 0) return entry;
    if (S_ISDIR(port.st_mode)) {
      entry.result = Entry::Result::kSkipped;
      return entry;
    }
    if (!Trusted(port.st_uid)) {
      const std::unique_ptr<char, decltype(&std::free)> real(realpath(file.constData(), nullptr),
                                                             &std::free);
      return Refused(name, before, port.st_uid,
                     QStringLiteral("the device it leads to, %1, belongs to %2, not to this "
                                    "user or root")
                         .arg(real ? QFile::decodeName(real.get()) : target, Owner(port.st_uid)));
    }
  }
  struct stat after {};
  if (lstat(file.constData(), &after) != 0 || after.st_ino != before.st_ino ||
      after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
    return entry;
  }
  const std::optional<QString> path = OpenablePath(file);
  if (!path) {
    return Refused(name, before, before.st_uid,
                   QStringLiteral("neither its name nor its device's is UTF-8, which the serial "
                                  "port needs"));
  }
  entry.result = Entry::Result::kPort;
  entry.port.label = Label(name);
  entry.port.key = entry.port.label + QLatin1Char('|') + target + QLatin1Char('|') + Stamp(before);
  entry.port.name = name;
  entry.port.path = *path;
  entry.device = S_ISCHR(port.st_mode);
  entry.rdev = port.st_rdev;
  return entry;
}

// The names in the folder `dir`, as bytes; hidden ones left out.
std::vector<QByteArray> ListFolder(const QByteArray& dir) {
  std::vector<QByteArray> names;
  DIR* folder = opendir(dir.constData());
  if (folder == nullptr) return names;
  while (const dirent* item = readdir(folder)) {
    if (item->d_name[0] == '.') continue;
    names.emplace_back(item->d_name);
  }
  closedir(folder);
  return names;
}

// kq417t-2 before kq417t-10: runs of digits compare as numbers.
bool NaturalLess(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype ei = i;
      qsizetype ej = j;
      while (ei < a.size() && a[ei].isDigit())
        ++ei;
      while (ej < b.size() && b[ej].isDigit())
        ++ej;
      const QString na = a.mid(i, ei - i);
      const QString nb = b.mid(j, ej - j);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// The folder nearest to `path` (itself excluded) that exists.
QString ExistingAncestor(const QString& path) {
  QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (folder != QLatin1String("/")) {
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
    struct stat st {};
    if (stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode)) break;
  }
  return folder;
}

}  // namespace

PortWatch::PortWatch(QString dir, NoticeCallback onNotice)
    : dir_(std::move(dir)), dirBytes_(QFile::encodeName(dir_)), onNotice_(std::move(onNotice)) {
  QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged,
                   [this](const QString& path) { Refresh(path == dir_); });
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (dir_.isEmpty()) {
      CheckUsb();
    } else {
      Refresh(false);
    }
  });
}

PortWatch::Folder PortWatch::Look(const Folder& before) const {
  Folder folder;
  struct stat st {};
  const int error = stat(dirBytes_.constData(), &st) != 0 ? errno
                    : !S_ISDIR(st.st_mode)                ? ENOTDIR
                                                          : 0;
  if (error != 0) {
    folder.state = FolderState::kMissing;
    folder.notice.kind = PortsNotice::Kind::kFolderMissing;
    folder.notice.reason = error == ENOENT    ? QStringLiteral("it does not exist")
                           : error == ENOTDIR ? QStringLiteral("it is not a folder")
                                              : QString::fromLocal8Bit(std::strerror(error));
    return folder;
  }
  folder.dev = st.st_dev;
  folder.ino = st.st_ino;
  folder.mtime = st.st_mtim;
  folder.mode = st.st_mode;
  folder.uid = st.st_uid;
  folder.gid = st.st_gid;
  // Judged as before while its owner and mode are: the system's users and
  // groups are not read again twice a second.
  const bool same =
      (before.state == FolderState::kUsable || before.state == FolderState::kRefused) &&
      before.dev == folder.dev && before.ino == folder.ino && before.mode == folder.mode &&
      before.uid == folder.uid && before.gid == folder.gid;
  if (same) {
    folder.state = before.state;
    folder.notice = before.notice;
    return folder;
  }
  folder.state = FolderState::kUsable;
  const bool othersWrite =
      (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !OwnGroup(st.st_gid));
  if (Trusted(st.st_uid) && (!othersWrite || (st.st_mode & S_ISVTX) != 0)) return folder;
  folder.state = FolderState::kRefused;
  folder.notice.kind = PortsNotice::Kind::kFolderRefused;
  folder.notice.owner = Owner(st.st_uid);
  folder.notice.reason =
      !Trusted(st.st_uid)
          ? QStringLiteral("it belongs to %1, not to this user or root").arg(folder.notice.owner)
          : QStringLiteral("other users may write to it (mode %1) and it is not sticky")
                .arg(ModeText(st.st_mode));
  return folder;
}

std::optional<PortsNotice> PortWatch::LookAtFolder() {
  if (dir_.isEmpty()) return std::nullopt;
  folder_ = Look(Folder{});
  if (folder_.state == FolderState::kUsable) return std::nullopt;
  return folder_.notice;
}

std::vector<PresentPort> PortWatch::Scan() {
  std::vector<PresentPort> present;
  if (dir_.isEmpty()) {
    const std::vector<SerialPortEntry> listed = ListSerialPorts();
    for (const SerialPortEntry& port : listed) {
      if (!port.isModule) continue;
      // A new module in the same socket gets a device node of the same name;
      // its serial number and the node's own stamp tell them apart.
      present.push_back({port.path + QLatin1Char('|') + port.serialNumber + QLatin1Char('|') +
                             NodeStamp(port.path),
                         port.path, QByteArray(), port.path, port});
    }
    std::sort(present.begin(), present.end(), [](const PresentPort& a, const PresentPort& b) {
      return NaturalLess(a.label, b.label);
    });
    return present;
  }

  if (folder_.state == FolderState::kUnknown) folder_ = Look(folder_);
  if (folder_.state != FolderState::kUsable) return present;
  const std::vector<SerialPortEntry> listed = ListSerialPorts();
  std::vector<Entry> entries;
  std::set<QByteArray> refused;
  for (const QByteArray& name : ListFolder(dirBytes_)) {
    Entry entry = ReadEntry(name, dirBytes_ + '/' + name);
    if (entry.result == Entry::Result::kRefused) {
      // Said once while it stays; never opened.
      if (refused_.count(entry.node) == 0) Notify(entry.refusal);
      refused.insert(entry.node);
    } else if (entry.result == Entry::Result::kPort) {
      entry.port.entry = FindPortEntry(listed, entry.port.path);
      entries.push_back(std::move(entry));
    }
  }
  refused_ = std::move(refused);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return NaturalLess(a.port.label, b.port.label); });
  // One unit per device: of several entries leading to it, the one taken
  // before while it stays, else the first.
  std::map<dev_t, QByteArray> chosen;
  for (const Entry& entry : entries) {
    if (!entry.device) continue;
    const auto before = chosen_.find(entry.rdev);
    if (before != chosen_.end() && before->second == entry.port.name) {
      chosen[entry.rdev] = entry.port.name;
    } else if (chosen.count(entry.rdev) == 0) {
      chosen.emplace(entry.rdev, entry.port.name);
    }
  }
  for (Entry& entry : entries) {
    if (entry.device && chosen[entry.rdev] != entry.port.name) continue;
    present.push_back(std::move(entry.port));
  }
  chosen_ = std::move(chosen);
  return present;
}

void PortWatch::Watch(PortsCallback onChange) {
  onChange_ = std::move(onChange);
  if (dir_.isEmpty()) {
    usbStamp_ = SerialDevicesStamp();
    timer_.start(kUsbCheckPeriodMs);
  } else {
    if (folder_.state == FolderState::kUnknown) folder_ = Look(folder_);
    Follow();
    timer_.start(kFolderCheckPeriodMs);
  }
}

void PortWatch::StopWatching() {
  timer_.stop();
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  onChange_ = nullptr;
}

void PortWatch::Refresh(bool rescan) {
  if (!onChange_) return;
  const Folder before = folder_;
  folder_ = Look(before);
  const bool existed =
      before.state == FolderState::kUsable || before.state == FolderState::kRefused;
  const bool exists =
      folder_.state == FolderState::kUsable || folder_.state == FolderState::kRefused;
  const bool moved =
      existed != exists || (exists && (folder_.dev != before.dev || folder_.ino != before.ino));
  if (folder_.state != before.state) {
    if (folder_.state == FolderState::kUsable) {
      PortsNotice back;
      back.kind = PortsNotice::Kind::kFolderBack;
      Notify(back);
    } else {
      Notify(folder_.notice);
    }
  }
  if (moved || !exists) Follow();
  const bool touched =
      folder_.mtime.tv_sec != before.mtime.tv_sec || folder_.mtime.tv_nsec != before.mtime.tv_nsec;
  if (rescan || moved || touched || folder_.state != before.state) Changed();
}

void PortWatch::Follow() {
  const bool exists =
      folder_.state == FolderState::kUsable || folder_.state == FolderState::kRefused;
  QStringList paths;
  if (exists) paths << dir_;
  paths << ExistingAncestor(dir_);
  // The folder's own watch is made anew: the folder at its path may be
  // another one than the watch was set on.
  QStringList watched = watcher_.directories();
  watched.sort();
  paths.sort();
  if (exists || watched != paths) {
    if (!watched.isEmpty()) watcher_.removePaths(watched);
    watcher_.addPaths(paths);
  }
}

void PortWatch::Notify(const PortsNotice& notice) const {
  if (onNotice_) onNotice_(notice);
}

QByteArray PortWatch::SerialDevicesStamp() {
  QByteArray stamp;
  const QDir ttys(QStringLiteral("/sys/class/tty"));
  for (const QString& name :
       ttys.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    stamp += name.toLocal8Bit() + ' ' + NodeStamp(QStringLiteral("/dev/") + name).toLatin1() + '\n';
  }
  return stamp;
}

void PortWatch::CheckUsb() {
  QByteArray stamp = SerialDevicesStamp();
  if (stamp == usbStamp_) return;
  usbStamp_ = std::move(stamp);
  Changed();
}

void PortWatch::Changed() {
  if (onChange_) onChange_(Scan());
}

std::string DescribePortsNotice(const PortsNotice& notice, const QString& dir) {
  const std::string folder = EscapeForTerminal(dir.toStdString());
  const std::string reason = EscapeForTerminal(notice.reason.toStdString());
  switch (notice.kind) {
    case PortsNotice::Kind::kFolderMissing:
      return "waiting for the ports folder " + folder + ": " + reason;
    case PortsNotice::Kind::kFolderBack:
      return "the ports folder " + folder + " is back";
    case PortsNotice::Kind::kFolderRefused:
      return "the ports folder " + folder + " is refused: " + reason;
    case PortsNotice::Kind::kEntryRefused:
      return "the port " + EscapeForTerminal(notice.entry.toStdString()) + " in " + folder +
             " is not used: " + reason;
  }
  return std::string();
}

}  // namespace kestro
