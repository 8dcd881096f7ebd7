// What a host needs of the platform's graph objects besides the SDK: the classes
// the SDK headers do not declare, finding a filter's pin by direction, and
// freeing the media types they hand out.
#pragma once

#include "com_ptr.h"
#include "platform.h"

// {C1F400A0-3F08-11d3-9F0B-006008039E37}
inline constexpr GUID kSampleGrabberClass = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A4-3F08-11d3-9F0B-006008039E37}
inline constexpr GUID kNullRendererClass = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// The filter's first pin of that direction, or null.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction);

// Frees a media type that a platform object allocated (IMediaSample::GetMediaType).
void FreeMediaType(AM_MEDIA_TYPE* type);
