// The one header through which the code reaches the platform.
//
// On Windows it takes the SDK headers of the toolchain (mingw-w64). Elsewhere it
// takes our own declarations in native/, written from the published layouts and
// method orders, which the stand-ins in platform/ implement. This is the only place
// in the tree that branches on the platform.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// The SDK's safe-string header would turn the ANSI formatters into errors; the
// module formats only into bounded buffers.
#define STRSAFE_NO_DEPRECATE
#include <dshow.h>
#include <mmreg.h>
#include <objbase.h>
#include <ole2.h>
#include <windows.h>

// Wide literals: WCHAR is wchar_t (16 bits) on Windows.
#define WS_TEXT(s) L##s
#define WS_PLATFORM_WINDOWS 1
#else
#include "native/capture_decl.h"
#include "native/com_decl.h"
#include "native/dshow_decl.h"
#include "native/kernel_decl.h"
#include "native/win32_decl.h"
#include "native/win_types.h"

// Wide literals: WCHAR is char16_t here, so u"" literals have the Windows width.
#define WS_TEXT(s) u##s
#define WS_PLATFORM_WINDOWS 0
#endif

static_assert(sizeof(WCHAR) == 2, "wide text is 16-bit on every build");

#include "guids.h"
