#include "cli/json_line.h"

#include <unistd.h>

#include <QJsonDocument>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestro {

bool WriteJsonLine(const QJsonObject& json, std::string& error) {
  const QByteArray line = QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
  std::fflush(stdout);  // nothing written before may come after the line
  // Written past the stream's buffer, so that a failed line leaves nothing
  // behind to go out cut with the next one.
  size_t done = 0;
  while (done < static_cast<size_t>(line.size())) {
    const ssize_t n =
        ::write(STDOUT_FILENO, line.constData() + done, static_cast<size_t>(line.size()) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "standard output took nothing";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void ReportLostJsonLine(const std::string& error) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::fprintf(stderr, "kestro-cli: a JSON result could not be written to standard output: %s\n",
               error.c_str());
}

}  // namespace kestro
