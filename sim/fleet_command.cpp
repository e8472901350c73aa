/*
 * Turns one line of input into a FleetCommand: the line is split on whitespace, the first word
 * picks the kind, and unplug, plug and next must be followed by exactly one module, read by
 * ReadModule(). On any failure the command is left as kNothing and error says why; a blank line
 * succeeds as kNothing.
 */
#include "sim/fleet_command.h"

#include <sstream>
#include <vector>

#include "sim/module_fleet.h"

namespace kestro {

namespace {

constexpr char kCommands[] = "unplug K, plug K, next K or quit";
constexpr unsigned kMaxModuleNumber = 1000000;

// A module as its number or its link's name; false for anything else.
bool ReadModule(const std::string& word, unsigned& module) {
  const std::string prefix = kModuleLinkPrefix;
  // A word that starts with the link prefix loses it, so "kq417t-12" and "12" both give 12; a bare
  // "kq417t-" leaves nothing and fails.
  const std::string digits = word.rfind(prefix, 0) == 0 ? word.substr(prefix.size()) : word;
  // Seven digits at most keep the value within 9,999,999, well below unsigned overflow, before the
  // range check.
  if (digits.empty() || digits.size() > 7) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > kMaxModuleNumber) return false;
  module = value;
  return true;
}

}  // namespace

bool ParseFleetCommand(const std::string& line, FleetCommand& command, std::string& error) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  command = FleetCommand{};
  if (words.empty()) return true;
  const std::string& verb = words[0];
  if (verb == "quit") {
    if (words.size() == 1) {
      command.kind = FleetCommand::Kind::kQuit;
      return true;
    }
    error = "quit takes nothing after it";
    return false;
  }
  if (verb == "unplug") {
    command.kind = FleetCommand::Kind::kUnplug;
  } else if (verb == "plug") {
    command.kind = FleetCommand::Kind::kPlug;
  } else if (verb == "next") {
    command.kind = FleetCommand::Kind::kNext;
  } else {
    error = "unknown command '" + verb + "' (" + kCommands + ")";
    command = FleetCommand{};
    return false;
  }
  if (words.size() != 2) {
    error = verb + " needs one module number";
    command = FleetCommand{};
    return false;
  }
  if (!ReadModule(words[1], command.module)) {
    error = "'" + words[1] + "' is not a module number";
    command = FleetCommand{};
    return false;
  }
  return true;
}

}  // namespace kestro
