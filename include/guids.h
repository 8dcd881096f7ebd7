// Class and interface IDs of this module, beside the platform's own (which come
// from the SDK libraries on Windows and from platform/guids.cpp elsewhere).
#pragma once

#include "wav_source_push.h"
