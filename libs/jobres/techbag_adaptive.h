#pragma once
// The adaptive strategies of a material package: numbered blocks
// "AdaptiveStrategy_n" with block-wide values and an exposure block (the first
// member whose name begins with "ExposeStrategy").
#include <string>

#include <boost/property_tree/ptree.hpp>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagAdaptive {
 public:
  TechbagAdaptive() = default;
  virtual ~TechbagAdaptive() = default;

  int parseContent(const std::string& content);

  bool getMaterialCoffX(int n, double& out) const;
  bool getMaterialCoffY(int n, double& out) const;
  bool getPreDiff(int n, int& out) const;
  bool getThickness(int n, int& out) const;
  bool getMaterialOffset(int n, int& out) const;
  // Layer 1 is the first layer; base layers ramp from the base start time down by
  // whole steps of (start - end) / (baseLayers - 2).
  bool objectExposeTime(int layer, int baseLayers, int n, int& out) const;
  bool objectExposeEnergy(int unused, int n, double& out) const;
  bool supportExposeTime(int unused, int n, int& out) const;
  bool suportExposeEnergy(int unused, int n, double& out) const;
  bool getExtraWaitTime(int n, int& out) const;
  bool getAdaptiveHeight(int n, int& out) const;
  bool getAdaptiveHeightSource(int n, int& out) const;

 private:
  template <typename T>
  bool exposeValue(const char* name, int n, const std::string& key, T& out) const;
  bool blockValue(const char* name, int n, const std::string& key, int& out) const;

  boost::property_tree::ptree tree_;
};

#pragma GCC visibility pop
