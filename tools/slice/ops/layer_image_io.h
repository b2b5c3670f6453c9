// Reading and writing the layer images of a job as 8-bit grey matrices, over
// the PNG and WebP handlers of the mesh file and slicing libraries (the slice
// tool carries no general image codec library).
#pragma once

#include <string>

#include <opencv2/core.hpp>

// The image at `path` (PNG or WebP, by content; a ".vxi" path as the raw
// layer format) as 8-bit grey: colour is
// converted with the usual luma weights, alpha is dropped. Empty when the file
// is missing or cannot be decoded.
cv::Mat ReadGreyImage(const std::string& path);

// Writes an 8-bit grey image by the path's extension: ".png" (the engine's
// layer PNG encoder), ".webp" (lossless) or ".vxi" (raw, gray edges kept).
// False for another extension, an image that is not 8-bit single-channel, or
// a failed write.
bool WriteGreyImage(const std::string& path, const cv::Mat& grey);
