// The crystal lattice filling on mesh files: the settings are checked before
// any file is read (matrix first), reader and writer failures come back as
// their statuses, and the written lattice is the lattice of the wall with its
// faces reversed, whatever the matrix holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "core/io/model_convert.h"
#include "tests/tools/hollow/hollow_fixtures.h"
#include "tools/hollow/ops/crystal_filling.h"
#include "tools/model_ops/files/model_file_reader.h"
#include "tools/model_ops/files/model_file_writer.h"

namespace fs = std::filesystem;
using namespace hollow_fixtures;

namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CrystalFiles, FillsTheReversedWallFromFiles) {
  const fs::path dir = fs::temp_directory_path() / ("crystal_files_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string wall = (dir / "wall.stl").string(), cell = (dir / "cell.stl").string();
  V3 Vw, Vc;
  F3 Fw, Fc;
  Cube(-18, 18, Vw, Fw);  // outward: the filling turns it to face the cavity
  Cube(-0.5, 0.5, Vc, Fc);
  Vc.col(1) *= 0.3;
  Vc.col(2) *= 0.3;
  ASSERT_EQ(ModelConvert::WriteModel(wall, Vw, Fw, "", true, 0, 22, false), 0);
  ASSERT_EQ(ModelConvert::WriteModel(cell, Vc, Fc, "", true, 0, 22, false), 0);

  const std::vector<double> m16(16, 0.0), m15(15, 0.0);
  std::vector<double> other(16, 0.0);
  for (int i = 0; i < 16; ++i) other[i] = i * 1.5 - 3;
  const std::string missing = (dir / "missing.stl").string();
  // A missing output folder is created only when its parent exists.
  const std::string nowhere = (dir / "no_such_dir" / "deeper" / "out.slm").string();
  struct Case {
    const char* name;
    std::string wall, cell, out;
    const std::vector<double>* matrix;
    int density;
    bool expectZero;
    int code;  // when not expecting 0; 1 means "any non-zero"
  };
  const std::string outA = (dir / "a.slm").string(), outB = (dir / "b.slm").string();
  const std::vector<Case> cases = {
      {"matrixFirst", missing, missing, outA, &m15, 0, false, model_ops::kBadModelMatrix},
      {"densityLow", missing, missing, outA, &m16, 0, false, model_ops::kIllegalInput},
      {"densityHigh", missing, missing, outA, &m16, 11, false, model_ops::kIllegalInput},
      {"wallUnreadable", missing, cell, outA, &m16, 5, false, 1},
      {"cellUnreadable", wall, missing, outA, &m16, 5, false, 1},
      {"writerFails", wall, cell, nowhere, &m16, 5, false, 1},
      {"zeros", wall, cell, outA, &m16, 5, true, 0},
      {"otherMatrix", wall, cell, outB, &other, 5, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = hollow_ops::CrystalFillingFiles(c.wall, c.cell, c.out, *c.matrix, c.density, 7, 0, 45);
    if (c.expectZero) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(fs::exists(c.out));
    } else if (c.code == 1) {
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(status, c.code);
    }
    // The failures come before any success in the table: none leaves a file.
    if (!c.expectZero) EXPECT_FALSE(fs::exists(outA));
  }
  // The matrix values are not used.
  EXPECT_TRUE(Bytes(outA) == Bytes(outB));

  // The file is the written lattice of the wall with its faces reversed: the
  // same bytes as that lattice written with the tool's settings, and a closed
  // lattice inside the wall's box.
  V3 Vread, Vcell, Vdirect, Vr;
  F3 Fread, Fcell, Fdirect, Fr;
  ASSERT_EQ(model_ops::ReadModelFile(wall, Vread, Fread, true, false), 0);
  ASSERT_EQ(model_ops::ReadModelFile(cell, Vcell, Fcell, true, false), 0);
  Fread.col(1).swap(Fread.col(2));
  ASSERT_EQ(hollow_ops::CrystalFilling(Vread, Fread, Vcell, Fcell, Vdirect, Fdirect, 7, 0, 45, 40, 0.5f, 0.2f, 0.5f, 5),
            hollow_ops::CrystalError::kOk);
  const std::string direct = (dir / "direct.slm").string();
  ASSERT_EQ(model_ops::WriteModelFile(direct, Vdirect, Fdirect, 1, 6, 22), 0);
  EXPECT_TRUE(Bytes(outA) == Bytes(direct));
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(outA, Vr, Fr, extras, true, false, true), 0);
  EXPECT_GT(Fr.rows(), 12);
  EXPECT_LE(Vr.cwiseAbs().maxCoeff(), 18 + 1e-4);
  EXPECT_TRUE(ClosedOriented(Fr));
  fs::remove_all(dir);
}

}  // namespace
