// Curve skeletons drawn as render-mesh lines on the headless context.
#include <gtest/gtest.h>

#include "ldni/skeleton_lines.h"
#include "render/gpu_fixture.h"

namespace {

class SkeletonLines : public render_test::GpuTest {};

TEST_F(SkeletonLines, AliveEdgesBecomeLines) {
  rasterizer->AcquireContext();
  {
    core::Mesh cube = test_meshes::UnitCube();
    core::CurveSkeleton skeleton;
    auto& nodes = skeleton.GetNodes();
    auto& edges = skeleton.GetEdges();
    nodes.resize(3);
    for (int i = 0; i < 3; ++i) nodes[i].key = i;
    edges.resize(2);
    edges[0].node0 = 0;
    edges[0].node1 = 1;
    edges[0].SetAlive(true);
    edges[1].node0 = 1;
    edges[1].node1 = 2;  // removed edge: not drawn
    RenderMesh rm;
    core::ConstructEdgeCurveSkeleton(rm, cube, skeleton, core::Matrix4d());
    EXPECT_EQ(rm.GetVertexCount(), 3);
    EXPECT_EQ(rm.GetIndexCount(), 2);

    core::Mesh empty;
    core::ConstructEdgeCurveSkeleton(rm, empty, skeleton, core::Matrix4d());
    EXPECT_FALSE(rm.HasData());
  }  // the render mesh releases its buffers while the context is current
  rasterizer->ReleaseContext();
}

}  // namespace
