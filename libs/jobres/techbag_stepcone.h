#pragma once
// The step-cone strategy of a material package: seven integer settings of the
// step-cone layer filter in the top-level member "Stepcone".
#include <string>

#include <boost/property_tree/ptree.hpp>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

class TechbagStepcone {
 public:
  TechbagStepcone() = default;
  virtual ~TechbagStepcone() = default;

  int parseContent(const std::string& content);

  bool getGrayFilter(int& out);
  bool getLineWidth(int& out);
  bool getCutDepth(int& out);
  bool getSizeFilter(int& out);
  bool getLoopDepth(int& out);
  bool getExtraThickness(int& out);
  bool getLengthBlow(int& out);

 private:
  bool read(const char* name, const std::string& key, int& out) const;

  boost::property_tree::ptree tree_;
};

#pragma GCC visibility pop
