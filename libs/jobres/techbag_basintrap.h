#pragma once
// The basin-trap strategy of a material package: the recognition and scheduling
// records of cup detection, and numbered edge adjust strategies
// "EdgeAdjustStrategy_n" shaped like the edge flood strategies.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagBasinTrap {
 public:
  struct RecognitionSt {
    int32_t cupGrayFilter = 0;
    int32_t cupMinArea = 0;       // square micrometres
    int32_t cupMinWallWidth = 0;  // micrometres
    int32_t cupSupportArea = 0;
    int32_t cupCutSize = 0;       // micrometres
    int32_t cupThreshold = 0;
    int32_t cupQIndexFilter = 0;
    int32_t cupMinHole = 0;       // pixels
  };
  struct SchedulingSt {
    int32_t cupMinWallThickness = 0;
    int32_t cupTransitionThickness = 0;
    double cupRate = 0;
    double cupSpeedRate = 0;
    double cupRateTimeFactor = 0;
    double cupWallRateTimeFactor = 0;
  };

  TechbagBasinTrap() = default;
  virtual ~TechbagBasinTrap() = default;

  int parseContent(const std::string& content);

  // Both records are filled field by field; a failure keeps the fields read so far.
  bool getRecognition(RecognitionSt& out) const;
  bool getScheduling(SchedulingSt& out) const;

  bool getContourWidth(int n, int& out) const;
  bool getFillGridBlockWidth(int n, int& out) const;
  bool getFillGridEdgeWidth(int n, int& out) const;
  bool getSkinThickness(int n, int& out) const;
  bool getConnectionWidth(int n, int& out) const;
  bool getJitterPixList(int n, std::vector<std::pair<int, int>>& out) const;
  bool getContourExposePower(int n, int t, double& out) const;
  bool getContourExposeTime(int n, int t, int& out) const;
  bool getFillExposePower(int n, int t, double& out) const;
  bool getFillExposeTime(int n, int t, int& out) const;

 private:
  boost::property_tree::ptree tree_;
};

#pragma GCC visibility pop
