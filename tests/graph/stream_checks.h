// Pushing a tone block by block, and checking what the Sample Grabber saw of it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "audio_format.h"
#include "platform.h"
#include "sample_recorder.h"

// Pushes `data` in pushes of `framesPerPush` frames (the last one shorter if it
// must); every push must give S_OK.
testing::AssertionResult PushAll(IWavSourcePush* push, const std::vector<BYTE>& data,
                                 const AudioFormat& format, LONG framesPerPush);

// The samples of one stream pushed by PushAll from running time `from` (0, or
// where the samples of an earlier format stopped): one sample per push carrying
// its bytes; each starting at the exact time of its first byte and stopping at
// that of the byte after its last, at the format's byte rate; media times equal
// to the times; discontinuity exactly at time 0; sync point on, preroll off;
// every sample carrying the format.
testing::AssertionResult ArrivedAsPushed(const std::vector<ReceivedSample>& got,
                                         const std::vector<BYTE>& pushed, const AudioFormat& format,
                                         LONG framesPerPush, REFERENCE_TIME from = 0);
