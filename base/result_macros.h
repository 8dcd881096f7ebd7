// Early-return helpers for HRESULT code. Each evaluates its argument once.
#pragma once

#include "platform.h"

#define RETURN_IF_FAILED(expr)         \
  do {                                 \
    const HRESULT ws_hr_ = (expr);     \
    if (FAILED(ws_hr_)) return ws_hr_; \
  } while (0)

#define RETURN_HR_IF_NULL(hr, ptr)     \
  do {                                 \
    if ((ptr) == nullptr) return (hr); \
  } while (0)
