#pragma once
// Lookups shared by the edge flood and the edge adjust (basin-trap) readers:
// numbered strategy blocks under one top-level member, each with integer
// settings, a jitter pixel list and exposure entries per layer thickness.
#include <string>
#include <utility>
#include <vector>

#include "libs/jobres/strategy_intake.h"

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace jobres {

class EdgeStrategyLookup {
 public:
  EdgeStrategyLookup(const Tree& tree, const std::string& topKey) : tree_(tree), topKey_(topKey) {}

  // An int setting of block n. `successLine` writes "Success to read value :".
  bool intSetting(const char* name, int n, const std::string& key, int& out,
                  bool successLine = false) const;
  bool jitterList(const char* name, int n, const std::string& key,
                  std::vector<std::pair<int, int>>& out) const;
  template <typename T>
  bool exposeValue(const char* name, int n, int t, const std::string& key, T& out) const;

 private:
  bool checkNumber(const char* name, int n) const;
  const Tree& block(int n) const;

  const Tree& tree_;
  const std::string& topKey_;
};

}  // namespace jobres

#pragma GCC visibility pop
