// Preview settings of the slicer ("PRVIEW" section) and the text export of
// finished settings files.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace core {
class Image;
}

namespace printing {

class MeshSlicer;

constexpr int kDefaultPreviewDirections = 263;  // LEFT, RIGHT, FRONT, TOP_FRONT

// Bit of a direction name ("LEFT" 1 ... "BOTTOM_BACK" 8192); 0 when unknown.
int PreviewDirectionBit(const std::string& name);
// File name of one preview bit ("Preview_Left.png" ...); empty when unknown.
const char* PreviewFileName(int bit);
// Direction bits of a "Direction" value: white space removed from each
// comma-separated piece, exact names only; the default set when none matches.
int ParsePreviewDirections(const std::string& value);
// Red, green, blue of a "Color" value over the default colour; throws
// std::invalid_argument on a piece that holds no number.
void ParsePreviewColour(const std::string& value, float rgba[4]);

// Reads the preview settings, stores the direction bits in the slicer, empties
// the slicer's configuration and renders the previews of its mesh list, one
// image per set bit in ascending bit order.
void ReadPreviewConfig(MeshSlicer& slicer, std::vector<std::shared_ptr<core::Image>>& images);

// Writes text to a file (replaced whole); false with a core log line when it
// cannot be written.
bool ExportText(const std::wstring& path, const std::string& text);

}  // namespace printing
