// What a source writes on its sample before the bytes are copied in: the seven
// stamping calls, in the order every source of this module makes them. The Wine
// benchmark's floor source stamps through this too, so the floor it measures does
// exactly the per-sample work of a push and cannot drift from it.
#pragma once

#include "platform.h"

// Results are not examined: a sample that cannot take a stamp is still
// delivered, and the downstream filter judges it.
inline void StampSample(IMediaSample* sample, LONG length, REFERENCE_TIME start,
                        REFERENCE_TIME stop, AM_MEDIA_TYPE* type, BOOL discontinuity) {
  sample->SetActualDataLength(length);
  sample->SetDiscontinuity(discontinuity);
  // Media times are the same 100 ns values as the sample times.
  REFERENCE_TIME mediaStart = start;
  REFERENCE_TIME mediaStop = stop;
  sample->SetMediaTime(&mediaStart, &mediaStop);
  sample->SetMediaType(type);
  sample->SetPreroll(FALSE);
  sample->SetSyncPoint(TRUE);
  sample->SetTime(&start, &stop);
}
