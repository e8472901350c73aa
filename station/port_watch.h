// Which module ports are present: the ports with the module's USB ids, or
// every entry of a folder of links to ports (as /dev/serial/by-id is, or a
// fixture's folder naming its sockets). Watching reports each change.
//
// A folder is followed by its path: it may be missing at start, removed and
// made again, or another folder renamed into its place (udev removes
// /dev/serial/by-id with the last USB serial device). Only what no other user
// can have put there is used: the folder must be writable by no other user
// (or be sticky), and each entry, and the device a link leads to, must belong
// to this user or root. What is refused is said once and never opened.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/port_discovery.h"

namespace kestro {

struct PresentPort {
  // Differs for each unit plugged in: a module taken out and another put in
  // its place give two keys, also when the port's path is the same.
  QString key;
  QString label;    // the socket: the link's name, or the port's path
  QByteArray name;  // the link's name as the folder holds it (not always UTF-8); empty for USB
  QString path;     // what to open
  std::optional<SerialPortEntry> entry;
};

// The ports folder's news, for the person at the station.
struct PortsNotice {
  enum class Kind {
    kFolderMissing,  // the folder is not there (at start, or it went away)
    kFolderBack,     // it is there again and can be used
    kFolderRefused,  // it is there but other users may write to it
    kEntryRefused,   // an entry is not used; it is never opened
  };
  Kind kind = Kind::kFolderMissing;
  QByteArray entry;  // kEntryRefused: the entry's name, as the folder holds it
  QString owner;     // kFolderRefused, kEntryRefused: who owns what was refused
  QString reason;    // why, for a person (the system's text for a missing folder)
};

// `notice` about the ports folder `dir` as one sentence for a person, without
// a program's name: "waiting for the ports folder DIR: it does not exist".
// An entry's name is escaped.
std::string DescribePortsNotice(const PortsNotice& notice, const QString& dir);

class PortWatch {
 public:
  using PortsCallback = std::function<void(const std::vector<PresentPort>&)>;
  using NoticeCallback = std::function<void(const PortsNotice&)>;

  // `dir` empty: the ports with the module's USB ids. `onNotice` hears of
  // refused entries as they are found, and, once watching, of the folder
  // going, coming back and being refused.
  explicit PortWatch(QString dir, NoticeCallback onNotice = nullptr);

  // Looks at the folder and returns why it cannot be used now (missing or
  // refused), or nothing when it can (and always for the USB ports).
  std::optional<PortsNotice> LookAtFolder();

  // The ports present now, ordered by label; one per device when several
  // entries lead to the same one. Nothing while the folder, as last looked
  // at, is missing or refused.
  std::vector<PresentPort> Scan();

  // Calls `onChange` with the ports present whenever they may have changed: a
  // folder is watched through the system's file notifications, with its
  // parent (or, while it is missing, its nearest existing ancestor), and every
  // `kFolderCheckPeriodMs` its own node is looked at in case a notification
  // was missed. For the USB ports, every `kUsbCheckPeriodMs` the system's
  // serial devices and their device nodes are looked at (a few microseconds),
  // and only when they changed are the ports listed again (milliseconds).
  void Watch(PortsCallback onChange);
  void StopWatching();

  static constexpr int kUsbCheckPeriodMs = 500;
  static constexpr int kFolderCheckPeriodMs = 500;

  // What changes when a serial device comes or goes: the names under
  // /sys/class/tty with the inode and change time of each /dev node.
  static QByteArray SerialDevicesStamp();

 private:
  enum class FolderState { kUnknown, kUsable, kMissing, kRefused };
  struct Folder {
    FolderState state = FolderState::kUnknown;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    PortsNotice notice;  // why it cannot be used
  };

  // The folder now; `before`, the last look, spares judging its owner and
  // mode again while they have not changed.
  Folder Look(const Folder& before) const;
  void Refresh(bool rescan);
  void Follow();
  void Changed();
  void CheckUsb();
  void Notify(const PortsNotice& notice) const;

  const QString dir_;
  const QByteArray dirBytes_;
  NoticeCallback onNotice_;
  PortsCallback onChange_;
  QFileSystemWatcher watcher_;
  QTimer timer_;
  QByteArray usbStamp_;
  Folder folder_;
  // The entries refused and said so, by name and node, while they stay.
  std::set<QByteArray> refused_;
  // The entry taken for each device reached by several, while it stays.
  std::map<dev_t, QByteArray> chosen_;
};

}  // namespace kestro
