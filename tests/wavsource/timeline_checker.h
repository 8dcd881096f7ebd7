// A downstream Receive for long streams: it keeps no sample, only checks each one
// as it arrives against the exact timeline (start at the exact time of its first
// byte, stop at that of the byte after its last, a discontinuity exactly at time
// 0) and counts what it saw, with the first fault to report.
#pragma once

#include <sstream>
#include <string>

#include "exact_time.h"
#include "test_input_pin.h"

class TimelineChecker {
 public:
  explicit TimelineChecker(TestInputPin* pin) : pin(pin) {
    ON_CALL(pin->calls, Receive(testing::_))
        .WillByDefault(testing::Invoke(this, &TimelineChecker::Receive));
  }
  ~TimelineChecker() {
    ON_CALL(pin->calls, Receive(testing::_))
        .WillByDefault(testing::Invoke(pin, &TestInputPin::DoReceive));
  }
  TimelineChecker(const TimelineChecker&) = delete;
  TimelineChecker& operator=(const TimelineChecker&) = delete;

  // The byte rate of the format the next samples are pushed in.
  DWORD bytesPerSecond = 0;
  // The filter stopped: the next sample starts at 0.
  void Restart() { expected.Restart(); }

  long Samples() const { return samples; }
  REFERENCE_TIME LastStop() const { return lastStop; }
  // Success when every sample so far was stamped as it must be.
  testing::AssertionResult AllExact() const {
    if (faults == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << faults << " of " << samples << " samples wrong; the first " << firstFault;
  }

 private:
  HRESULT Receive(IMediaSample* sample) {
    REFERENCE_TIME start = -1;
    REFERENCE_TIME stop = -1;
    sample->GetTime(&start, &stop);
    const LONG length = sample->GetActualDataLength();
    const bool discontinuity = sample->IsDiscontinuity() == S_OK;
    const REFERENCE_TIME wantStart = expected.Next();
    const REFERENCE_TIME wantStop = expected.Add(static_cast<uint64_t>(length), bytesPerSecond);
    if (start != wantStart || stop != wantStop || discontinuity != (start == 0)) {
      if (faults++ == 0) {
        std::ostringstream text;
        text << "(sample " << samples << ", " << length << " bytes) is " << start << ".." << stop
             << (discontinuity ? " with" : " without") << " a discontinuity, exactly " << wantStart
             << ".." << wantStop;
        firstFault = text.str();
      }
    }
    ++samples;
    lastStop = stop;
    return S_OK;
  }

  TestInputPin* const pin;
  ExactTimeline expected;
  long samples = 0;
  long faults = 0;
  REFERENCE_TIME lastStop = 0;
  std::string firstFault;
};
