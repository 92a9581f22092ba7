// The ports of one direction that a component found when it was made, in
// the system's order: a port's number is its place in the list.
#pragma once

#include <string>
#include <vector>

struct TPortList {
  std::vector<std::string> names;

  int Count() const { return static_cast<int>(names.size()); }
  bool Has(int port) const { return port >= 0 && port < Count(); }
};
