// A table of QueryInterface cases for an object that is its one interface: each
// served IID hands out the object itself with a reference added, each other one
// gives E_NOINTERFACE and a null pointer.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "platform.h"

struct InterfaceCase {
  const char* name;
  const IID* iid;
  bool served;
};

// `references` is the object's count once a handed-out pointer is released.
template <size_t N>
void CheckInterfaceCases(IUnknown* object, const InterfaceCase (&cases)[N], ULONG references) {
  for (const InterfaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* got = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(*c.iid, &got), c.served ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(got, c.served ? static_cast<void*>(object) : nullptr);
    if (c.served) {
      EXPECT_EQ(static_cast<IUnknown*>(got)->Release(), references);
    }
  }
}
