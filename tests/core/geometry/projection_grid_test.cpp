/*
 * Projects small flat or separate pieces of mesh onto a grid of square cells and reads single
 * cells back to check how drawing, filling and clearing treat them. A point belongs to the cell
 * found by rounding its offset from the grid origin up, and the expected cell numbers follow from
 * that rule. Contour calls set cells to 255, whereas the face and rectangle calls clear them, so
 * those tests start from a full grid. Each grid comes from Create and is handed back through
 * Delete.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/geometry/projection_grid.h"

namespace {

// A flat mesh whose vertices span [0, 10] x [0, 10] with a square loop of
// edges (vertices 0..3) and an inner loop (vertices 4..7).
core::Mesh LoopsMesh() {
  core::Mesh m;
  const double outer[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const double inner[4][2] = {{3, 3}, {7, 3}, {7, 7}, {3, 7}};
  for (const auto& p : outer) m.AddVertex(p[0], p[1], 0);
  for (const auto& p : inner) m.AddVertex(p[0], p[1], 0);
  // The two faces cover the outer square only; vertices 4 to 7 belong to no face and serve just as
  // ends of the inner loop's edges.
  m.AddFace(0, 1, 2);
  m.AddFace(0, 2, 3);
  return m;
}

// Four edges that close on themselves: Loop(4) gives 4-5, 5-6, 6-7 and 7-4.
core::IndexPairList Loop(int32_t base) { return {{base, base + 1}, {base + 1, base + 2}, {base + 2, base + 3}, {base + 3, base}}; }

// Cells are stored row by row, j being the row. There is no range check, so i and j must lie
// inside the grid.
uint8_t Cell(const core::ProjectionGrid& g, int i, int j) { return g.GetPixels()[static_cast<size_t>(j) * g.GetCols() + i]; }

TEST(GridFrame, CeilingCellConvention) {
  core::GridFrame f(1.0, 2.0, 0.5);
  EXPECT_EQ(f.CellOf(1.0, 2.0), core::_Vector2<int32_t>(0, 0));
  // The offset 0.25 is half a cell and rounds up to 1, while in the next line an offset of exactly
  // one cell stays at 1.
  EXPECT_EQ(f.CellOf(1.25, 2.25), core::_Vector2<int32_t>(1, 1));
  EXPECT_EQ(f.CellOf(1.5, 2.0), core::_Vector2<int32_t>(1, 0));
  // Values beyond the int32_t range are clamped to its ends, as converting such a double directly
  // would be undefined.
  EXPECT_EQ(f.CellOf(1e300, -1e300), core::_Vector2<int32_t>(INT32_MAX, INT32_MIN));
  EXPECT_DOUBLE_EQ(f.CellArea(), 0.25);
  // The corner is origin plus index times cell size: 1 + 2 * 0.5 = 2 and 2 + 3 * 0.5 = 3.5. The
  // height passes through unchanged.
  EXPECT_EQ(f.CellCorner(2, 3, 7.0), core::_Vector3<double>(2.0, 3.5, 7.0));
}

TEST(ProjectionGrid, LastColumnAndRowExist) {
  core::Mesh m = LoopsMesh();
  core::ProjectionGrid* g = core::ProjectionGrid::Create(m, 1.0);
  // 10 cells of extent: cells 0..10, so the vertices at x = 10 and y = 10 are inside.
  EXPECT_EQ(g->GetCols(), 11);
  EXPECT_EQ(g->GetRows(), 11);
  // Edge 1-2 runs along x = 10, so it can only be drawn if the last column exists.
  g->DrawEdges(core::IndexPairList{{1, 2}});
  EXPECT_EQ(Cell(*g, 10, 0), 255);
  EXPECT_EQ(Cell(*g, 10, 10), 255);
  EXPECT_TRUE(g->IsOccupied({10.0, 5.0}));
  // 10.5 rounds up to column 11, one past the last, and -1 gives a negative column. Points outside
  // the grid count as empty.
  EXPECT_FALSE(g->IsOccupied({10.5, 5.0}));
  EXPECT_FALSE(g->IsOccupied({-1.0, 5.0}));
  core::ProjectionGrid::Delete(g);
}

TEST(ProjectionGrid, FillContoursAndKeepHoles) {
  core::Mesh m = LoopsMesh();
  core::IndexPairList edges = Loop(0);
  for (const auto& e : Loop(4)) edges.push_back(e);
  core::ProjectionGrid* filled = core::ProjectionGrid::Create(m, 0.1);
  filled->FillContours(edges);
  // At cell size 0.1, cell (50, 50) is the point (5, 5) inside the inner square, and cell (10, 50)
  // is (1, 5) between the two loops.
  EXPECT_EQ(Cell(*filled, 50, 50), 255);  // the inner loop's area is filled too
  EXPECT_EQ(Cell(*filled, 10, 50), 255);
  core::ProjectionGrid* holes = core::ProjectionGrid::Create(m, 0.1);
  holes->FillContoursKeepHoles(edges);
  EXPECT_EQ(Cell(*holes, 50, 50), 0);      // the hole stays empty
  EXPECT_EQ(Cell(*holes, 10, 50), 255);
  EXPECT_EQ(Cell(*holes, 29, 50), 255);    // border along the inner loop
  core::ProjectionGrid::Delete(filled);
  core::ProjectionGrid::Delete(holes);
}

TEST(ProjectionGrid, ContourLevelsGroupByDepth) {
  // 0 and 1 are siblings at the top; 2 is 0's child; 3 is 2's child.
  std::vector<core::ContourRecord> h = {{1, -1, 2, -1}, {-1, 0, -1, -1}, {-1, -1, 3, 0}, {-1, -1, -1, 2}};
  std::vector<std::vector<int32_t>> levels;
  // A record holds the next sibling, previous sibling, first child and parent, with -1 for none.
  core::ProjectionGrid::ContourLevels(h, levels, 1);
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0], (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(levels[1], (std::vector<int32_t>{2}));
  EXPECT_EQ(levels[2], (std::vector<int32_t>{3}));
  levels.clear();
  core::ProjectionGrid::ContourLevels({}, levels, 3);
  // An empty hierarchy still produces one level, so callers can't take a non-empty result to mean
  // that contours exist.
  EXPECT_EQ(levels.size(), 1u);
}

TEST(ProjectionGrid, RectMeshGivesFacesToEveryRegion) {
  // Regions are face lists; three small separate triangles.
  core::Mesh m;
  for (int r = 0; r < 3; ++r) {
    m.AddVertex(4.0 * r, 0, 1);
    m.AddVertex(4.0 * r + 2, 0, 1);
    m.AddVertex(4.0 * r, 2, 2);
    m.AddFace(3 * r, 3 * r + 1, 3 * r + 2);
  }
  core::ProjectionGrid* g = core::ProjectionGrid::Create(m, 0.5);
  core::Mesh out;
  g->BuildRectMesh({{0}, {1}, {2}}, out);
  // The counts fit four vertices and two faces per region plus two further vertices: 3 * 4 + 2 =
  // 14 here, and 1 * 4 + 2 = 6 for the single region below.
  EXPECT_EQ(out.GetVertexCount(), 14);
  EXPECT_EQ(out.GetFaceCount(), 6u);
  EXPECT_TRUE(out.GetBoundingBox().Contains(m.GetBoundingBox().min));
  EXPECT_TRUE(out.GetBoundingBox().Contains(m.GetBoundingBox().max));
  // The output is replaced, not extended: 14 vertices become 6.
  g->BuildRectMesh({{1}}, out);
  EXPECT_EQ(out.GetVertexCount(), 6);
  EXPECT_EQ(out.GetFaceCount(), 2u);
  core::Mesh untouched = out;
  // With no regions the previous contents of out stay in place.
  g->BuildRectMesh({}, out);
  EXPECT_EQ(out.GetVertexCount(), untouched.GetVertexCount());
  core::ProjectionGrid::Delete(g);
}

TEST(ProjectionGrid, CleanRegionsKeepsTheTwoLargestBlobs) {
  // Blobs of 5, 3 and 1 square units, more than one unit apart, at cell 0.1.
  const double cell = 0.1;
  core::Image work(200, 60, 1), target(200, 60, 1);
  work.SetZero();
  target.SetZero();
  auto blob = [&](int x0, int w, int h) {
    for (int x = x0; x < x0 + w; ++x)
      for (int y = 10; y < 10 + h; ++y) work.SetValue(x, y, 255);
  };
  // 50 x 10 cells of 0.01 square units each make 5 units.
  blob(5, 50, 10);    // 5 units
  blob(80, 30, 10);   // 3 units
  blob(140, 10, 10);  // 1 unit
  core::ProjectionGrid::CleanRegions(work, target, 255, cell);
  EXPECT_NE(*target.At(30, 15), 0);
  EXPECT_NE(*target.At(95, 15), 0);
  EXPECT_EQ(*target.At(145, 15), 0);
}

TEST(ProjectionGrid, FaceFootprintsAndRectanglesAreCleared) {
  // Two square plates of 2 x 2 units far apart, two triangles each.
  core::Mesh m;
  for (int r = 0; r < 2; ++r) {
    const double x0 = 6.0 * r;
    m.AddVertex(x0, 0, 0);
    m.AddVertex(x0 + 2, 0, 0);
    m.AddVertex(x0 + 2, 2, 0);
    m.AddVertex(x0, 2, 0);
    m.AddFace(4 * r, 4 * r + 1, 4 * r + 2);
    m.AddFace(4 * r, 4 * r + 2, 4 * r + 3);
  }
  core::ProjectionGrid* g = core::ProjectionGrid::Create(m, 0.1);
  core::Image all(g->GetCols(), g->GetRows(), 1);
  all.SetFull();
  // The image must match the grid's size exactly. Starting with every cell set makes the cleared
  // footprints visible.
  ASSERT_TRUE(g->CopyFromImage(all));
  g->FillFaces({0, 1, 2, 3});
  EXPECT_EQ(Cell(*g, 10, 10), 0);   // inside the first plate
  EXPECT_EQ(Cell(*g, 70, 10), 0);   // inside the second
  EXPECT_EQ(Cell(*g, 40, 10), 255); // between them
  std::vector<core::_Vector2<int32_t>> rect;
  g->RegionRects({2, 3}, rect);
  ASSERT_EQ(rect.size(), 4u);
  // The second plate spans x from 6 to 8, which is columns 60 to 80 at cell size 0.1.
  for (const auto& c : rect) EXPECT_TRUE(c.x == 60 || c.x == 80) << c.x;
  // FillFaces has cleared both plates, so the grid is filled again before the next check.
  ASSERT_TRUE(g->CopyFromImage(all));
  g->DrawRectContours({{0, 1}});
  // The middle of the plate is cleared too, so the rectangle is filled and not just outlined.
  EXPECT_EQ(Cell(*g, 10, 10), 0);
  EXPECT_EQ(Cell(*g, 70, 10), 255);
  core::ProjectionGrid::Delete(g);
}

TEST(ProjectionGrid, ImageExchange) {
  core::Mesh m = LoopsMesh();
  core::ProjectionGrid* g = core::ProjectionGrid::Create(m, 1.0);
  core::Image img;
  g->CopyToImage(img);
  EXPECT_EQ(img.GetWidth(), 11);
  EXPECT_EQ(img.GetHeight(), 11);
  img.SetValue(3, 4, 255);
  EXPECT_TRUE(g->CopyFromImage(img));
  EXPECT_TRUE(g->IsOccupied({3.0, 4.0}));
  core::Image shortImage(10, 11, 1);
  EXPECT_FALSE(g->CopyFromImage(shortImage));
  // A null image pointer must be tolerated.
  g->CopyToImage(static_cast<core::Image*>(nullptr));
  // The process id keeps test processes running at the same time from sharing one file.
  const std::string path = ::testing::TempDir() + "projection_grid_save_" + std::to_string(::getpid()) + ".png";
  // Any leftover file is removed first, so opening it later proves that SaveImage wrote it.
  std::remove(path.c_str());
  g->SaveImage(path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::remove(path.c_str());
  core::ProjectionGrid::Delete(g);
}

TEST(ProjectionGrid, EmptyMeshGivesAnEmptyGrid) {
  core::Mesh empty;
  // Create returns a real object even for an empty mesh. It has no cells, the fill calls must cope
  // with that, and it still has to be deleted.
  core::ProjectionGrid* g = core::ProjectionGrid::Create(empty, 0.025);
  EXPECT_EQ(g->GetCols(), 0);
  g->FillContours(core::IndexPairList{});
  g->FillFaces({});
  EXPECT_FALSE(g->IsOccupied({0, 0}));
  core::ProjectionGrid::Delete(g);
}

}  // namespace
