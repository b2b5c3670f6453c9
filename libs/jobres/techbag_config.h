#pragma once
// The operating modes of a material package from its plain INI configuration
// text: mode n is the section "OperatingMode-n".
#include <cstdint>
#include <string>
#include <vector>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagConfig {
 public:
  struct OperatingMode {
    int32_t peelMode = 0;    // 1 adaptive peel, 2 motor peel
    int32_t nAdaptive = 0;
    int32_t nEdgeFlood = 0;  // below 1: edge flood off
    int32_t nStepcone = 0;   // above 0: step-cone filter on
    int32_t nFastPeel = 0;
    int32_t nBasinTrap = 0;  // above 0: basin-trap strategy number
  };

  TechbagConfig() = default;
  virtual ~TechbagConfig() = default;

  // 0 when at least mode 1 was read; 80532 empty text, 80534 not INI, 80535 no
  // mode. The list is rebuilt from nothing on every call.
  int parseContent(const std::string& content);

  // The field of mode n, -1 for n outside 1 to N.
  int getPeelMode(int mode) const;
  int getAdaptive(int mode) const;
  int getEdgeFlood(int mode) const;
  int getFastPeel(int mode) const;
  int getStepcone(int mode) const;
  int getBasinTrap(int mode) const;

  // Mode n at position n - 1.
  std::vector<OperatingMode> operatingModes;
};

#pragma GCC visibility pop
