#pragma once
// The edge flood strategies of a material package: numbered blocks
// "EdgefloodStrategy_n" with the contour and fill settings, the jitter pixel
// list and the exposure entries per layer thickness (micrometres).
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagEdgeFlood {
 public:
  TechbagEdgeFlood() = default;
  virtual ~TechbagEdgeFlood() = default;

  int parseContent(const std::string& content);

  bool GetContourWidth(int n, int& out) const;
  bool GetFillGridBlockWidth(int n, int& out) const;
  bool GetFillGridEdgeWidth(int n, int& out) const;
  bool GetSkinThickness(int n, int& out) const;
  // Emptied first (unless n is below 1).
  bool GetJitterPixList(int n, std::vector<std::pair<int, int>>& out) const;
  bool GetContourExposePower(int n, int t, double& out) const;
  bool GetContourExposeTime(int n, int t, int& out) const;
  bool GetFillExposePower(int n, int t, double& out) const;
  bool GetFillExposeTime(int n, int t, int& out) const;

 private:
  boost::property_tree::ptree tree_;
};

#pragma GCC visibility pop
