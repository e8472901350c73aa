// A JSON result on standard output, one line each, for scripts to read.
#pragma once

#include <QJsonObject>
#include <string>

namespace kestro {

// Writes `json` as one compact line on standard output and flushes it. False,
// with `error` the system's reason, when the line could not be delivered (a
// full disk, a closed pipe): the command then has not done what it was asked.
bool WriteJsonLine(const QJsonObject& json, std::string& error);

// Says on standard error, once per program, that a JSON result was lost.
void ReportLostJsonLine(const std::string& error);

}  // namespace kestro
