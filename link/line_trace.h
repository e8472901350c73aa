// The link's trace: what went over the line and how each exchange went, as two
// Qt logging categories that are off until something turns them on.
//
//   kestro.line      the bytes as they were on the line, in hex: "TX 7E 01 2E 2F 30"
//                    for a frame sent, "RX ..." for a good frame received (every
//                    reply, the flash report too), "RX (bad) ..." for the bytes of
//                    a frame that failed or was cut off, "RX (noise) ..." for
//                    bytes outside any frame.
//   kestro.exchange  each resend with its cause (no reply, damaged reply, busy)
//                    and why an exchange failed.
//
// Both log debug messages, so QT_LOGGING_RULES="kestro.*=true" shows them
// through Qt's own message output. StartLineTrace turns them on and writes each
// message as a line of its own with the milliseconds since the program started:
//   "   1234 ms TX 7E 01 2E 2F 30"
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

namespace kestro {

Q_DECLARE_LOGGING_CATEGORY(lcLine)
Q_DECLARE_LOGGING_CATEGORY(lcExchange)

// The environment variable that names a file the programs append their trace to.
inline constexpr char kTraceFileVariable[] = "KESTRO_TRACE";

// Turns both categories on or off and leaves alone where messages go: for a
// caller with a message handler of its own. Rules in QT_LOGGING_RULES still
// have the last word.
void SetTraceCategoriesEnabled(bool enabled);

// Turns the trace on and writes it to standard error. Messages of other
// categories go on to the handler that was installed before. Any thread may
// log while the trace is on: each message is written whole, as one line.
void StartLineTrace();
// The same into the file `path`, opened for append. False, with `error` saying
// why, when the file cannot be opened; the trace is then left as it was.
bool StartLineTrace(const QString& path, QString& error);
// Turns the trace off, closes its file, and gives the messages back to the
// handler that was installed before it.
void StopLineTrace();
bool LineTraceOn();

// The trace as the programs start it: with `toStandardError` (their --trace)
// to standard error, else into the file that KESTRO_TRACE names, if any. A
// trace already on is left as it is. False, with `error` saying which file and
// why, when that file cannot be opened.
bool StartProgramTrace(bool toStandardError, QString& error);

// Names the sessions of the calling thread in its trace lines, written after
// the time ("   1234 ms kq417t-3 TX ..."): for several sessions at once.
// Empty: no name. Control characters and bytes that are not UTF-8 are
// written escaped, so that a name never splits a line.
void SetTraceTag(const QString& tag);

// One line as the trace writes it: the milliseconds right-aligned in seven
// columns, " ms ", the message and a newline.
QByteArray FormatTraceLine(qint64 ms, const QString& message);

}  // namespace kestro
