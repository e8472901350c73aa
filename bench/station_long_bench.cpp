// station_rss_growth_kb_per_1000_units: how much the resident memory of a long
// `kestro-cli station --watch` grows per 1,000 units. kestro-sim serves a
// fixture of simulated modules, each swapped for a new unit shortly after its
// flash report was read (--swap-every); the station programs them one after
// the other, with a log. Its VmRSS (/proc/PID/status) is read once the log
// holds 1,000 lines and again at 10,000 (the counts are options); the figure
// is the difference over the 9,000 units between, per 1,000. Also: the
// station's descriptors (/proc/PID/fd) and threads at both points, and units
// per minute.
//
//   bench_station_long [--units N] [--first M] [--sockets K] [--swap-every MS]
//
// Takes long (about 10,000 units at the pace the machine allows): bench/run
// runs it only when asked (--only station-long).
#include <dirent.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/support/figures.h"

namespace kestro::bench {
namespace {

struct Options {
  long units = 10000;
  long first = 1000;  // the first sample; the second is at `units`
  int sockets = 8;
  int swapEveryMs = 20;
};

constexpr int kPollMs = 100;
// A run in which no unit is logged for this long has stalled.
constexpr qint64 kStallMs = 120000;

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    auto value = [&] { return std::atol(argv[++i]); };
    if (std::strcmp(argv[i], "--units") == 0 && hasValue) {
      options.units = value();
    } else if (std::strcmp(argv[i], "--first") == 0 && hasValue) {
      options.first = value();
    } else if (std::strcmp(argv[i], "--sockets") == 0 && hasValue) {
      options.sockets = static_cast<int>(value());
    } else if (std::strcmp(argv[i], "--swap-every") == 0 && hasValue) {
      options.swapEveryMs = static_cast<int>(value());
    } else if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
      ++i;  // one run: the figure is a slope over thousands of units
    } else {
      std::fprintf(stderr,
                   "usage: bench_station_long [--units N] [--first M] [--sockets K] "
                   "[--swap-every MS]\n");
      return false;
    }
  }
  return options.first > 0 && options.units > options.first && options.sockets > 0;
}

// A field of /proc/PID/status in kB ("VmRSS"), or -1.
long StatusKb(qint64 pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Entries of /proc/PID/<folder> ("fd", "task"), or -1.
long CountEntries(qint64 pid, const char* folder) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + folder;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

struct Sample {
  long units = 0;
  long rssKb = 0;
  long fds = 0;
  long threads = 0;
  double seconds = 0;
};

Sample Take(qint64 pid, long units, const QElapsedTimer& clock) {
  return {units, StatusKb(pid, "VmRSS"), CountEntries(pid, "fd"), CountEntries(pid, "task"),
          static_cast<double>(clock.elapsed()) / 1000.0};
}

std::string Describe(const Sample& s) {
  return std::to_string(s.units) + " units after " + JoinValues({s.seconds}, 1) + " s: RSS " +
         std::to_string(s.rssKb) + " kB, " + std::to_string(s.fds) + " descriptors, " +
         std::to_string(s.threads) + " threads";
}

int Main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  QTemporaryDir dir;
  const QString ports = dir.path() + QStringLiteral("/ports");
  const QString log = dir.path() + QStringLiteral("/units.log");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), dir.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/.config"));

  QProcess fleet;
  fleet.setProcessEnvironment(env);
  fleet.setStandardOutputFile(QProcess::nullDevice());
  fleet.start(QStringLiteral(KESTRO_SIM_PATH),
              {QStringLiteral("--modules"), QString::number(options.sockets),
               QStringLiteral("--dir"), ports, QStringLiteral("--swap-every"),
               QString::number(options.swapEveryMs), QStringLiteral("--quiet")});
  if (!fleet.waitForStarted()) {
    std::fprintf(stderr, "bench_station_long: kestro-sim did not start\n");
    return 1;
  }
  // The fixture is up once every socket's link is there.
  const QElapsedTimer setup = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  while (QDir(ports).entryList(QDir::System | QDir::Files).size() < options.sockets) {
    if (setup.elapsed() > 30000 || fleet.state() != QProcess::Running) {
      std::fprintf(stderr, "bench_station_long: the fixture did not come up\n");
      return 1;
    }
    QThread::msleep(20);
  }

  QProcess station;
  station.setProcessEnvironment(env);
  station.setStandardOutputFile(QProcess::nullDevice());
  station.setStandardErrorFile(dir.path() + QStringLiteral("/station.err"));
  QElapsedTimer clock;
  clock.start();
  station.start(QStringLiteral(KESTRO_CLI_PATH),
                {QStringLiteral("station"), QStringLiteral(KESTRO_SAMPLE_FLX),
                 QStringLiteral("--watch"), QStringLiteral("--ports-dir"), ports,
                 QStringLiteral("--log"), log, QStringLiteral("--quiet")});
  if (!station.waitForStarted()) {
    std::fprintf(stderr, "bench_station_long: kestro-cli did not start\n");
    return 1;
  }
  const qint64 pid = station.processId();

  // The units done, counted from the log's lines as they come.
  QFile file(log);
  long units = 0;
  long passed = 0;
  qint64 lastUnitMs = 0;
  Sample first;
  Sample last;
  QByteArray partial;
  while (units < options.units) {
    if (station.state() != QProcess::Running) {
      std::fprintf(stderr, "bench_station_long: the station ended after %ld units\n", units);
      return 1;
    }
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
      QThread::msleep(kPollMs);
      continue;
    }
    partial += file.readAll();
    for (qsizetype end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n')) {
      passed += partial.left(end).contains("\"succeeded\":true") ? 1 : 0;
      partial.remove(0, end + 1);
      ++units;
      lastUnitMs = clock.elapsed();
      if (units == options.first) first = Take(pid, units, clock);
      if (units == options.units) last = Take(pid, units, clock);
    }
    if (clock.elapsed() - lastUnitMs > kStallMs) {
      std::fprintf(stderr, "bench_station_long: no unit logged for %lld s after %ld units\n",
                   kStallMs / 1000, units);
      return 1;
    }
    QThread::msleep(kPollMs);
  }
  ::kill(static_cast<pid_t>(pid), SIGINT);
  station.waitForFinished(60000);
  fleet.write("quit\n");
  fleet.closeWriteChannel();
  if (!fleet.waitForFinished(30000)) fleet.kill();

  const double growth = static_cast<double>(last.rssKb - first.rssKb) /
                        static_cast<double>(last.units - first.units) * 1000.0;
  PrintDetail(std::to_string(options.sockets) + " sockets, a new unit " +
              std::to_string(options.swapEveryMs) + " ms after each flash report; " +
              std::to_string(passed) + " of " + std::to_string(units) + " passed");
  PrintDetail(Describe(first));
  PrintDetail(Describe(last));
  PrintDetail(JoinValues({static_cast<double>(last.units - first.units) /
                          (last.seconds - first.seconds) * 60.0},
                         0) +
              " units per minute between the samples");
  PrintFigure("station_rss_growth_kb_per_1000_units", growth, 1);
  PrintFigure("station_rss_kb_at_end", static_cast<double>(last.rssKb), 0);
  PrintFigure("station_fds_at_end", static_cast<double>(last.fds), 0);
  PrintFigure("station_threads_at_end", static_cast<double>(last.threads), 0);
  return 0;
}

}  // namespace
}  // namespace kestro::bench

int main(int argc, char** argv) {
  return kestro::bench::Main(argc, argv);
}
