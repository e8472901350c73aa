// Who holds a serial port's lock file. The serial library takes a lock file
// (LCK..NAME, holding the owner's process id) in the system's lock folder
// while a port is open; a lock left by a session that was killed, and that we
// may not remove, keeps the port from opening.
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

}  // namespace kestro
