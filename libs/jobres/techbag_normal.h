#pragma once
// The normal strategy of a material package: thicknesses, exposure times and the
// area-ranged motor parameters under the top-level member "BasicStrategy".
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagNormal {
 public:
  TechbagNormal() = default;
  virtual ~TechbagNormal() = default;

  // The common intake of the strategy readers; a JSON error goes to the library log.
  int parseContent(const std::string& content);

  bool getThickness(int& out) const;      // micrometres
  bool getBaseThickness(int& out) const;  // micrometres
  bool getDensity(double& out) const;     // "Info"."Density"
  // First layer 1, a ramp over layers 2..base layer count, the normal time beyond.
  bool objectExposeTime(int layer, int baseLayers, int& out) const;
  bool baseStartExposeTime(int& out) const;
  bool baseEndExposeTime(int& out) const;
  bool supportExposeTime(int& out) const;

  // The steps of every motor parameter entry whose area range holds `area`, in
  // document order; the flag is not used.
  bool zAxisUpSpeeds(double area, std::vector<int>& out, bool flag) const;
  bool zAxisUpDistances(double area, std::vector<int>& out, bool flag) const;
  bool zAxisDownSpeeds(double area, std::vector<int>& out, bool flag) const;
  bool zAxisDownDistances(double area, std::vector<int>& out, bool flag) const;
  bool waitTimeBeforeExpose(double area, int& out, bool flag) const;
  // Sorted distinct bounds of every motor parameter entry; the argument is not used.
  std::vector<int> areaLimitList(int unused) const;

 private:
  bool readInt(const char* name, const std::string& key, int& out, bool console) const;
  bool zAxisList(const char* name, double area, const std::string& axis, const std::string& field,
                 std::vector<int>& out) const;

  boost::property_tree::ptree tree_;
};

#pragma GCC visibility pop
