// A simulated module on a pseudo-terminal, and Kestro's port opened on it.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QThread>

#include "link/comm_port.h"
#include "link/packet_link.h"
#include "sim/module_simulator.h"

namespace kestro::testing {

class SimPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    port.SetBaudRate(115200);
    port.InitPort(QString::fromStdString(sim.PortPath()));
    ASSERT_EQ(port.OpenPort(), 1);
  }
  void TearDown() override {
    port.ClosePort();
    sim.Stop();
  }

  // Waits until `count` bytes are waiting in the port.
  bool WaitForInCount(int count) {
    for (int i = 0; i < 400 && port.GetInCount() < count; ++i)
      QThread::msleep(5);
    return port.GetInCount() >= count;
  }

  ModuleSimulator sim;
  CommPort port;
  PacketLink link{port};
};

}  // namespace kestro::testing
