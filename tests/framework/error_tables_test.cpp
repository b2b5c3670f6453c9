/*
 * Checks how an algorithm's error code is turned into the code and text shown to the front end.
 * EncapsulateError joins two tables by the algorithm code: a list of code pairs, in which the
 * first pair for a code wins, and a map of descriptions. The tests pin single rows, then the sizes
 * and order of the tables, and last what happens to a code that has no description.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/vtx_error.h"

namespace {

TEST(FrameworkErrorTables, EncapsulationOfAlgorithmCodes) {
  struct Row {
    int code;
    int frontEnd;
    const char* message;
  };
  // Several algorithm codes may share one front-end code: -711, -712 and -713 all give 40008002
  // and differ only in their text, so the front-end code alone does not lead back to the cause.
  const Row rows[] = {
      {-201, 41020002, "Got exception"},  // the second pair, 41020003, never counts
      {-100, 41020004, "Illegal input parameters"},
      {-102, 41020005, "Input parameter number is invalid"},
      {-2, 41020009, "Error when handling input or output stream"},
      {-12, 40012002, "Illegal model matrix"},  // first pair and first text win
      {-11, 40004002, "Illegal quality parameter"},
      {-55, 40003006, "Tag outbound"},
      {-73, 40002002, "model mesh disapper error"},
      {-508, 40018004, "shells num exceeds limit"},
      {-555, 41005003, "straighten throught bjd head not found"},
      {-608, 40007002, "scaffold base empty"},
      {-650, 41021001, "strut params empty"},
      {-703, 40008002, " calculate q index in dir failed"},
      {-711, 40008002, "slice supports or base not found"},
      {-712, 40008002, "slice parse tech bag error"},
      {-713, 40008002, "The number of files is invalid"},
      {-751, 40019002, "(un)group model json data error"},
      {-807, 40007002, "miniature shell empty mesh"},
      {-905, 40003002, "Detector get name error"},
      {-1000, 41020003, "General default error"},
      {-350, 41020004, "axis error, can be only in [0, 2]"},
      {-450, 41020003, "model place fail"},
      {-141, 40009002, "repair parse failed"},
      {-501, 40018004, "split load file error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const vtx::EncapsulatedError e = vtx::EncapsulateError(row.code);
    EXPECT_EQ(e.code, row.code);
    EXPECT_EQ(e.frontEndCode, row.frontEnd);
    EXPECT_EQ(e.message, row.message);
  }
}

TEST(FrameworkErrorTables, SizesAndStoredOrder) {
  EXPECT_EQ(vtx::error_descriptions().size(), 103u);
  // Every described code prints an eight-digit code.
  EXPECT_EQ(FrontEndCodeMap().size(), vtx::error_descriptions().size());
  // The order matters because the first pair wins. The pair (-201, 41020003) sits at index 2 while
  // -201 resolves to 41020002, so the winning pair has to stand before it.
  EXPECT_EQ(kFrontEndCodePairs[0], std::make_pair(-2, 41020009));
  EXPECT_EQ(kFrontEndCodePairs[2], std::make_pair(-201, 41020003));
  EXPECT_EQ(kFrontEndCodePairs[77], std::make_pair(-713, 40008002));
  for (const auto& [code, front_end] : FrontEndCodeMap()) {
    EXPECT_TRUE(vtx::error_descriptions().count(code)) << code;
    EXPECT_GE(front_end, 40000000);
    EXPECT_LE(front_end, 99999999);
  }
  for (const auto& [code, text] : vtx::error_descriptions()) EXPECT_FALSE(text.empty()) << code;
}

TEST(FrameworkErrorTables, CodeWithoutDescription) {
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share one list.
  for (auto make : {+[] { vtx::EncapsulateError(-12345); }, +[] { vtx::VtxError(0); },
                    +[] { vtx::DescriptionOf(-99); }}) {
    try {
      make();
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      // The whole text is compared, including the two spaces after the colon.
      EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
  }
}

TEST(FrameworkErrorTables, VtxErrorMessage) {
  EXPECT_EQ(vtx::VtxError(-604).message, "generate scaffold support error");
  // A message passed in replaces the table's text and no description is needed, so the undescribed
  // code -4242 does not throw below, whereas the form with only a code would.
  EXPECT_EQ(vtx::VtxError(-604, "voxel size is zero").message, "voxel size is zero");
  // An error's own message may carry a code that has no description.
  EXPECT_EQ(vtx::VtxError(-4242, "custom").code, -4242);
}

}  // namespace
