/*
 * PushAll cuts a buffer into pushes and ArrivedAsPushed repeats the same cut over the recorded
 * samples, so sample i is checked against push i. Both must be given the same data, format and
 * framesPerPush. Each stops at the first mismatch and names its index.
 */
#include "stream_checks.h"

#include <algorithm>
#include <cstring>

#include "exact_time.h"

namespace {

// Size of the push at offset, the last one being shorter: 4000 bytes of 4-byte frames at 441 a
// push give 1764, 1764 and 472. offset must not exceed total, or the unsigned subtraction wraps.
LONG PushBytes(size_t offset, size_t total, const AudioFormat& format, LONG framesPerPush) {
  const size_t full = static_cast<size_t>(framesPerPush) * format.FrameBytes();
  return static_cast<LONG>(std::min(full, total - offset));
}

bool CarriesFormat(const ReceivedSample& s, const AudioFormat& format) {
  // The size is compared before memcmp, which would otherwise read past a shorter format block.
  return s.carriesType && IsEqualGUID(s.majortype, MEDIATYPE_Audio) &&
         IsEqualGUID(s.subtype, format.subtype) && IsEqualGUID(s.formattype, FORMAT_WaveFormatEx) &&
         s.format.size() == sizeof(WAVEFORMATEX) &&
         std::memcmp(s.format.data(), &format.wave, sizeof(WAVEFORMATEX)) == 0;
}

}  // namespace

testing::AssertionResult PushAll(IWavSourcePush* push, const std::vector<BYTE>& data,
                                 const AudioFormat& format, LONG framesPerPush) {
  size_t index = 0;
  for (size_t offset = 0; offset < data.size(); ++index) {
    const LONG bytes = PushBytes(offset, data.size(), format, framesPerPush);
    // Push counts frames, not bytes, so data must hold whole frames.
    const HRESULT hr = push->Push(data.data() + offset, bytes / format.FrameBytes());
    if (hr != S_OK) {
      return testing::AssertionFailure() << "push " << index << " gave 0x" << std::hex << hr;
    }
    offset += static_cast<size_t>(bytes);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult ArrivedAsPushed(const std::vector<ReceivedSample>& got,
                                         const std::vector<BYTE>& pushed, const AudioFormat& format,
                                         LONG framesPerPush, REFERENCE_TIME from) {
  const DWORD rate = format.wave.nAvgBytesPerSec;
  size_t offset = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const ReceivedSample& s = got[i];
    auto fail = [&] { return testing::AssertionFailure() << "sample " << i << ": "; };
    if (offset >= pushed.size()) return fail() << "more samples than pushes";
    const LONG bytes = PushBytes(offset, pushed.size(), format, framesPerPush);
    // Both ends are computed from the total byte offset, not by adding durations, so rounding
    // cannot build up and each stop equals the next start.
    const REFERENCE_TIME expectedStart = from + ExactByteTime(offset, rate);
    const REFERENCE_TIME expectedStop =
        from + ExactByteTime(offset + static_cast<size_t>(bytes), rate);
    if (s.timeResult != S_OK) return fail() << "GetTime gave 0x" << std::hex << s.timeResult;
    if (s.start != expectedStart || s.stop != expectedStop) {
      return fail() << "times " << s.start << ".." << s.stop << ", expected " << expectedStart
                    << ".." << expectedStop;
    }
    if (s.mediaTimeResult != S_OK || s.mediaStart != s.start || s.mediaStop != s.stop) {
      return fail() << "media times " << s.mediaStart << ".." << s.mediaStop << " (0x" << std::hex
                    << s.mediaTimeResult << ")";
    }
    // Only a sample starting at time 0 must be a discontinuity; with from above 0, none may be.
    const HRESULT discontinuity = s.start == 0 ? S_OK : S_FALSE;
    if (s.discontinuity != discontinuity) {
      return fail() << "discontinuity 0x" << std::hex << s.discontinuity << ", expected 0x"
                    << discontinuity;
    }
    if (s.syncPoint != S_OK) return fail() << "not a sync point";
    if (s.preroll != S_FALSE) return fail() << "marked as preroll";
    if (!CarriesFormat(s, format)) return fail() << "does not carry the pushed format";
    if (s.bytes.size() != static_cast<size_t>(bytes) ||
        !std::equal(s.bytes.begin(), s.bytes.end(), pushed.begin() + offset)) {
      return fail() << s.bytes.size() << " bytes differing from the " << bytes << " pushed";
    }
    offset += static_cast<size_t>(bytes);
  }
  // Catches samples missing at the end, which the loop cannot see; an empty got passes only if
  // nothing was pushed.
  if (offset != pushed.size()) {
    return testing::AssertionFailure() << got.size() << " samples carry " << offset << " of the "
                                       << pushed.size() << " bytes pushed";
  }
  return testing::AssertionSuccess();
}
