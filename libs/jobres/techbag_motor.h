#pragma once
// The motor strategy of a material package: per peel mode (0, 1, 2) and for base
// or object layers, range-bounded entries with the z-axis up and down step lists
// and the wait time before the next exposure. For peel mode 2 the layer value is
// the q index, for the others an area.
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagMotor {
 public:
  TechbagMotor() = default;
  virtual ~TechbagMotor() = default;

  int parseContent(const std::string& content);

  bool zAxisUpSpeeds(double x, int peelMode, std::vector<int>& out, bool base) const;
  bool zAxisUpDistances(double x, int peelMode, std::vector<int>& out, bool base) const;
  bool zAxisDownSpeeds(double x, int peelMode, std::vector<int>& out, bool base) const;
  bool zAxisDownDistances(double x, int peelMode, std::vector<int>& out, bool base) const;
  bool waitTimeBeforeExpose(double x, int peelMode, int& out, bool base) const;
  std::vector<int> areaLimitList(int peelMode, bool base) const;

 private:
  bool zAxisList(const char* name, double x, int peelMode, bool base, const std::string& axis,
                 const std::string& field, std::vector<int>& out) const;

  boost::property_tree::ptree tree_;
};

#pragma GCC visibility pop
