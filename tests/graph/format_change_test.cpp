// A change of format while the filter streams into the Sample Grabber: the
// grabber is asked first. One that holds the old format as its media type
// refuses a new one of another subtype (Wine's grabber compares the major type
// and subtype, not the format block), and the stream goes on in the old format;
// one that takes any type gets the new format on the next sample, with times
// running on.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "graph_fixture.h"
#include "stream_checks.h"

namespace {

constexpr LONG kBlockFrames = 441;

using FormatChangeTest = GraphTest;

TEST_F(FormatChangeTest, AGrabberHoldingTheOldFormatRefusesAnotherSubtype) {
  const AudioFormat cd = Pcm16Format(44100, 2);
  const AudioFormat refused = FloatFormat(44100, 2);
  ASSERT_NO_FATAL_FAILURE(MakeGrabberGraph(cd, false));
  const AM_MEDIA_TYPE held = cd.MediaType();
  ASSERT_EQ(grabber->SetMediaType(&held), S_OK);
  const std::vector<BYTE> tone = Tone(cd, 20 * kBlockFrames);
  const std::vector<BYTE> half(tone.begin(), tone.begin() + tone.size() / 2);
  const std::vector<BYTE> rest(tone.begin() + tone.size() / 2, tone.end());

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(PushAll(push.Get(), half, cd, kBlockFrames));
  const AM_MEDIA_TYPE next = refused.MediaType();
  EXPECT_EQ(push->SetFormat(&next), VFW_E_TYPE_NOT_ACCEPTED);
  ASSERT_TRUE(PushAll(push.Get(), rest, cd, kBlockFrames));
  EXPECT_EQ(push->Push(nullptr, 0), S_OK);
  EXPECT_TRUE(Completes());
  // One stream in the old format, as if no change had been asked for.
  EXPECT_TRUE(ArrivedAsPushed(recorder.Take(), tone, cd, kBlockFrames));
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FormatChangeTest, AGrabberTakingAnyTypeGetsTheNewFormatOnTheNextSample) {
  const AudioFormat cd = Pcm16Format(44100, 2);
  const AudioFormat narrow = Pcm16Format(22050, 1);
  ASSERT_NO_FATAL_FAILURE(MakeGrabberGraph(cd, false));
  // 147 frames: 3,333.33 units of the new format's 44,100 bytes a second.
  constexpr LONG kNarrowFrames = 147;
  const std::vector<BYTE> before = Tone(cd, 10 * kBlockFrames + 1);
  const std::vector<BYTE> after = Tone(narrow, 20 * kNarrowFrames);

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(PushAll(push.Get(), before, cd, kBlockFrames));
  const std::vector<ReceivedSample> first = recorder.Take();
  EXPECT_TRUE(ArrivedAsPushed(first, before, cd, kBlockFrames));
  ASSERT_FALSE(first.empty());
  const AM_MEDIA_TYPE next = narrow.MediaType();
  ASSERT_EQ(push->SetFormat(&next), S_OK);
  ASSERT_TRUE(PushAll(push.Get(), after, narrow, kNarrowFrames));
  EXPECT_EQ(push->Push(nullptr, 0), S_OK);
  EXPECT_TRUE(Completes());
  // The new format's times are counted from where the old format's stopped.
  EXPECT_TRUE(ArrivedAsPushed(recorder.Take(), after, narrow, kNarrowFrames, first.back().stop));

  AM_MEDIA_TYPE connected{};
  ComPtr<IPin> grabberIn;
  ASSERT_EQ(sourcePin->ConnectedTo(grabberIn.Put()), S_OK);
  if (grabberIn->ConnectionMediaType(&connected) == S_OK) {
    if (connected.pbFormat != nullptr && connected.cbFormat >= sizeof(WAVEFORMATEX)) {
      std::printf("format change: the grabber's connected type says %lu bytes a second\n",
                  static_cast<unsigned long>(
                      reinterpret_cast<const WAVEFORMATEX*>(connected.pbFormat)->nAvgBytesPerSec));
    }
    CoTaskMemFree(connected.pbFormat);
    if (connected.pUnk != nullptr) connected.pUnk->Release();
  }
  EXPECT_EQ(control->Stop(), S_OK);
}

}  // namespace
