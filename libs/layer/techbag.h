// CA::Techbag_2_0: a parsed material package ("tech bag"), created by
// CA::ReadPP and held by callers through std::shared_ptr.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/jobres/techbag_config.h"
#include "libs/jobres/techbag_info.h"

// liblayerkit is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace CA {

class Techbag_2_0 {
 public:
  // The edge flood settings of one operating mode (pixels; the slice tool only
  // stores them).
  struct EdgeFloodInfo {
    int strategy = 0;  // the mode's edge flood strategy number
    int contourWidth = 0;
    int fillGridBlockWidth = 0;
    int fillGridEdgeWidth = 0;
    int skinThickness = 0;
    std::vector<std::pair<int, int>> jitterPixels;
  };

  Techbag_2_0(TechbagInfo info, TechbagConfig config);
  virtual ~Techbag_2_0() = default;

  // The operating mode numbers 1 to n in order; false when there is none.
  virtual bool GetOperatingModeArray(std::vector<int>& modes) const;
  // True when mode `mode` (counted from 1) peels with the motor (peel mode 2).
  // Throws std::out_of_range for a number outside the modes.
  virtual bool MPeelModeEnable(int mode) const;
  // False when the mode has edge flood off, or the package has no readable
  // edge flood strategy of that number.
  virtual bool GetEdgeFloodInfo(int mode, EdgeFloodInfo& info) const;
  // "Info"."Density" of the normal strategy (g/cm³); false when the package has
  // no normal strategy or no density.
  virtual bool GetDensity(double& density) const;
  // Print time in milliseconds of the job whose build script is `scriptPath`
  // ("buildscript.ini" in that directory); 0 on success, else jobres's code.
  virtual int GetPrintTime(int& milliseconds, const std::string& scriptPath) const;

  const TechbagInfo& Info() const { return info_; }

 private:
  TechbagInfo info_;
  TechbagConfig config_;
};

// Unpacks, decrypts and parses the material package at `path`; true on success,
// and only then is `techbag` set. A package without operating modes is read
// (its M peel mode is off).
bool ReadPP(const std::string& path, std::shared_ptr<Techbag_2_0>& techbag);

}  // namespace CA

#pragma GCC visibility pop
