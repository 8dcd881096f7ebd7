/*
 * Checks the order, lookup, clearing and appending of PointerList when allocation succeeds. The
 * list stores bare pointers and compares them by identity, so the fixture's integers serve only as
 * distinct addresses. A position names a node; NextItem returns that node's item and moves the
 * position on, to null after the last, and the Items helper relies on this to collect a whole
 * list.
 */
#include "base/pointer_list.h"

#include "pointer_list_fixture.h"

namespace pointer_list_test {
namespace {

using ItemList = std::vector<void*>;

TEST_F(PointerListTest, NewListIsEmpty) {
  PointerList list;
  EXPECT_EQ(list.HeadPosition(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find(&a), nullptr);
  // Null because no node holds a null item, not because null cannot be searched for; a stored null
  // is found further down.
  EXPECT_EQ(list.Find(nullptr), nullptr);
}

TEST_F(PointerListTest, FirstNodeIsAlsoTheLast) {
  PointerList list;
  PointerList::Position added = list.AddTail(&a);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(list.HeadPosition(), added);
  EXPECT_EQ(list.Count(), 1);
  PointerList::Position at = list.HeadPosition();
  EXPECT_EQ(list.NextItem(at), &a);
  // The position was taken by reference and has moved past the only node.
  EXPECT_EQ(at, nullptr);
  // A second node links after it.
  list.AddTail(&b);
  EXPECT_EQ(Items(list), (ItemList{&a, &b}));
}

TEST_F(PointerListTest, WalkGivesItemsInOrderThenNull) {
  PointerList list;
  list.AddTail(&a);
  list.AddTail(&b);
  list.AddTail(&c);
  PointerList::Position at = list.HeadPosition();
  EXPECT_EQ(list.ItemAt(at), &a);
  EXPECT_EQ(list.NextItem(at), &a);
  EXPECT_EQ(list.NextItem(at), &b);
  EXPECT_EQ(list.NextItem(at), &c);
  EXPECT_EQ(at, nullptr);
  // Walking on from the end is allowed: it gives null again and leaves the position null.
  EXPECT_EQ(list.NextItem(at), nullptr);
  EXPECT_EQ(at, nullptr);
  EXPECT_EQ(list.ItemAt(nullptr), nullptr);
}

TEST_F(PointerListTest, NullAndRepeatedItemsAreStoredAndFoundByIdentity) {
  PointerList list;
  PointerList::Position first = list.AddTail(&a);
  PointerList::Position nullNode = list.AddTail(nullptr);
  list.AddTail(&a);
  EXPECT_EQ(list.Count(), 3);
  // A null item in the middle does not end the walk. The end shows in the position, so a loop must
  // test that and not the returned item.
  EXPECT_EQ(Items(list), (ItemList{&a, nullptr, &a}));
  EXPECT_EQ(list.Find(&a), first);  // the earlier of the two
  EXPECT_EQ(list.Find(nullptr), nullNode);
  EXPECT_EQ(list.Find(&b), nullptr);
}

TEST_F(PointerListTest, RemoveAll) {
  PointerList list;
  // Clearing a list that never had a node is harmless.
  list.RemoveAll();
  EXPECT_EQ(list.HeadPosition(), nullptr);
  EXPECT_EQ(list.Count(), 0);

  list.AddTail(&a);
  list.AddTail(&b);
  list.RemoveAll();
  EXPECT_EQ(list.HeadPosition(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find(&a), nullptr);
  // Still usable: the old last node is forgotten.
  list.AddTail(&c);
  EXPECT_EQ(Items(list), (ItemList{&c}));
}

TEST_F(PointerListTest, AppendAll) {
  PointerList empty;
  PointerList three;
  three.AddTail(&b);
  three.AddTail(&c);
  three.AddTail(&d);

  PointerList list;
  list.AddTail(&a);
  EXPECT_EQ(list.AppendAll(empty), TRUE);
  EXPECT_EQ(Items(list), (ItemList{&a}));
  EXPECT_EQ(list.AppendAll(three), TRUE);
  EXPECT_EQ(Items(list), (ItemList{&a, &b, &c, &d}));
  EXPECT_EQ(list.Count(), 4);
  // The items are copied into new nodes, so the source keeps its own and can be appended again
  // below.
  EXPECT_EQ(Items(three), (ItemList{&b, &c, &d}));

  // Appending to an empty list also has to set the head, which the append above did not exercise.
  PointerList into;
  EXPECT_EQ(into.AppendAll(three), TRUE);
  EXPECT_EQ(Items(into), (ItemList{&b, &c, &d}));
}

}  // namespace
}  // namespace pointer_list_test
