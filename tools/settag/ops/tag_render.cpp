#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <memory>

#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "tools/settag/ops/tag_ops.h"

namespace {

struct FtLibrary {
  std::string fontBytes;  // the face reads from it while it lives
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FtLibrary() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

// The largest font file read (a collection of CJK faces is some tens of MiB).
constexpr std::uintmax_t kMaxFontFileBytes = std::uintmax_t{256} << 20;

// How many missing characters the warning names.
constexpr size_t kListedMissing = 20;

TagError Fail(const char* message) {
  vx_logger::LogError(message);
  return TagError::kFont;
}

TagError RenderGlyph(FT_Face face, char32_t code) {
  const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return Fail("SetTag: load freetype char index failed");
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return Fail("SetTag: render freetype font failed");
  return TagError::kOk;
}

}  // namespace

TagError RenderTextToImage(const std::wstring& text, const std::string& font_path, int& line_count, cv::Mat& image) {
  if (text.empty()) {
    vx_logger::LogError("SetTag: empty text");
    return TagError::kBadInput;
  }
  if (text.size() > kMaxTagTextLength) {
    vx_logger::LogError("SetTag: text longer than " + std::to_string(kMaxTagTextLength) + " characters");
    return TagError::kBadInput;
  }
  FtLibrary ft;  // released on every path
  if (FT_Init_FreeType(&ft.library) != 0) return Fail("SetTag: initialize freetype failed");
  // Read here rather than by FreeType: only a regular file, opened without
  // blocking (a FIFO in the configuration folder would wait for ever).
  if (ReadRegularFile(font_path, kMaxFontFileBytes, ft.fontBytes) != RegularFileRead::kOk) {
    vx_logger::LogError("SetTag: the font " + font_path + " is no regular file of at most 256 MiB, or unreadable");
    return TagError::kFont;
  }
  if (FT_New_Memory_Face(ft.library, reinterpret_cast<const FT_Byte*>(ft.fontBytes.data()),
                         static_cast<FT_Long>(ft.fontBytes.size()), 0, &ft.face) != 0)
    return Fail("SetTag: set freetype font failed");
  if (FT_Set_Pixel_Sizes(ft.face, 0, 256) != 0) return Fail("SetTag: initialize font-face failed");
  if (FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE) != 0) return Fail("SetTag: set freetype encode failed");

  if (TagError r = RenderGlyph(ft.face, U'['); r != TagError::kOk) return r;
  int maxTop = ft.face->glyph->bitmap_top;
  // Characters the font lacks come out as its missing-glyph box: say which,
  // and refuse a text of which nothing would be drawn as written.
  std::string missing;
  size_t found = 0, lacking = 0;
  for (wchar_t c : text) {
    if (TagError r = RenderGlyph(ft.face, static_cast<char32_t>(c)); r != TagError::kOk) return r;
    maxTop = std::max(maxTop, ft.face->glyph->bitmap_top);
    if (c == L'\n') continue;
    if (FT_Get_Char_Index(ft.face, static_cast<FT_ULong>(c)) != 0) {
      ++found;
    } else if (++lacking <= kListedMissing) {
      char code[16];
      std::snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(c));
      missing += code;
    }
  }
  if (lacking > 0) {
    if (lacking > kListedMissing) missing += " ...";
    vx_logger::LogWarn("SetTag: " + std::to_string(lacking) + " characters not in the font, drawn as boxes:" +
                       missing);
  }
  if (lacking > 0 && found == 0) {
    vx_logger::LogError("SetTag: no character of the text is in the font");
    return TagError::kBadInput;
  }
  const int baseline = maxTop + 3;
  const FT_Size_Metrics& metrics = ft.face->size->metrics;
  const int lineHeight = maxTop + static_cast<int>(metrics.height >> 6) - static_cast<int>(metrics.ascender >> 6) + 3;
  if (lineHeight <= 0) return Fail("SetTag: initialize font-face failed");

  std::vector<std::vector<cv::Mat>> lines;
  std::vector<cv::Mat> current;
  int w = 0, maxW = 0;
  for (wchar_t c : text) {
    if (c == L'\n') {
      if (w > 0) {
        lines.push_back(std::move(current));
        current.clear();
      }
      maxW = std::max(maxW, w);
      w = 0;
      continue;
    }
    if (TagError r = RenderGlyph(ft.face, static_cast<char32_t>(c)); r != TagError::kOk) return r;
    const FT_GlyphSlot glyph = ft.face->glyph;
    const int advance = static_cast<int>(glyph->metrics.horiAdvance >> 6);
    cv::Mat box = cv::Mat::zeros(lineHeight, std::max(advance, 0), CV_8UC1);
    const FT_Bitmap& bitmap = glyph->bitmap;
    if (c != L' ' && c != L'\t' && bitmap.rows > 0 && bitmap.width > 0 && advance > 0 &&
        bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (int j = 0; j < static_cast<int>(bitmap.rows); ++j) {
        const int row = j + baseline - glyph->bitmap_top;
        if (row < 0 || row >= lineHeight) continue;
        const unsigned char* source = bitmap.buffer + static_cast<std::ptrdiff_t>(j) * bitmap.pitch;
        for (int k = 0; k < static_cast<int>(bitmap.width); ++k) {
          const int column = k + glyph->bitmap_left;
          if (column < 0 || column >= advance) continue;
          box.at<unsigned char>(row, column) = source[k];
        }
      }
    }
    if (advance > 0) {
      current.push_back(box);
      w += advance;
    }
  }
  if (w > 0) lines.push_back(std::move(current));
  const int width = std::max(maxW, w);
  line_count = static_cast<int>(lines.size());
  if (lines.empty()) {
    vx_logger::LogError("SetTag: empty text");
    return TagError::kBadInput;
  }
  if (static_cast<long long>(line_count) * lineHeight * width > kMaxTagImagePixels) {
    vx_logger::LogError("SetTag: text image larger than " + std::to_string(kMaxTagImagePixels) + " pixels");
    return TagError::kBadInput;
  }
  image = cv::Mat::zeros(line_count * lineHeight, width, CV_8UC1);
  for (size_t i = 0; i < lines.size(); ++i) {
    int x = 0;
    for (const cv::Mat& box : lines[i]) {
      box.copyTo(image(cv::Rect(x, static_cast<int>(i) * lineHeight, box.cols, box.rows)));
      x += box.cols;
    }
  }
  // Blanks alone (spaces, tabs) take room but draw nothing: there is no tag
  // to trace, and the caller should hear which text that was.
  if (cv::countNonZero(image) == 0) {
    vx_logger::LogError("SetTag: text \"" + WideToUtf8(text) + "\" draws nothing, it holds only blanks");
    image.release();
    return TagError::kBadInput;
  }
  return TagError::kOk;
}
