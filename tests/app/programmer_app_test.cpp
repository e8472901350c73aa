// kestro's own command line: what ParseCommandLine makes of it, which requests
// are answered on the terminal before any window, and what InitInstance runs
// and starts.
#include "app/programmer_app.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "link/line_trace.h"

namespace kestro::testing {
namespace {

QStringList Arguments(const std::vector<const char*>& args) {
  QStringList list{QStringLiteral("kestro")};
  for (const char* a : args)
    list << QString::fromUtf8(a);
  return list;
}

std::string Line(const std::vector<const char*>& args) {
  std::string line = "kestro";
  for (const char* a : args)
    line += std::string(" ") + a;
  return line;
}

struct ParseCase {
  std::vector<const char*> args;
  const char* file;
  const char* port;
  bool trace;
};

TEST(ProgrammerAppTest, ParseCommandLine) {
  const ParseCase cases[] = {
      {{}, "", "", false},
      {{"a.flx"}, "a.flx", "", false},
      {{"/some dir/a.flx"}, "/some dir/a.flx", "", false},
      {{"a.flx", "b.flx"}, "a.flx", "", false},  // the first one that is no switch
      {{"--port", "/dev/ttyACM0"}, "", "/dev/ttyACM0", false},
      {{"--port", "/dev/pts/3", "a.flx"}, "a.flx", "/dev/pts/3", false},
      {{"a.flx", "--port", "/dev/pts/3"}, "a.flx", "/dev/pts/3", false},
      {{"--port=/dev/pts/4", "a.flx"}, "a.flx", "/dev/pts/4", false},
      {{"--port", "--not-a-switch"}, "", "--not-a-switch", false},
      {{"--port"}, "", "", false},
      {{"--trace", "a.flx"}, "a.flx", "", true},
      {{"a.flx", "--trace", "--port=p"}, "a.flx", "p", true},
      {{"--", "--port"}, "--port", "", false},
      {{"--", "--trace"}, "--trace", "", false},
      // Switches it does not know are ignored, with or without a value.
      {{"--quiet", "a.flx"}, "a.flx", "", false},
      {{"-x"}, "", "", false},
      {{"--portx", "a"}, "a", "", false},
      {{"--tracex", "-trace", "--help", "b.flx"}, "b.flx", "", false},
  };
  for (const ParseCase& c : cases) {
    const StartupOptions options = ProgrammerApp::ParseCommandLine(Arguments(c.args));
    const std::string line = Line(c.args);
    EXPECT_EQ(options.startupFile.toStdString(), c.file) << line;
    EXPECT_EQ(options.port.toStdString(), c.port) << line;
    EXPECT_EQ(options.trace, c.trace) << line;
  }
  // The program's own name is no file.
  EXPECT_TRUE(ProgrammerApp::ParseCommandLine({QStringLiteral("a.flx")}).startupFile.isEmpty());
}

struct RequestCase {
  std::vector<const char*> args;
  ProgrammerApp::TerminalRequest request;
};

TEST(ProgrammerAppTest, FindTerminalRequest) {
  using Request = ProgrammerApp::TerminalRequest;
  const RequestCase cases[] = {
      {{}, Request::kNone},
      {{"a.flx"}, Request::kNone},
      {{"--help"}, Request::kHelp},
      {{"-h"}, Request::kHelp},
      {{"--version"}, Request::kVersion},
      {{"a.flx", "--port", "/dev/pts/3", "--version"}, Request::kVersion},
      {{"--help", "--version"}, Request::kHelp},  // the first one counts
      {{"--version", "-h"}, Request::kVersion},
      // A --port value that looks like a switch is the port's.
      {{"--port", "--help"}, Request::kNone},
      {{"--port", "--version", "-h"}, Request::kHelp},
      {{"--port=--help"}, Request::kNone},
      {{"--port=x", "--help"}, Request::kHelp},
      {{"--port"}, Request::kNone},
      // After "--" nothing is a switch.
      {{"--", "--help"}, Request::kNone},
      {{"--", "-h", "--version"}, Request::kNone},
      {{"--helpme", "-hv", "-help", "--Version"}, Request::kNone},
  };
  for (const RequestCase& c : cases) {
    EXPECT_EQ(ProgrammerApp::FindTerminalRequest(Arguments(c.args)), c.request) << Line(c.args);
  }
  // The program's own name is no switch.
  EXPECT_EQ(ProgrammerApp::FindTerminalRequest({QStringLiteral("--help")}), Request::kNone);
}

// KESTRO_TRACE as a test sets it (nullptr: unset), the caller's own value
// back afterwards; and whatever trace the test started, off again.
class ScopedTraceFile {
 public:
  explicit ScopedTraceFile(const char* value) : saved_(qgetenv(kTraceFileVariable)) {
    if (value != nullptr) {
      qputenv(kTraceFileVariable, value);
    } else {
      qunsetenv(kTraceFileVariable);
    }
  }
  ~ScopedTraceFile() {
    StopLineTrace();
    if (saved_.isNull()) {
      qunsetenv(kTraceFileVariable);
    } else {
      qputenv(kTraceFileVariable, saved_);
    }
  }
  ScopedTraceFile(const ScopedTraceFile&) = delete;
  ScopedTraceFile& operator=(const ScopedTraceFile&) = delete;

 private:
  QByteArray saved_;
};

// Unknown switches do not keep the window from running.
TEST(ProgrammerAppTest, InitInstanceRunsTheWindowWithTheOptions) {
  const ScopedTraceFile noTraceFile(nullptr);
  ProgrammerApp app;
  StartupOptions seen;
  int runs = 0;
  ::testing::internal::CaptureStderr();
  const int status = app.InitInstance(Arguments({"--quiet", "--port", "/dev/pts/9", "x.flx"}),
                                      [&](const StartupOptions& o) {
                                        seen = o;
                                        ++runs;
                                        return 7;
                                      });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status, 7);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen.startupFile, QStringLiteral("x.flx"));
  EXPECT_EQ(seen.port, QStringLiteral("/dev/pts/9"));
  EXPECT_FALSE(seen.trace);
}

// --trace has the trace on while the window runs; a trace file that cannot be
// opened is said on standard error, and the window still runs.
TEST(ProgrammerAppTest, InitInstanceStartsTheTrace) {
  ProgrammerApp app;
  bool traceOn = false;
  {
    const ScopedTraceFile noTraceFile(nullptr);
    EXPECT_EQ(app.InitInstance(Arguments({"--trace"}),
                               [&](const StartupOptions&) {
                                 traceOn = LineTraceOn();
                                 return 0;
                               }),
              0);
    EXPECT_TRUE(traceOn);
  }

  const ScopedTraceFile badTraceFile("/nonexistent/dir/trace.txt");
  ::testing::internal::CaptureStderr();
  int runs = 0;
  app.InitInstance(Arguments({}), [&](const StartupOptions&) {
    traceOn = LineTraceOn();
    ++runs;
    return 0;
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(traceOn);
  EXPECT_EQ(err.rfind("kestro: ", 0), 0u) << err;
  EXPECT_NE(err.find("/nonexistent/dir/trace.txt"), std::string::npos) << err;
  EXPECT_NE(err.find("KESTRO_TRACE"), std::string::npos) << err;
}

TEST(ProgrammerAppTest, UsageNamesEverySwitch) {
  const std::string usage = ProgrammerApp::UsageText();
  EXPECT_EQ(usage.rfind("usage: kestro [--port PATH] [--trace] [FILE.flx]\n", 0), 0u);
  for (const char* name : {"--port=PATH", "--trace", "-h, --help", "--version", "KESTRO_TRACE"})
    EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace kestro::testing
