// Who holds a serial port. A session holds its port three ways: the serial
// library's lock file (LCK..NAME in the system's lock folder, holding the
// owner's process id), a flock on the open device and the tty's exclusive
// mode. A lock left by a session that was killed, and that we may not remove,
// keeps the port from opening too.
#pragma once

#include <QString>

namespace kestro {

struct PortLock {
  bool found = false;
  QString file;   // e.g. /var/lock/LCK..ttyACM0
  QString owner;  // the user who owns the file, or its number
  long pid = 0;   // the process named in the file; 0 when unreadable
  bool processRuns = false;
};

// The lock file of `portPath` (e.g. /dev/ttyACM0), if one exists.
PortLock FindPortLock(const QString& portPath);

// One sentence for the user about `lock`: who holds it and what to do.
QString DescribePortLock(const PortLock& lock);

// A running process that holds a device.
struct PortHolder {
  long pid = 0;     // 0 when none was found
  QString program;  // its name as the system knows it, empty when unknown
  QString user;     // the user it runs as, or the number, empty when unknown
};

// The process that holds the device node `node` (a real path, no link): one
// with a lock on it (flock or record lock, from /proc/locks), else one that
// has it open (from /proc/*/fd, as far as this user may look).
PortHolder FindPortHolder(const QString& node);

// The sentence for a port that another session or program holds: the device
// node, the name it was reached as when that differs, and who holds it (the
// process with a lock on it or the device open, else the lock file's), e.g.
// "the port /dev/pts/3 (reached as /tmp/x/kq417t-1) is in use by process 1234
// (kestro-cli), user root". `systemText` is the system's own words, given when
// no holder can be named.
QString DescribePortInUse(const QString& node, const QString& given, const QString& systemText);

}  // namespace kestro
