#pragma once
// A job read from its job parameters ("parameters.ini") and its build script
// ("buildscript.ini").
#include <cstdint>
#include <string>
#include <vector>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

// One build script line; field numbers are those of the comma-separated line.
struct CLayer {
  std::string layerImage;    // field 2
  std::string supportImage;  // field 4; empty when the layer has no support image
  std::string thirdImage;    // field 6
  std::string spareImage;
  std::string baseImage;     // field 8
  std::string text20;        // field 20
  std::string text21;        // field 21
  std::string text22;        // field 22
  std::string spareText1;
  std::string spareText2;
  float height = 0;             // field 0, millimetres
  float layerCuringTime = 0;    // field 3
  float supportCuringTime = 0;  // field 5
  float thirdCuringTime = 0;    // field 7
  float spareTime = 0;
  float baseCuringTime = 0;     // field 9
  float qIndex = 0;             // field 11
  float value14 = 0;            // field 14
  float value15 = 0;            // field 15
};

struct EssentialInfo {
  std::string machine;
  std::string material;
  std::string buildStrategy;
  std::string app;
  int32_t layerThickness = 50;  // micrometres
  int32_t layerCount = 0;
  int32_t supportLayerCount = 0;
  int32_t printTime = 0;        // milliseconds
  int32_t partCount = 1;
  float volume = 0;             // material weight once the density is applied
  float platformSizeX = 144.0f;
  float platformSizeY = 81.0f;
  bool accelerationEnable = false;
  int32_t accelerationHeight = 0;
  std::string imageSuffix = ".png";
  std::string tank = "normal";
  bool basePlate = false;
  float baseHeight = 0;
  float baseOffset = 0;
};

struct ModelData {
  std::string packagePath;
  std::string extractPath;  // directory holding the two text files
  EssentialInfo info;
  std::vector<CLayer> layers;  // build script order
  std::string previewFront;    // Base64 texts of the preview images
  std::string previewLeft;
  std::string previewRight;
  std::string previewTfr;
  std::string previewTop;
  std::string previewSpare;
};

#pragma GCC visibility pop
