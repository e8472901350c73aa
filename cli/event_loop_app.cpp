#include "cli/event_loop_app.h"

#include <clocale>

namespace kestro {

QCoreApplication& EventLoopApp() {
  static int argc = 1;
  static char name[] = "kestro-cli";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  // The application takes the user's locale; numbers keep the point.
  std::setlocale(LC_NUMERIC, "C");
  return app;
}

}  // namespace kestro
