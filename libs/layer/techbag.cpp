/*
 * Turns a material package into a queryable object and answers questions about its modes, edge
 * flood, density and print time. ReadPP parses the package and its config once and moves both into
 * the object. The edge flood and density queries parse their strategy text again on each call, so
 * a malformed strategy shows up there and not in ReadPP.
 */
#include "libs/layer/techbag.h"

#include <stdexcept>

#include "libs/jobres/calculate_time.h"
#include "libs/jobres/modelparse.h"
#include "libs/jobres/techbag_edgeflood.h"
#include "libs/jobres/techbag_normal.h"
#include "libs/jobres/techbag_parse.h"

namespace CA {

namespace {
constexpr int kMotorPeel = 2;
constexpr int kNoOperatingMode = 80535;
}  // namespace

Techbag_2_0::Techbag_2_0(TechbagInfo info, TechbagConfig config)
    : info_(std::move(info)), config_(std::move(config)) {}

bool Techbag_2_0::GetOperatingModeArray(std::vector<int>& modes) const {
  modes.clear();
  for (std::size_t n = 1; n <= config_.operatingModes.size(); ++n) modes.push_back(static_cast<int>(n));
  return !modes.empty();
}

bool Techbag_2_0::MPeelModeEnable(int mode) const {
  if (mode < 1 || static_cast<std::size_t>(mode) > config_.operatingModes.size())
    throw std::out_of_range("operating mode " + std::to_string(mode) + " out of range");
  // Modes count from 1 and the vector from 0, so mode 1 reads element 0.
  return config_.operatingModes[static_cast<std::size_t>(mode - 1)].peelMode == kMotorPeel;
}

bool Techbag_2_0::GetEdgeFloodInfo(int mode, EdgeFloodInfo& info) const {
  const int n = config_.getEdgeFlood(mode);
  if (n < 1) return false;
  TechbagEdgeFlood reader;
  if (reader.parseContent(info_.content.edgefloodStrategy) != 0) return false;
  // Filled separately and moved out at the end, so a failed read leaves the caller's info
  // untouched.
  EdgeFloodInfo read;
  read.strategy = n;
  const bool ok = reader.GetContourWidth(n, read.contourWidth) &&
                  reader.GetFillGridBlockWidth(n, read.fillGridBlockWidth) &&
                  reader.GetFillGridEdgeWidth(n, read.fillGridEdgeWidth) &&
                  reader.GetSkinThickness(n, read.skinThickness);
  if (!ok) return false;
  // Outside the ok chain: the jitter list has no say in whether the call succeeds.
  reader.GetJitterPixList(n, read.jitterPixels);
  info = std::move(read);
  return true;
}

bool Techbag_2_0::GetDensity(double& density) const {
  if (info_.content.normalStrategy.empty()) return false;
  TechbagNormal normal;
  if (normal.parseContent(info_.content.normalStrategy) != 0) return false;
  return normal.getDensity(density);
}

int Techbag_2_0::GetPrintTime(int& milliseconds, const std::string& scriptPath) const {
  return ModelParse::CalcPrintTime(milliseconds, scriptPath, info_, PrintTimeOffset::Standard());
}

bool ReadPP(const std::string& path, std::shared_ptr<Techbag_2_0>& techbag) {
  TechbagInfo info;
  if (TechbagParse::ParseTechbag(path, info) != 0) return false;
  TechbagConfig config;
  const int code = config.parseContent(info.content.config);
  if (code != 0 && code != kNoOperatingMode) return false;
  // Drops whatever modes the parse left, so GetOperatingModeArray returns false and
  // MPeelModeEnable throws for every number.
  if (code != 0) config.operatingModes.clear();
  techbag = std::make_shared<Techbag_2_0>(std::move(info), std::move(config));
  return true;
}

}  // namespace CA
