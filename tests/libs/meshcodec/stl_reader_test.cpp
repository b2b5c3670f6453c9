// The STL reader on ASCII and binary files, well-formed and damaged.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/libs/meshcodec/codec_fixtures.h"

namespace {

using namespace codec_test;

// Builds STL text and bytes in memory, writes each to a temporary directory and checks what the
// decoder makes of it. Facet gives one ASCII facet, AsciiStl wraps several in a solid, and
// BinaryStl lays out header, count and records; the tests then damage or vary these strings. The
// table test runs each case through one file path and compares face count, messages and status.
// The other two tests check exact coordinates, first on a small ASCII file, then on a large binary
// one. The generators put 1 in the second corner's x, which the table test relies on to spot
// facets of zeros.
std::string Facet(float x, const char *eol = "\n", const char *keyword = "facet") {
  const std::string v = std::to_string(x);
  return std::string("  ") + keyword + " normal 0 0 1" + eol + "    outer loop" + eol +
         "      vertex " + v + " 0 0" + eol + "      vertex 1 0 0" + eol +
         "      vertex 0 1 0.1" + eol + "    endloop" + eol + "  endfacet" + eol;
}

// The facets differ only in the x of their first corner, which equals the facet's index, so a test
// can tell which facet it got.
std::string AsciiStl(int facets, bool final_newline = true) {
  std::string text = "solid part\n";
  for (int i = 0; i < facets; ++i) text += Facet(float(i));
  text += "endsolid part";
  if (final_newline) text += "\n";
  return text;
}

// count and records are separate so that the header can disagree with the data: BinaryStl(5, 3)
// announces 5 but holds 84 + 3 * 50 = 234 bytes. The header text must fit in 80 bytes, because it
// is copied over the blank header without a check.
std::string BinaryStl(uint32_t count, int records, const char *header = "binary header") {
  std::string bytes(80, '\0');
  std::memcpy(&bytes[0], header, std::strlen(header));
  bytes.append(reinterpret_cast<const char *>(&count), 4);
  for (int r = 0; r < records; ++r) {
    const float values[12] = {0, 0, 1, float(r), 0, 0, 1, 0, 0, 0, 1, 0};
    bytes.append(reinterpret_cast<const char *>(values), 48);
    bytes.append(2, '\0');
  }
  return bytes;
}

struct StlCase {
  const char *name;
  std::string content;
  int faces;  // -1: the read must fail with "Incorrect STL format."
  // The reader reports that the header's count disagrees with the records.
  bool count_reported = false;
};

TEST(StlReader, AsciiAndBinaryCases) {
  std::string two_solids = AsciiStl(2) + "solid second\n" + Facet(7) + "endsolid second\n";
  std::string crlf = "solid part\r\n" + Facet(0, "\r\n") + Facet(1, "\r\n") + "endsolid part\r\n";
  std::string blank_lines = "solid part\n\n" + Facet(0) + "\n\n\n" + Facet(1) + "\n" + Facet(2) +
                            "\n\nendsolid part\n\n\n";
  std::string mixed_case = "solid part\n" + Facet(0, "\n", "FaCeT") + Facet(1, "\n", "FACET") +
                           "endsolid\n";
  std::string cut_in_facet = AsciiStl(2);
  // The inner search starts past the first "facet" and stops at the one inside the first
  // "endfacet". The outer search therefore finds the third corner of the second facet, and the
  // text ends with one whole facet and one that has two corners.
  cut_in_facet.resize(cut_in_facet.find("vertex 0 1 0.1", cut_in_facet.find("facet", 20)));
  std::string missing_endfacet = "solid p\n" + Facet(0);
  missing_endfacet.resize(missing_endfacet.rfind("  endfacet"));
  std::string lost_end = "solid p\n" + Facet(0);
  // Twelve characters are the eleven of "    endloop" and its newline, so the whole line goes and
  // no blank line stays behind.
  lost_end.erase(lost_end.find("    endloop"), 12);  // endfacet then directly the next facet
  lost_end += Facet(1) + "endsolid\n";
  std::string comma = "solid p\n" + Facet(0);
  comma.replace(comma.find("vertex 1 0 0"), 12, "vertex 1,5 0 0");
  // Writers that separate with tabs, shout every keyword or never close the solid.
  std::string tabs = AsciiStl(3);
  // The search resumes at the character just replaced, which is no longer a space, so the loop
  // moves on and ends when no space is left. Indentation turns into tabs too.
  for (size_t at = tabs.find(' '); at != std::string::npos; at = tabs.find(' ', at)) tabs[at] = '\t';
  std::string upper = AsciiStl(2);
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string no_endsolid = "solid p\n" + Facet(0) + Facet(1);

  // A face count of 0 is a successful read of an empty mesh, while -1 is a refusal. Where the
  // binary count disagrees with whole records, the records win: a count of 2 over 4 records gives
  // 4 faces and one message. One stray byte after the last record is refused instead.
  const StlCase cases[] = {
      {"one facet", AsciiStl(1), 1},
      {"one facet, no final newline", AsciiStl(1, false), 1},
      {"three facets, no final newline", AsciiStl(3, false), 3},
      {"blank lines", blank_lines, 3},
      {"two solids", two_solids, 3},
      {"carriage returns", crlf, 2},
      {"keyword case", mixed_case, 2},
      {"tab separators", tabs, 3},
      {"upper-case keywords", upper, 2},
      {"no endsolid", no_endsolid, 2},
      {"solid without facets", "solid x\nendsolid x\n", -1},
      {"cut inside a facet", cut_in_facet, -1},
      {"missing endfacet", missing_endfacet, -1},
      {"facet swallowed by a short facet", lost_end, -1},
      {"unreadable coordinate", comma, -1},
      {"binary, empty", BinaryStl(0, 0), 0},
      {"binary, count without records", BinaryStl(3, 0), 0, true},
      {"binary, header starts with solid", BinaryStl(2, 2, "solid but binary"), 2},
      {"binary, count beyond records", BinaryStl(5, 3), 3, true},
      {"binary, forged count", BinaryStl(0xFFFFFFFFu, 2), 2, true},
      {"binary, header counts half the records", BinaryStl(2, 4), 4, true},
      {"binary, a byte after the last record", BinaryStl(2, 2) + "x", -1},
      {"short and not ASCII", std::string(40, 'x'), -1},
      {"empty file", "", -1},
  };
  const auto dir = TempDir("stl");
  for (const StlCase &c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "case.stl";
    WriteFile(path, c.content);
    std::vector<std::string> messages;
    const draco_sl::MessageHandler previous =
        draco_sl::SetMessageHandler([&](const std::string &m) { messages.push_back(m); });
    auto result = draco_sl::StlDecoder().DecodeFromFile(path.string());
    // The handler refers to the local vector messages, so the previous one goes back before that
    // vector dies, and before an ASSERT can leave the test early.
    draco_sl::SetMessageHandler(previous);
    EXPECT_EQ(messages.size(), c.count_reported ? 1u : 0u);
    if (c.faces < 0) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.status().code(), -2);
      EXPECT_EQ(result.status().error_msg_string(), "Incorrect STL format.");
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.status().error_msg();
    const draco_sl::Mesh &mesh = *result.value();
    ASSERT_EQ(mesh.num_faces(), uint32_t(c.faces));
    EXPECT_EQ(mesh.num_points(), 3u * c.faces);
    EXPECT_EQ(mesh.num_attributes(), 1);
    for (uint32_t f = 0; f < mesh.num_faces(); ++f) {
      // Points are numbered in file order, three per face, so the middle corner of face 2 must be
      // point 7.
      EXPECT_EQ(mesh.face(draco_sl::FaceIndex(f))[1].value(), 3 * f + 1);
      // Every facet read has its own coordinates: no facet of zeros.
      const auto corners = FaceCorners(mesh, f);
      EXPECT_FLOAT_EQ(corners[1][0], 1.f);
    }
  }
}

