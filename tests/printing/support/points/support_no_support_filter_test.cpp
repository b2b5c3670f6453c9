// The no-support region filter over anchor points.
#include <gtest/gtest.h>

#include <memory>

#include "printing/support/structure/no_support_region_filter.h"

using printing::AnchorPoint;
using V3 = core::_Vector3<double>;

namespace {

// Excludes points of one type and counts the questions it was asked.
class TypeExcluder : public printing::IExcluderObject {
 public:
  explicit TypeExcluder(int type) : type(type) {}
  bool IsExcludedAt(const core::Vector3d&, int pointType) const override {
    ++asked;
    return pointType == type;
  }
  std::int32_t GetType() const override { return 0; }
  int type;
  mutable int asked = 0;
};

AnchorPoint Anchor(double x, int type) {
  AnchorPoint a;
  a.SetPosition(x, 0, 1);
  a.GetSupportPoint()->type = type;
  return a;
}

}  // namespace

TEST(NoSupportRegionFilter, SplitsAnchorsByTheFirstExcluderThatAnswers) {
  printing::NoSupportRegionFilter filter;
  const std::vector<AnchorPoint> input{Anchor(0.5, 0), Anchor(5, 0), Anchor(0.5, 3), Anchor(7, 1)};
  std::vector<AnchorPoint> kept{Anchor(99, 9)}, removed{Anchor(98, 9)};
  // No excluders: everything kept in order, removed untouched.
  filter.Filter(input, kept, removed);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[1].Position().x, 5.0);
  EXPECT_EQ(removed.size(), 1u);

  core::OrientedBox box;
  box.box = core::BoundingBox(V3(0, -1, 0), V3(1, 1, 2));
  auto obb = std::make_shared<printing::ObbSupExcluder>(std::vector<core::OrientedBox>{box});
  auto second = std::make_shared<TypeExcluder>(1);
  filter.AddExcluders({obb, second});
  filter.Filter(input, kept, removed);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Position().x, 5.0);
  ASSERT_EQ(removed.size(), 4u);  // appended after the earlier entry
  EXPECT_EQ(removed[1].Position().x, 0.5);
  EXPECT_EQ(removed[3].Position().x, 7.0);
  // Anchors in the box are not asked about again.
  EXPECT_EQ(second->asked, 2);
  // Copies share the element with the input.
  kept[0].GetSupportPoint()->is_supported = true;
  EXPECT_TRUE(input[1].GetSupportPoint()->is_supported);
  // A second call accumulates removed anchors; an empty input empties kept.
  filter.Filter({}, kept, removed);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(removed.size(), 4u);
}

TEST(NoSupportRegionFilter, AddPointsNeedsTwoNonEmptyListsOfOneLength) {
  std::vector<V3> pts{V3(1, 2, 3), V3(4, 5, 6)};
  int a = 0, b = 0;
  std::vector<void*> owners{&a, &b}, one{&a}, none;
  std::vector<V3> empty;
  printing::NoSupportRegionFilter filter;
  filter.AddPoints(&pts, &one);
  filter.AddPoints(&empty, &none);
  filter.AddPoints(&pts, nullptr);
  filter.AddPoints(nullptr, &owners);
  EXPECT_TRUE(filter.GetPoints().empty());
  filter.AddPoints(&pts, &owners);
  ASSERT_EQ(filter.GetPoints().size(), 2u);
  EXPECT_EQ(filter.GetPoints()[1].second, &b);
}
