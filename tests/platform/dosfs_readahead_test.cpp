// The walk's order that reading ahead follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dosfs_detail.h"

namespace {

using dos::detail::Before;
using dos::detail::ChildPos;
using dos::detail::StartPos;
using dos::detail::WalkPosPtr;

TEST(WalkOrder, DepthFirstInEntryOrder) {
  WalkPosPtr root = StartPos();
  WalkPosPtr a = ChildPos(root, 1);
  WalkPosPtr a0 = ChildPos(a, 0);
  WalkPosPtr a05 = ChildPos(a0, 5);
  WalkPosPtr a3 = ChildPos(a, 3);
  WalkPosPtr b = ChildPos(root, 2);
  WalkPosPtr b0 = ChildPos(b, 0);
  WalkPosPtr later = StartPos();  // a walk begun afterwards
  // The order a depth-first walk visits them in.
  std::vector<std::pair<const char*, WalkPosPtr>> order = {
      {"root", root}, {"a", a}, {"a0", a0}, {"a05", a05},
      {"a3", a3},     {"b", b}, {"b0", b0}, {"later", later}};
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = 0; j < order.size(); ++j) {
      SCOPED_TRACE(std::string(order[i].first) + " vs " + order[j].first);
      EXPECT_EQ(Before(order[i].second.get(), order[j].second.get()), i < j);
    }
}

TEST(WalkOrder, DeepChainIsLetGoWithoutRecursion) {
  // Far deeper than a stack of destructor calls could go.
  WalkPosPtr pos = StartPos();
  WalkPosPtr mid;
  for (int i = 0; i < 2000000; ++i) {
    pos = ChildPos(pos, 0);
    if (i == 1000000) mid = pos;
  }
  EXPECT_TRUE(Before(mid.get(), pos.get()));
  pos.reset();  // lets go of the lower half; `mid` keeps the upper one
  EXPECT_EQ(mid->depth, 1000001u);
  mid.reset();
}

}  // namespace