TEST(StlReader, CoordinatesAreFloatsInFileOrder) {
  const auto dir = TempDir("stl_values");
  WriteFile(dir / "v.stl", AsciiStl(2));
  auto result = draco_sl::StlDecoder().DecodeFromFile((dir / "v.stl").string());
  ASSERT_TRUE(result.ok());
  const auto second = FaceCorners(*result.value(), 1);
  EXPECT_EQ(second[0][0], 1.f);
  EXPECT_EQ(second[2][2], 0.1f);  // the nearest float, not the double
  // Shared corners stay separate points.
  EXPECT_EQ(result.value()->num_points(), 6u);

  // A missing file shares code -2 with a malformed one; only the message tells them apart.
  auto missing = draco_sl::StlDecoder().DecodeFromFile((dir / "none.stl").string());
  EXPECT_EQ(missing.status().code(), -2);
  EXPECT_EQ(missing.status().error_msg_string(), "Unable to read input file.");
}

// A file of many records (read in parallel blocks): every face holds its own
// record's corners, in file order; a coordinate that is not finite anywhere,
// even in the last record, refuses the file.
TEST(StlReader, LargeBinaryFileKeepsEveryRecordInOrder) {
  const auto dir = TempDir("stl_large");
  constexpr int kRecords = 70000;
  std::string bytes(80, '\0');
  const uint32_t count = kRecords;
  bytes.append(reinterpret_cast<const char *>(&count), 4);
  // Each value is a multiple of 0.25 below 17,508, which a float holds exactly, so the comparison
  // further down can use != without a tolerance. For example, r = 2, k = 1, c = 2 gives 0.5 + 5 =
  // 5.5.
  auto corner = [](int r, int k, int c) { return float(r) * 0.25f + float(3 * k + c); };
  for (int r = 0; r < kRecords; ++r) {
    float values[12] = {0, 0, 1};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) values[3 + 3 * k + c] = corner(r, k, c);
    bytes.append(reinterpret_cast<const char *>(values), 48);
    bytes.append(2, '\0');
  }
  WriteFile(dir / "large.stl", bytes);
  auto read = draco_sl::StlDecoder().DecodeFromFile((dir / "large.stl").string());
  ASSERT_TRUE(read.ok());
  const draco_sl::Mesh &mesh = *read.value();
  ASSERT_EQ(mesh.num_faces(), uint32_t(kRecords));
  EXPECT_EQ(mesh.num_points(), uint32_t(3 * kRecords));
  // Mismatches are counted and checked once, so that a shifted block gives one failure and not up
  // to 630,000 of them.
  int wrong = 0;
  for (int r = 0; r < kRecords; ++r) {
    const auto corners = FaceCorners(mesh, uint32_t(r));
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) wrong += corners[k][c] != corner(r, k, c);
  }
  EXPECT_EQ(wrong, 0);

  std::string damaged = bytes;
  const float nan = std::nanf("");
  // Skips the 84 bytes before the records, the 69,999 earlier records and the 12-byte normal, then
  // seven floats. That is the y of the last record's third corner, at byte 3,500,074 of 3,500,084.
  std::memcpy(&damaged[84 + size_t(kRecords - 1) * 50 + 12 + 4 * 7], &nan, 4);
  WriteFile(dir / "nan.stl", damaged);
  std::string extras;
  auto refused = draco_sl::ReadMeshFromFile((dir / "nan.stl").string(), extras);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().error_msg_string(), "Mesh has a non-finite coordinate.");
  // The undamaged file passes through the same entry point, which shows that the NaN alone caused
  // the refusal.
  EXPECT_TRUE(draco_sl::ReadMeshFromFile((dir / "large.stl").string(), extras).ok());
}

}  // namespace
