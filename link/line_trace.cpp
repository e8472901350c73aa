#include "link/line_trace.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/terminal_text.h"
#include "link/append_file.h"

namespace kestro {

Q_LOGGING_CATEGORY(lcLine, "kestro.line", QtWarningMsg)
Q_LOGGING_CATEGORY(lcExchange, "kestro.exchange", QtWarningMsg)

namespace {

// Started while the program loads, before main runs: the trace's times count
// from here.
const QElapsedTimer g_programClock = [] {
  QElapsedTimer clock;
  clock.start();
  return clock;
}();

constexpr char kEnableRules[] = "kestro.line.debug=true\nkestro.exchange.debug=true";

// Where the trace goes. Everything in it is guarded by `mutex`, which also
// keeps two threads' lines from mixing.
struct TraceOutput {
  std::mutex mutex;
  std::FILE* out = nullptr;  // nullptr: the trace is off
  bool ownsFile = false;
  bool writeFailed = false;  // said once on standard error
  QtMessageHandler previous = nullptr;
};

// Never destroyed: a thread may still log while the program ends.
TraceOutput& Output() {
  static TraceOutput* const output = new TraceOutput;
  return *output;
}

bool IsTraceCategory(const char* category) {
  return category != nullptr && (std::strcmp(category, lcLine().categoryName()) == 0 ||
                                 std::strcmp(category, lcExchange().categoryName()) == 0);
}

void Forward(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  QtMessageHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(Output().mutex);
    previous = Output().previous;
  }
  if (previous != nullptr) {
    previous(type, context, message);
    return;
  }
  const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
  std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
}

// The tag of the session on this thread, if any.
thread_local QString t_traceTag;

void WriteTrace(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (IsTraceCategory(context.category)) {
    const QByteArray line = FormatTraceLine(
        g_programClock.elapsed(), t_traceTag.isEmpty() ? message : t_traceTag + ' ' + message);
    TraceOutput& output = Output();
    std::lock_guard<std::mutex> lock(output.mutex);
    if (output.out != nullptr) {
      // One write per line, flushed at once: a line is never split, and the
      // trace is complete up to a crash.
      const size_t n =
          std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), output.out);
      if ((n != static_cast<size_t>(line.size()) || std::fflush(output.out) != 0) &&
          !output.writeFailed) {
        // A full disk or a device that takes nothing: said once, not for every line.
        output.writeFailed = true;
        std::fprintf(stderr, "%s: the trace could not be written: %s\n",
                     program_invocation_short_name, std::strerror(errno));
      }
      return;
    }
  }
  Forward(type, context, message);
}

// Sends the trace to `out`, closing a file it went to before.
void Install(std::FILE* out, bool ownsFile) {
  TraceOutput& output = Output();
  {
    // Held while the handler is installed, so that a message logged meanwhile
    // on another thread waits until `previous` is known.
    std::lock_guard<std::mutex> lock(output.mutex);
    if (output.out == nullptr) {
      output.previous = qInstallMessageHandler(WriteTrace);
    } else if (output.ownsFile) {
      std::fclose(output.out);
    }
    output.out = out;
    output.ownsFile = ownsFile;
    output.writeFailed = false;
  }
  SetTraceCategoriesEnabled(true);
}

}  // namespace

void SetTraceCategoriesEnabled(bool enabled) {
  QLoggingCategory::setFilterRules(enabled ? QString::fromLatin1(kEnableRules) : QString());
}

void StartLineTrace() {
  Install(stderr, false);
}

bool StartLineTrace(const QString& path, QString& error) {
  std::string reason;
  UniqueFd fd = OpenAppendFile(QFile::encodeName(path).toStdString(), reason);
  std::FILE* file = fd.IsValid() ? fdopen(fd.Get(), "a") : nullptr;
  if (file == nullptr) {
    if (fd.IsValid()) reason = std::strerror(errno);
    error = QString::fromLocal8Bit(reason.c_str());
    return false;
  }
  static_cast<void>(fd.Release());  // the stream owns it now
  Install(file, true);
  return true;
}

void StopLineTrace() {
  SetTraceCategoriesEnabled(false);
  TraceOutput& output = Output();
  std::lock_guard<std::mutex> lock(output.mutex);
  if (output.out == nullptr) return;
  // A handler installed after ours stays; it may still hand messages on to
  // ours, which then hands them on to `previous`.
  const QtMessageHandler current = qInstallMessageHandler(output.previous);
  if (current != WriteTrace) qInstallMessageHandler(current);
  if (output.ownsFile) std::fclose(output.out);
  output.out = nullptr;
  output.ownsFile = false;
}

bool LineTraceOn() {
  std::lock_guard<std::mutex> lock(Output().mutex);
  return Output().out != nullptr;
}

bool StartProgramTrace(bool toStandardError, QString& error) {
  if (LineTraceOn()) return true;
  if (toStandardError) {
    StartLineTrace();
    return true;
  }
  const QString path = qEnvironmentVariable(kTraceFileVariable);
  if (path.isEmpty()) return true;
  QString reason;
  if (StartLineTrace(path, reason)) return true;
  error = QStringLiteral("cannot write the trace to %1 (%2): %3")
              .arg(path, QLatin1String(kTraceFileVariable), reason);
  return false;
}

void SetTraceTag(const QString& tag) {
  // A socket's name is anyone's bytes: it must not split or colour a line.
  t_traceTag = QString::fromStdString(EscapeForTerminal(tag.toStdString()));
}

QByteArray FormatTraceLine(qint64 ms, const QString& message) {
  QByteArray line = QByteArray::number(ms).rightJustified(7, ' ');
  line += " ms ";
  line += message.toUtf8();
  line += '\n';
  return line;
}

}  // namespace kestro
