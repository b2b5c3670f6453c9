/*
 * Checks how a part description in a protobuf message or in JSON becomes a params::PartInfo, and
 * which inputs each route refuses. The table tests start from a valid base, apply one change per
 * row and look at the outcome, so a failure points to that change. The message route needs the
 * named files to exist, which is why the fixture writes them, while the JSON route accepts a path
 * that leads nowhere. The other tests call the matrix helpers, the placement check and the part
 * limit directly. The part limit test changes an environment variable of the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <array>
#include "frame_test_support.h"
#include "framework/common_param.h"
#include "framework/part_info.h"
#include "framework/request_fields.h"

namespace {

using frame_test::ScratchDir;
using PartMessage = protobuf::pre::common::PartInfo;

// Turns a thrown message into text for comparison. The fallback text contains none of the expected
// errors, so a call that fails to throw also fails the check. Exceptions outside std::exception
// pass through to the test framework.
std::string ErrorText(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Entry i of a recognisable placement that can place a part: base + i, with 50
// added on the diagonal so that the linear block is not singular.
// Value i of a placement stored column by column; its bottom row (3, 7, 11,
// 15) is 0 0 0 1.
double Entry(int i, double base = 0) {
  // The bottom row ignores base: Entry(3, 100) is 0 and Entry(15, 100) is 1.
  if (i % 4 == 3) return i == 15 ? 1 : 0;
  // Entry(5) is 5 + 50 = 55 and Entry(12, 100) is 112. Without the 50 the columns (0,1,2), (4,5,6)
  // and (8,9,10) would be dependent, as the first and third add up to twice the second, and the
  // placement would be refused as singular.
  return base + i + (i % 5 == 0 ? 50 : 0);
}

class FrameworkPartInfo : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in declaration order, and the two paths
  // below are built from it. Each test has its own fixture object and so its own directory.
  ScratchDir dir;
  std::string mesh = dir / "part.slm";
  std::string support = dir / "support.slm";

  // One byte is enough, because the conversion tests need the files to exist and not to hold a
  // real mesh.
  void SetUp() override {
    frame_test::WriteFile(mesh, "m");
    frame_test::WriteFile(support, "s");
  }

  // The smallest message these tests build that converts as it stands. It is returned by value, so
  // a test can change its copy freely.
  PartMessage Message() const {
    PartMessage m;
    m.set_partname("tooth");
    m.set_infilepath(mesh);
    for (int i = 0; i < 16; ++i) m.add_adaptmatrix4(Entry(i));
    return m;
  }
};

TEST_F(FrameworkPartInfo, ConvertsAMessage) {
  PartMessage m = Message();
  m.set_partid(42);
  m.set_modeltype("model");
  m.set_supportpath(support);
  // Base 100 keeps these values apart from the part's own matrix, so mixing up the two fields
  // would show.
  for (int i = 0; i < 16; ++i) m.add_supportmatrix(Entry(i, 100));
  auto* point = m.add_editsupportpoints();
  point->set_x(1);
  point->set_y(2);
  point->set_z(3);
  point->set_type("delete");
  m.add_supportindexs(7);
  // Above the int32 maximum of 2147483647. The expected result keeps the same 32 bits, which read
  // as 4000000000 - 4294967296 = -294967296.
  m.add_supportindexs(4000000000u);
  m.set_orisupportlowestpoints("low");
  m.set_sidethickness(2.0);

  params::PartInfo part;
  ASSERT_TRUE(ConvertPartInfo(part, m));
  EXPECT_EQ(part.partName, "tooth");
  EXPECT_EQ(part.inFilePath, mesh);
  ASSERT_EQ(part.adaptMatrix4.size(), 4u);
  // Each inner vector holds four consecutive values of the list, so vector 1 is entries 4 to 7: 4,
  // 5 + 50, 6 and the bottom row's 0.
  EXPECT_EQ(part.adaptMatrix4[1], (std::vector<double>{4, 55, 6, 0}));
  EXPECT_EQ(part.partId, 42u);
  EXPECT_EQ(part.modelType, "model");
  EXPECT_EQ(part.supportPath, support);
  // Entries 12 to 15 with base 100; the last one is the fixed 1 of the bottom row.
  EXPECT_EQ(part.supportMatrix[3], (std::vector<double>{112, 113, 114, 1}));
  // A matrix that was not sent stays empty and is not replaced by an identity.
  EXPECT_TRUE(part.baseMatrix.empty());
  ASSERT_EQ(part.editSupportPoints.size(), 1u);
  EXPECT_EQ(part.editSupportPoints[0].type, "delete");
  EXPECT_EQ(part.editSupportPoints[0].z, 3);
  EXPECT_EQ(part.supportIndexs, (std::vector<std::int32_t>{7, static_cast<std::int32_t>(4000000000u)}));
  EXPECT_EQ(part.oriSupportLowestPoints, "low");
}

TEST_F(FrameworkPartInfo, RefusedMessages) {
  struct Row {
    const char* label;
    std::function<void(PartMessage&)> change;
    bool ok;
  };
  // The accepted rows mark the limits of the refusals. A support path that was never set passes
  // while one set to "" does not, so presence counts and not just content. No placement at all
  // passes, 15 values do not, and a 17th value does no harm.
  const Row rows[] = {
      {"no part file", [](PartMessage& m) { m.clear_infilepath(); }, false},
      {"missing part file", [&](PartMessage& m) { m.set_infilepath(dir / "none.slm"); }, false},
      {"support path set but empty", [](PartMessage& m) { m.set_supportpath(""); }, false},
      {"support path not set", [](PartMessage&) {}, true},
      {"missing hull file", [&](PartMessage& m) { m.set_hullpath(dir / "hull.slm"); }, false},
      {"empty placement matrix", [](PartMessage& m) { m.clear_adaptmatrix4(); }, true},
      {"placement of 15 values", [](PartMessage& m) { m.mutable_adaptmatrix4()->RemoveLast(); }, false},
      {"base matrix of one value", [](PartMessage& m) { m.add_basematrix(1); }, false},
      {"placement of 17 values", [](PartMessage& m) { m.add_adaptmatrix4(99); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A new message for each row, so that changes do not add up from row to row.
    PartMessage m = Message();
    row.change(m);
    params::PartInfo part;
    if (!row.ok) {
      EXPECT_THROW(ConvertPartInfo(part, m), intake::FieldError);
      continue;
    }
    EXPECT_TRUE(ConvertPartInfo(part, m));
    {
      // Empty for the row that clears the placement. The other accepted rows, the one with 17
      // values included, must give exactly four vectors.
      EXPECT_TRUE(part.adaptMatrix4.empty() || part.adaptMatrix4.size() == 4u);
    }
  }
}

TEST_F(FrameworkPartInfo, FromJson) {
  std::vector<double> flat(16);
  for (int i = 0; i < 16; ++i) flat[i] = Entry(i);
  nlohmann::json j = {{"partName", "p"},
                      {"inFilePath", "/not/checked.slm"},
                      {"adaptMatrix4", flat},
                      {"supportMatrix", flat},
                      {"baseMatrix", flat},
                      {"partId", 9},
                      {"supportPointsNumber", 3},
                      {"supportIndexs", {1, 2}},
                      {"editSupportPoints", {{{"x", 1}, {"y", 2}, {"z", 3}}, {{"x", 4}, {"y", 5}, {"z", 6.5}}}},
                      {"shellPath", "ignored"}};
  params::PartInfo part;
  EXPECT_TRUE(params::from_json(part, j));
  // No such file exists, yet the path is kept: unlike the message conversion, this route does not
  // look at the disk.
  EXPECT_EQ(part.inFilePath, "/not/checked.slm");
  // Entry(0) is 0 + 50, and the fourth value is the bottom row's 0.
  EXPECT_EQ(part.adaptMatrix4[0], (std::vector<double>{50, 1, 2, 0}));
  EXPECT_EQ(part.adaptMatrix4[3], (std::vector<double>{12, 13, 14, 1}));
  EXPECT_EQ(part.supportMatrix.size(), 4u);
  EXPECT_EQ(part.baseMatrix.size(), 4u);
  EXPECT_EQ(part.partId, 9u);
  EXPECT_EQ(part.supportPointsNumber, 3);
  EXPECT_EQ(part.supportIndexs, (std::vector<std::int32_t>{1, 2}));
  ASSERT_EQ(part.editSupportPoints.size(), 2u);
  EXPECT_EQ(part.editSupportPoints[1].z, 6.5);
  // The points carry no type in the JSON, and that leaves an empty string instead of an error.
  EXPECT_EQ(part.editSupportPoints[1].type, "");
  EXPECT_EQ(part.shellPath, "");  // not read from JSON
}

TEST_F(FrameworkPartInfo, FromJsonErrors) {
  // These two keys are enough for a valid part, so the error in each row comes from its own
  // change.
  const nlohmann::json base = {{"partName", "p"}, {"inFilePath", "f"}};
  struct Row {
    const char* label;
    std::function<void(nlohmann::json&)> change;
    // Looked for as a part of the message, so a row may give only the words that matter, such as
    // "in range".
    std::string error;
  };
  // Each refusal names its field.
  const Row rows[] = {
      {"missing inFilePath", [](nlohmann::json& j) { j.erase("inFilePath"); }, "inFilePath is missing"},
      {"numeric partName", [](nlohmann::json& j) { j["partName"] = 1; }, "partName must be a string, not number"},
      {"matrix of 15", [](nlohmann::json& j) { j["adaptMatrix4"] = std::vector<double>(15, 1.0); },
       "adaptMatrix4 must hold 16 numbers"},
      {"matrix of three rows",
       [](nlohmann::json& j) { j["adaptMatrix4"] = std::vector<std::vector<double>>(3, std::vector<double>(4)); },
       "adaptMatrix4 must hold 16 numbers"},
      {"row of text", [](nlohmann::json& j) { j["adaptMatrix4"] = {{1, 2, 3, 4}, {"a", 2, 3, 4}, {}, {}}; },
       "type must be number, but is string"},
      {"point without z", [](nlohmann::json& j) { j["editSupportPoints"] = {{{"x", 1}, {"y", 2}}}; },
       "editSupportPoints[0].z is missing"},
      {"indices not an array", [](nlohmann::json& j) { j["supportIndexs"] = 3; },
       "supportIndexs must be an array"},
      {"not an object", [](nlohmann::json& j) { j = nlohmann::json::array(); }, "must be an object, not array"},
      // Numbers are read with type and range checks.
      {"boolean partId", [](nlohmann::json& j) { j["partId"] = true; }, "partId must be a number, not boolean"},
      {"negative partId", [](nlohmann::json& j) { j["partId"] = -1; }, "partId value -1 is not a whole number in range"},
      {"fractional count", [](nlohmann::json& j) { j["supportPointsNumber"] = 1.5; }, "not a whole number"},
      {"count beyond 32 bits", [](nlohmann::json& j) { j["supportPointsNumber"] = 4294967297ll; }, "in range"},
      {"index 1e300", [](nlohmann::json& j) { j["supportIndexs"] = {1, 1e300}; }, "supportIndexs[1]"},
      {"boolean coordinate", [](nlohmann::json& j) { j["editSupportPoints"] = {{{"x", true}, {"y", 2}, {"z", 3}}}; },
       "editSupportPoints[0].x must be a number, not boolean"},
      {"model type with a separator", [](nlohmann::json& j) { j["modelType"] = "sub/../../x"; },
       "modelType must be one file name component"},
      {"model type with a line feed", [](nlohmann::json& j) { j["modelType"] = "a\nb"; },
       "modelType must be one file name component"},
  };
  // The count 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits before the
  // range check. The index 1e300 is second in its list, so its error must name position [1].
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    nlohmann::json j = base;
    row.change(j);
    params::PartInfo part;
    EXPECT_TRUE(Contains(ErrorText([&] { params::from_json(part, j); }), row.error))
        << ErrorText([&] { params::from_json(part, j); });
  }
}

TEST_F(FrameworkPartInfo, ControlCharactersInPathsAreRefused) {
  for (const char* key : {"inFilePath", "supportPath", "basePath", "oriSupport", "hullPath"}) {
    SCOPED_TRACE(key);
    nlohmann::json j = {{"partName", "p"}, {"inFilePath", "f"}};
    // Replaces inFilePath when that is the key and adds the field otherwise, so the tested path is
    // the only bad value.
    j[key] = std::string("a\nb");
    params::PartInfo part;
    EXPECT_THROW(params::from_json(part, j), UnsafeRequestError);
  }
  protobuf::pre::common::PartInfo message;
  // The explicit length 3 keeps the embedded NUL; built from the bare literal, the string would
  // end after "x".
  message.set_infilepath(std::string("x\0y", 3));
  params::PartInfo part;
  EXPECT_THROW(ConvertPartInfo(part, message), UnsafeRequestError);
}

TEST(FrameworkMatrixHelpers, ShortListsAreRefused) {
  google::protobuf::RepeatedField<double> values;
  // Fifteen values, one fewer than a full matrix, to test the lower limit exactly.
  for (int i = 0; i < 15; ++i) values.Add(i);
  EXPECT_THROW(MatrixFromRepeated16(values), std::invalid_argument);
  EXPECT_THROW(MatrixFromList16(values), std::invalid_argument);
  values.Add(15);
  // Each value equals its index, so vector 2 must be 8 to 11. MatrixFromList16 groups the same way
  // but yields floats.
  EXPECT_EQ(MatrixFromRepeated16(values)[2], (std::vector<double>{8, 9, 10, 11}));
  EXPECT_EQ(MatrixFromList16(values)[3], (std::vector<float>{12, 13, 14, 15}));
}

TEST(FrameworkMatrixHelpers, RowMajorAndFloatRows) {
  // Column-major storage with the translation in elements 12 to 14.
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  const auto rows = Matrix4ToRowMajor16(m);
  // The element at column c and row r moves from index 4c + r to 4r + c. The translation at 12, 13
  // and 14 therefore lands at 3, 7 and 11, and the bottom row takes the last four places.
  EXPECT_EQ(rows[3], 1);
  EXPECT_EQ(rows[7], 2);
  EXPECT_EQ(rows[11], 3);
  EXPECT_EQ(rows[12], 0);
  EXPECT_EQ(rows[15], 1);

  // A boolean counts as a number here: true becomes 1.
  EXPECT_EQ(ParseJsonFloatMatrix("[[1, 2.5], [true, 0]]"),
            (params::MatrixRowsF{{1.0f, 2.5f}, {1.0f, 0.0f}}));
  // An object is read as the list of its values. The keys are dropped, and the rows follow the key
  // order of nlohmann::json, which is sorted.
  EXPECT_EQ(ParseJsonFloatMatrix(R"({"a": [1], "b": [2]})"), (params::MatrixRowsF{{1.0f}, {2.0f}}));
  EXPECT_THROW(ParseJsonFloatMatrix("[[\"x\"]]"), nlohmann::json::type_error);
  // 1e300 fits a double but not a float, so it is refused instead of turning into infinity.
  EXPECT_THROW(ParseJsonFloatMatrix("[[1e300]]"), nlohmann::json::out_of_range);
  EXPECT_THROW(ParseJsonFloatMatrix("[["), nlohmann::json::parse_error);
}

TEST(FrameworkPlacement, OnlyPlacementsThatCanPlaceAPartPass) {
  // Cuts the flat list into fours without transposing, so the tables below are in storage order,
  // with the translation at indices 12 to 14.
  const auto rows = [](std::array<double, 16> v) {
    params::MatrixRows m(4, std::vector<double>(4));
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = v[i];
    return m;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Placements that a stricter check might wrongly refuse. The mirror has determinant -2 * 0.5 * 1
  // = -1, so the sign must not matter. The small scale has determinant 1e-9, so a small value
  // alone must not count as singular. Tiny rounding errors in the bottom row are accepted too.
  const std::pair<const char*, std::array<double, 16>> usable[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"translation", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 50, -20, 3, 1}},
      {"bottom row off by rounding", {1, 0, 0, 1e-17, 0, 1, 0, -1e-17, 0, 0, 1, 0, 50, -20, 3, 1 + 1e-15}},
      {"mirror and scale", {-2, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"small scale", {1e-3, 0, 0, 0, 0, 1e-3, 0, 0, 0, 0, 1e-3, 0, 0, 0, 0, 1}},
  };
  // Well-formed 4x4 matrices that still cannot place a part. All ones and the flattened z have
  // determinant 0. The matrix written row by row has 50, -20 and 3 at indices 3, 7 and 11, where
  // the bottom row needs zeros. The empty braces give sixteen zeros.
  const std::pair<const char*, std::array<double, 16>> refused[] = {
      {"all ones", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"all 2^31", {2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0,
                    2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0,
                    2147483648.0, 2147483648.0, 2147483648.0, 2147483648.0}},
      {"scale 1e29", {1e29, 0, 0, 0, 0, 1e29, 0, 0, 0, 0, 1e29, 0, 0, 0, 0, 1}},
      {"zeros", {}},
      {"flattened z", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"NaN entry", {1, 0, 0, 0, 0, nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"infinite translation", {1, 0, 0, inf, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"huge translation", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1e9, 1}},
      {"NaN projective entry", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, nan}},
      {"written row by row (translation in the bottom row)", {1, 0, 0, 50, 0, 1, 0, -20, 0, 0, 1, 3, 0, 0, 0, 1}},
      {"projective bottom row", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}},
  };
  for (const auto& [label, values] : usable) EXPECT_TRUE(IsUsablePlacement(rows(values))) << label;
  for (const auto& [label, values] : refused) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(IsUsablePlacement(rows(values)));
    EXPECT_THROW(RequireUsablePlacement(rows(values), "adaptMatrix4"), intake::FieldError);
  }
  // An empty matrix means that no placement was given and passes, in line with the message that
  // has no placement values.
  EXPECT_TRUE(IsUsablePlacement(params::MatrixRows()));
}

TEST_F(FrameworkPartInfo, PartsWithUnusablePlacementsAreRefusedRequests) {
  // Every matrix a part carries: its own and those of its support and base.
  PartMessage m = Message();
  // The count is right and the values are finite, so only the placement check can refuse this
  // matrix.
  for (int i = 0; i < 16; ++i) m.set_adaptmatrix4(i, 1.0);
  params::PartInfo part;
  EXPECT_THROW(ConvertPartInfo(part, m), UnsafeRequestError);
  // Starts again from a valid message, so that the support matrix is the only cause of the next
  // refusal.
  m = Message();
  m.set_supportpath(support);
  for (int i = 0; i < 16; ++i) m.add_supportmatrix(i == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.0);
  EXPECT_THROW(ConvertPartInfo(part, m), UnsafeRequestError);

  nlohmann::json j = {{"partName", "p"}, {"inFilePath", "f"}, {"baseMatrix", std::vector<double>(16, 1.0)}};
  EXPECT_THROW(params::from_json(part, j), UnsafeRequestError);
  // 1e300 is finite but stands at index 3, in the bottom row, where 0 is needed.
  j = {{"partName", "p"}, {"inFilePath", "f"}, {"adaptMatrix4", {1, 0, 0, 1e300, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
  EXPECT_THROW(params::from_json(part, j), UnsafeRequestError);
}

TEST(FrameworkPartCount, LimitComesFromTheSettingWithADefault) {
  // Removes a value inherited from the environment, which would otherwise hide the default.
  unsetenv("RESIN_MAX_PARTS");
  EXPECT_EQ(MaxPartCount(), kDefaultMaxParts);
  // The limit is inclusive: the default count itself passes and one more is refused.
  EXPECT_NO_THROW(RequirePartCount(kDefaultMaxParts));
  EXPECT_THROW(RequirePartCount(kDefaultMaxParts + 1), UnsafeRequestError);
  // Takes effect at once in the same process, so the limit must not be cached from the calls
  // above.
  setenv("RESIN_MAX_PARTS", "3", 1);
  EXPECT_NO_THROW(RequirePartCount(3));
  EXPECT_THROW(RequirePartCount(4), UnsafeRequestError);
  // Zero, a negative number, text and an empty value fall back to the default; they neither raise
  // an error nor lift the limit.
  for (const char* unusable : {"0", "-5", "ten", ""}) {
    setenv("RESIN_MAX_PARTS", unusable, 1);
    EXPECT_EQ(MaxPartCount(), kDefaultMaxParts) << unusable;
  }
  // Later tests in this process then see the default limit again.
  unsetenv("RESIN_MAX_PARTS");
}

}  // namespace

TEST(FrameworkMatrixJson, FlatAndNestedFormsAgreeAndShortFormsThrow) {
  nlohmann::json flat = nlohmann::json::array(), nested = nlohmann::json::array();
  for (int g = 0; g < 4; ++g) {
    nlohmann::json group = nlohmann::json::array();
    for (int k = 0; k < 4; ++k) {
      // All sixteen values differ, so a swapped pair would show, and the added 0.5 would reveal a
      // detour through integers. Group 2 starts at 4 * 2 + 0 + 0.5 = 8.5.
      flat.push_back(4 * g + k + 0.5);
      group.push_back(4 * g + k + 0.5);
    }
    nested.push_back(group);
  }
  EXPECT_EQ(MatrixFromJson16(flat), MatrixFromJson16(nested));
  EXPECT_EQ(MatrixFromJson16(nested)[2], (std::vector<double>{8.5, 9.5, 10.5, 11.5}));
  // Three ways to break the nested form: a group missing, one group with three values, and a plain
  // number in place of a group. The last one still begins with a valid group, so looking at the
  // first element alone is not enough.
  nlohmann::json three_groups = nested;
  three_groups.erase(3);
  nlohmann::json short_group = nested;
  short_group[1].erase(2);
  nlohmann::json mixed = nested;
  mixed[2] = 7;
  // Expects the common base class, so the kind of JSON error may differ between the three cases.
  for (const auto* bad : {&three_groups, &short_group, &mixed}) EXPECT_THROW(MatrixFromJson16(*bad), nlohmann::json::exception);
}
