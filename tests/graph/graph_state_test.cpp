// The graph's state as a host waits for it: after Pause or Run, the graph
// manager's GetState completes before the first push, since the filter tells it
// that a live source has nothing to cue. The stream then flows as usual.
#include <gtest/gtest.h>

#include "graph_fixture.h"
#include "stream_checks.h"

namespace {

constexpr LONG kRate = 44100;
constexpr LONG kBlockFrames = 441;  // 10 ms
// The bound a host gives GetState; a graph waiting for a sample would use it all.
constexpr LONG kStateBound = 5000;

struct StateCase {
  const char* name;
  bool keepClock;   // the renderer schedules samples against the graph clock
  bool pauseFirst;  // Pause and wait for it before Run
};

class GraphStateTest : public GraphTest, public testing::WithParamInterface<StateCase> {
 protected:
  // IMediaControl::GetState with the host's bound gives `answer` and `wanted`:
  // VFW_S_CANT_CUE while paused (the source's own answer, passed on by the graph),
  // S_OK once running; never VFW_S_STATE_INTERMEDIATE.
  testing::AssertionResult Reaches(OAFilterState wanted) {
    const HRESULT answer = wanted == State_Paused ? VFW_S_CANT_CUE : S_OK;
    OAFilterState state = -1;
    const HRESULT hr = control->GetState(kStateBound, &state);
    if (hr == answer && state == wanted) return testing::AssertionSuccess();
    // One message, so that the hexadecimal base holds for both codes.
    testing::Message what;
    what << "GetState gave 0x" << std::hex << hr << " with state " << std::dec << state
         << ", not 0x" << std::hex << answer << " with " << std::dec << wanted;
    return testing::AssertionFailure() << what;
  }
};

TEST_P(GraphStateTest, ReachesTheStateBeforeTheFirstPushThenStreams) {
  const StateCase& c = GetParam();
  const AudioFormat format = Pcm16Format(kRate, 2);
  ASSERT_NO_FATAL_FAILURE(MakeGrabberGraph(format, c.keepClock));
  const std::vector<BYTE> tone = Tone(format, 20 * kBlockFrames);

  if (c.pauseFirst) {
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    ASSERT_TRUE(Reaches(State_Paused)) << "after Pause";
  }
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(Reaches(State_Running)) << "after Run";
  EXPECT_TRUE(recorder.Take().empty()) << "a sample arrived before the first push";

  ASSERT_TRUE(PushAll(push.Get(), tone, format, kBlockFrames));
  EXPECT_EQ(push->Push(nullptr, 0), S_OK);
  EXPECT_TRUE(Completes());
  EXPECT_TRUE(ArrivedAsPushed(recorder.Take(), tone, format, kBlockFrames));
  EXPECT_EQ(control->Stop(), S_OK);
}

const StateCase kCases[] = {
    // A host that runs at once and waits for running before it pushes.
    {"RunWithoutClock", false, false},
    // Pause to prepare, then run: both waits complete without a sample.
    {"PauseThenRunWithoutClock", false, true},
    // With the clock the renderer paces samples; waiting for the state is the same.
    {"RunWithClock", true, false},
    {"PauseThenRunWithClock", true, true},
};
INSTANTIATE_TEST_SUITE_P(Hosts, GraphStateTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StateCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
