// kestro's own command line: what ParseCommandLine makes of it, which requests
// are answered on the terminal before any window, and what InitInstance runs.
#include "app/programmer_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  bool ok;
  const char* file;
  const char* port;
  const char* errorNames;  // what the error must name; empty when ok
};

TEST(ProgrammerAppTest, ParseCommandLine) {
  const ParseCase cases[] = {
      {{}, true, "", "", ""},
      {{"a.flx"}, true, "a.flx", "", ""},
      {{"/some dir/a.flx"}, true, "/some dir/a.flx", "", ""},
      {{"a.flx", "b.flx"}, true, "a.flx", "", ""},  // the first one that is no option
      {{"--port", "/dev/ttyACM0"}, true, "", "/dev/ttyACM0", ""},
      {{"--port", "/dev/pts/3", "a.flx"}, true, "a.flx", "/dev/pts/3", ""},
      {{"a.flx", "--port", "/dev/pts/3"}, true, "a.flx", "/dev/pts/3", ""},
      {{"--port=/dev/pts/4", "a.flx"}, true, "a.flx", "/dev/pts/4", ""},
      {{"--port", "--not-a-switch"}, true, "", "--not-a-switch", ""},
      {{"--", "--port"}, true, "--port", "", ""},
      {{"--port"}, false, "", "", "port"},
      {{"--quiet", "a.flx"}, false, "", "", "quiet"},
      {{"-x"}, false, "", "", "x"},
      {{"--portx", "a"}, false, "", "", "portx"},
  };
  for (const ParseCase& c : cases) {
    StartupOptions options;
    QString error;
    const bool ok = CProgrammerApp::ParseCommandLine(Arguments(c.args), options, error);
    const std::string line = Line(c.args);
    EXPECT_EQ(ok, c.ok) << line << ": " << error.toStdString();
    if (c.ok) {
      EXPECT_EQ(options.startupFile.toStdString(), c.file) << line;
      EXPECT_EQ(options.port.toStdString(), c.port) << line;
      EXPECT_TRUE(error.isEmpty()) << line;
    } else {
      EXPECT_NE(error.toStdString().find(c.errorNames), std::string::npos)
          << line << ": " << error.toStdString();
    }
  }
}

struct RequestCase {
  std::vector<const char*> args;
  CProgrammerApp::TerminalRequest request;
};

TEST(ProgrammerAppTest, FindTerminalRequest) {
  using Request = CProgrammerApp::TerminalRequest;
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
    EXPECT_EQ(CProgrammerApp::FindTerminalRequest(Arguments(c.args)), c.request) << Line(c.args);
  }
  // The program's own name is no switch.
  EXPECT_EQ(CProgrammerApp::FindTerminalRequest({QStringLiteral("--help")}), Request::kNone);
}

TEST(ProgrammerAppTest, InitInstanceRunsTheWindowWithTheOptions) {
  CProgrammerApp app;
  StartupOptions seen;
  int runs = 0;
  const int status =
      app.InitInstance(Arguments({"--port", "/dev/pts/9", "x.flx"}), [&](const StartupOptions& o) {
        seen = o;
        ++runs;
        return 7;
      });
  EXPECT_EQ(status, 7);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen.startupFile, QStringLiteral("x.flx"));
  EXPECT_EQ(seen.port, QStringLiteral("/dev/pts/9"));
}

TEST(ProgrammerAppTest, BadUsageRunsNoWindow) {
  CProgrammerApp app;
  int runs = 0;
  ::testing::internal::CaptureStderr();
  const int status = app.InitInstance(Arguments({"--quiet"}), [&](const StartupOptions&) {
    ++runs;
    return 0;
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(err.rfind("kestro: ", 0), 0u) << err;
  EXPECT_NE(err.find("quiet"), std::string::npos) << err;
  EXPECT_NE(err.find("\nusage: kestro [--port PATH] [FILE.flx]\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestro::testing
