#pragma once
// A parsed material package ("tech bag").
#include <string>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

// The texts of a material package: the plain INI configuration, then the
// enciphered strategy texts.
struct TechbagFileContent {
  std::string config;
  std::string normalStrategy;
  std::string adaptiveStrategy;
  std::string edgefloodStrategy;
  std::string motorStrategy;
  std::string stepconeStrategy;
  std::string basintrapStrategy;
};

// The base information of the configuration's section "info", then the texts.
struct TechbagInfo {
  std::string machineNum;       // "machine_num"
  std::string machine;          // "machine"
  std::string material;         // "material"
  std::string app;              // "app"
  std::string layerThickness;   // "layer_thickness"
  std::string version;          // "version"
  std::string versionProperty;  // "version_property"
  std::string msgCn;            // "msg_cn"
  std::string msgEn;            // "msg_en"
  std::string color;            // "color"
  std::string ppname;           // "ppname"
  std::string tank;             // "tank"; empty when absent
  TechbagFileContent content;
};

#pragma GCC visibility pop
