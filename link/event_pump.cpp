/*
 * Handles pending Qt events once, only when an application object exists.
 */
#include "link/event_pump.h"

#include <QCoreApplication>

namespace kestro {

void PumpEvents() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace kestro
