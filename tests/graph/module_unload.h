// The end of a host that made its objects through COM: once it has released them
// all, the module says it can unload and CoFreeUnusedLibrariesEx unloads it.
#pragma once

#include <gtest/gtest.h>

testing::AssertionResult ModuleUnloads(const char* moduleName);
