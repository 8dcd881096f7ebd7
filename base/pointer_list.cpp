/*
 * Keeps the links, both ends and the count in step as items are appended and cleared. A position
 * is the node's own address, so it stays usable across AddTail but not after RemoveAll. Find and
 * AppendAll walk by NextItem, which returns the current item and advances in one call.
 */
#include "base/pointer_list.h"

#include <new>

PointerList::~PointerList() { RemoveAll(); }

PointerList::Position PointerList::AddTail(void* item) {
  Node* node = new (std::nothrow) Node{last, nullptr, item};
  if (node == nullptr) return nullptr;
  if (last != nullptr)
    last->next = node;
  else
    first = node;
  last = node;
  ++count;
  return node;
}

PointerList::Position PointerList::Find(void* item) const {
  for (Position at = HeadPosition(); at != nullptr; NextItem(at)) {
    // Of duplicates, the one nearest the head is found.
    if (ItemAt(at) == item) return at;
  }
  return nullptr;
}

void PointerList::RemoveAll() {
  Node* node = first;
  while (node != nullptr) {
    // The link must be read before its node is deleted.
    Node* next = node->next;
    delete node;
    node = next;
  }
  first = nullptr;
  last = nullptr;
  count = 0;
}

BOOL PointerList::AppendAll(const PointerList& other) {
  for (Position at = other.HeadPosition(); at != nullptr;) {
    if (AddTail(other.NextItem(at)) == nullptr) return FALSE;
  }
  return TRUE;
}

void* PointerList::NextItem(Position& position) const {
  if (position == nullptr) return nullptr;
  void* item = position->item;
  position = position->next;
  return item;
}

void* PointerList::ItemAt(Position position) const {
  return position != nullptr ? position->item : nullptr;
}
