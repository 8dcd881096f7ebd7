// A doubly linked list of untyped pointers, compared by identity. The list owns its
// nodes, never the items.
#pragma once

#include "platform.h"

class PointerList {
 public:
  struct Node;
  // An opaque handle to a node; null is no position.
  using Position = Node*;

  PointerList() = default;
  ~PointerList();
  PointerList(const PointerList&) = delete;
  PointerList& operator=(const PointerList&) = delete;

  // Null when the node cannot be allocated; the list is then unchanged.
  Position AddTail(void* item);
  Position Find(void* item) const;
  void RemoveAll();
  // Adds every item of another list; FALSE at the first failed AddTail, keeping
  // what was added before it.
  BOOL AppendAll(const PointerList& other);
  Position HeadPosition() const { return first; }
  // The item at the position; moves the position on (null after the last).
  void* NextItem(Position& position) const;
  void* ItemAt(Position position) const;
  LONG Count() const { return count; }

 private:
  Node* first = nullptr;
  Node* last = nullptr;
  LONG count = 0;
};

struct PointerList::Node {
  Node* prev;
  Node* next;
  void* item;
};
