// The application object of the commands that run an event loop while they
// wait for modules.
#pragma once

#include <QCoreApplication>

namespace kestro {

// Made on first use; numbers are printed and read with a point from then on,
// whatever the user's locale, so that scripts can read them.
QCoreApplication& EventLoopApp();

}  // namespace kestro
