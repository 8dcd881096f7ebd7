// Shared pieces of the pointer list tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/pointer_list.h"
#include "base/unknown_base.h"

namespace pointer_list_test {

// The items from the head to the end, walked with NextItem.
inline std::vector<void*> Items(const PointerList& list) {
  std::vector<void*> items;
  for (PointerList::Position at = list.HeadPosition(); at != nullptr;)
    items.push_back(list.NextItem(at));
  return items;
}

class PointerListTest : public testing::Test {
 protected:
  int a = 0, b = 0, c = 0, d = 0;
};

}  // namespace pointer_list_test
