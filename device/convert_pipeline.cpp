#include "device/convert_pipeline.h"

#include <cstring>
#include <new>

namespace {

// Output frames per resampler call at most (fewer when the rate goes down, so that
// the input one call takes stays near this many frames too): the working blocks'
// size, whatever the buffer's.
constexpr uint32_t kChunkFrames = 1024;
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

uint64_t MulDivUp(uint64_t value, uint32_t num, uint32_t den) {
  return (value * num + den - 1) / den;
}

uint32_t Smaller(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

// The sum each output channel gets, added up in the order channel_matrix.cpp's
// normalisation adds its gains, so that full scale on every input reaches at most 1.
inline double Mixed(const ChannelMatrix& m, uint16_t output, const double* levels) {
  double sum = 0;
  for (uint16_t i = 0; i < m.inputs; ++i) sum += m.gain[output][i] * levels[i];
  return sum;
}

template <SampleType In, SampleType Out>
uint32_t MixEach(const ChannelMatrix& m, const uint8_t* in, uint8_t* out, uint32_t frames) {
  uint32_t clipped = 0;
  double levels[feed::kMaxChannels];
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint16_t i = 0; i < m.inputs; ++i, in += SampleBytes(In)) levels[i] = ReadMixLevel<In>(in);
    for (uint16_t o = 0; o < m.outputs; ++o, out += SampleBytes(Out)) {
      clipped += WriteLevel<Out>(Mixed(m, o, levels), out);
    }
  }
  return clipped;
}

template <SampleType In>
void DecodeEach(const ChannelMatrix* m, uint16_t channels, const uint8_t* in, float* out,
                uint32_t frames) {
  if (m == nullptr) {
    for (uint32_t s = 0; s < frames * channels; ++s, in += SampleBytes(In)) {
      out[s] = static_cast<float>(ReadMixLevel<In>(in));
    }
    return;
  }
  double levels[feed::kMaxChannels];
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint16_t i = 0; i < m->inputs; ++i, in += SampleBytes(In)) {
      levels[i] = ReadMixLevel<In>(in);
    }
    for (uint16_t o = 0; o < m->outputs; ++o) *out++ = static_cast<float>(Mixed(*m, o, levels));
  }
}

template <SampleType Out>
uint32_t EncodeEach(const ChannelMatrix* m, uint16_t channels, const float* in, uint8_t* out,
                    uint32_t frames) {
  uint32_t clipped = 0;
  if (m == nullptr) {
    for (uint32_t s = 0; s < frames * channels; ++s, out += SampleBytes(Out)) {
      clipped += WriteLevel<Out>(in[s], out);
    }
    return clipped;
  }
  double levels[kMaxOutputChannels];
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint16_t i = 0; i < m->inputs; ++i) levels[i] = *in++;
    for (uint16_t o = 0; o < m->outputs; ++o, out += SampleBytes(Out)) {
      clipped += WriteLevel<Out>(Mixed(*m, o, levels), out);
    }
  }
  return clipped;
}

}  // namespace

template <typename T>
bool ConvertPipeline::Block<T>::Reserve(size_t count) {
  if (count <= size) return true;
  std::unique_ptr<T[]> grown(new (std::nothrow) T[count]);
  if (!grown) return false;
  if (size != 0) std::memcpy(grown.get(), data.get(), size * sizeof(T));
  data = std::move(grown);
  size = count;
  return true;
}

void ConvertPipeline::Connect(const feed::FeedFormat& connected, uint32_t maxFrames) {
  connected_ = connected;
  maxFrames_ = maxFrames;
  outType_ = SampleTypeOf(connected);
  counts_ = {};
  route_ = Conversion::kNone;
  ended_ = true;
  resampling_ = false;
  staged_ = 0;
  tailStart_ = tailEnd_ = 0;
}

Conversion ConvertPipeline::BeginStream(const feed::FeedFormat& feedFormat) {
  // What the last stream's resampler still holds goes into the tail.
  EndStream(0);
  feed_ = feedFormat;
  feedType_ = SampleTypeOf(feedFormat);
  route_ = ConversionOf(feedFormat, connected_);
  ended_ = route_ == Conversion::kNone;
  resampling_ = false;
  mixBefore_ = mixAfter_ = nullptr;
  staged_ = 0;
  taken_ = made_ = 0;
  // The tail stays at its block's start; this stream's may follow it.
  const uint32_t pending = TailFrames();
  if (pending != 0 && tailStart_ != 0) {
    std::memmove(tail_.data.get(), tail_.data.get() + size_t{tailStart_} * connected_.blockAlign,
                 size_t{pending} * connected_.blockAlign);
  }
  tailStart_ = 0;
  tailEnd_ = pending;
  if (route_ == Conversion::kNone) return route_;
  bool ready = true;
  size_t inputFrames = maxFrames_;
  // This stream's tail at most: the output of its last frames, fewer than a buffer's
  // worth, and what its filter holds.
  uint64_t tailFrames = maxFrames_;
  if (route_ == Conversion::kConvert) {
    matrix_ = MakeChannelMatrix(feed_.channels, SpeakerMask(feed_), connected_.channels,
                                SpeakerMask(connected_));
    mix_ = ForSampleType(feedType_, [&](auto in) {
      return ForSampleType(outType_, [&](auto out) -> MixFrames {
        return &MixEach<decltype(in)::value, decltype(out)::value>;
      });
    });
    if (feed_.rate != connected_.rate) {
      ready = SetUpRate();
      // The input of a largest buffer and the filter's; the output of that and what
      // the filter holds.
      inputFrames =
          MulDivUp(maxFrames_, feed_.rate, connected_.rate) + resampler_.InputLatency() + 2;
      tailFrames += resampler_.OutputLatency() + 2;
    }
  }
  // Room for it behind the last stream's, or one as long: a stream like the last
  // one then takes no new block.
  const uint64_t tailRoom = (pending > tailFrames ? pending : tailFrames) + tailFrames;
  ready = ready && input_.Reserve(inputFrames * feed_.blockAlign) &&
          tail_.Reserve(tailRoom * connected_.blockAlign);
  if (!ready) {
    route_ = Conversion::kNone;
    ended_ = true;
    resampling_ = false;
  }
  LeadWithSilence();
  return route_;
}

void ConvertPipeline::LeadWithSilence() {
  // The converter's output of frame k needs the input up to k and its filter's half
  // beyond: a stream's buffers, which the pacer cuts at the feed's block times,
  // would each wait for the next block. Led by the filter's delay in silence, frame
  // k goes out in the buffer the feed's block that holds it completes.
  const uint32_t lead = LeadFrames();
  if (lead == 0) return;
  Silence(tail_.data.get() + size_t{tailEnd_} * connected_.blockAlign, lead);
  tailEnd_ += lead;
  // Frames of the stream's converted output, as its tail's are.
  counts_.framesConverted += lead;
}

bool ConvertPipeline::SetUpRate() {
  const uint16_t in = feed_.channels;
  const uint16_t out = connected_.channels;
  midChannels_ = out < in ? out : in;
  if (!matrix_.identity) {
    if (out <= in) {
      mixBefore_ = &matrix_;
    } else {
      mixAfter_ = &matrix_;
    }
  }
  const bool same = resampler_.Ready() && resampler_.Channels() == midChannels_ &&
                    resampler_.InRate() == feed_.rate && resampler_.OutRate() == connected_.rate;
  if (same) {
    resampler_.Reset();
  } else if (!resampler_.Init(midChannels_, feed_.rate, connected_.rate,
                              resampler::DeviceQuality(feed_.rate, connected_.rate))) {
    return false;
  }
  chunkOut_ = kChunkFrames;
  if (feed_.rate > connected_.rate) {
    chunkOut_ = static_cast<uint32_t>(uint64_t{kChunkFrames} * connected_.rate / feed_.rate);
    if (chunkOut_ == 0) chunkOut_ = 1;
  }
  // The most input one call's output takes: its share and the filter's.
  chunkIn_ = static_cast<uint32_t>(MulDivUp(chunkOut_, feed_.rate, connected_.rate) +
                                   resampler_.InputLatency() + 2);
  decode_ = ForSampleType(feedType_,
                          [](auto t) -> DecodeFrames { return &DecodeEach<decltype(t)::value>; });
  encode_ = ForSampleType(outType_,
                          [](auto t) -> EncodeFrames { return &EncodeEach<decltype(t)::value>; });
  resampling_ = midIn_.Reserve(size_t{chunkIn_} * midChannels_) &&
                midOut_.Reserve(size_t{chunkOut_} * midChannels_);
  return resampling_;
}

void ConvertPipeline::EndStream(uint32_t lastFrames) {
  if (ended_) return;
  ended_ = true;
  lastFrames = Smaller(lastFrames, input_.size / feed_.blockAlign);
  uint8_t* const end = tail_.data.get() + size_t{tailEnd_} * connected_.blockAlign;
  const uint32_t room = static_cast<uint32_t>(tail_.size / connected_.blockAlign) - tailEnd_;
  const uint8_t* in = input_.data.get();
  if (resampling_) {
    // Every frame taken or given makes its output now, what the filter holds included.
    const uint64_t total = MulDivUp(taken_ + staged_ + lastFrames, connected_.rate, feed_.rate);
    tailEnd_ += Resample(in, lastFrames, end, Smaller(total > made_ ? total - made_ : 0, room));
    return;
  }
  const uint32_t frames = Smaller(lastFrames, room);
  if (route_ == Conversion::kCopy) {
    std::memcpy(end, in, size_t{frames} * connected_.blockAlign);
  } else {
    ConvertFrames(in, frames, end);
  }
  tailEnd_ += frames;
}

void ConvertPipeline::Restart() {
  if (resampling_) resampler_.Reset();
  staged_ = 0;
  taken_ = made_ = 0;
  tailStart_ = tailEnd_ = 0;
  ended_ = route_ == Conversion::kNone;
  LeadWithSilence();
}

uint32_t ConvertPipeline::OutputFramesFrom(uint32_t feedFrames) const {
  uint64_t frames = 0;
  if (!ended_)
    frames = resampling_ ? resampler_.OutputFor(uint64_t{staged_} + feedFrames) : feedFrames;
  return Smaller(frames + TailFrames(), 0xFFFFFFFFu);
}

uint32_t ConvertPipeline::FeedFramesFor(uint32_t outputFrames) const {
  const uint32_t pending = TailFrames();
  if (ended_ || outputFrames <= pending) return 0;
  const uint32_t frames = outputFrames - pending;
  if (!resampling_) return frames;
  const uint64_t needed = resampler_.InputFor(frames);
  return needed > staged_ ? Smaller(needed - staged_, 0xFFFFFFFFu) : 0;
}

uint8_t* ConvertPipeline::FeedTarget(uint8_t* out, uint32_t outputFrames) {
  if (route_ != Conversion::kCopy) return input_.data.get();
  const uint32_t pending = TailFrames();
  return out + size_t{pending < outputFrames ? pending : outputFrames} * connected_.blockAlign;
}

uint32_t ConvertPipeline::TakeTail(uint8_t* out, uint32_t frames) {
  const uint32_t taken = Smaller(frames, TailFrames());
  if (taken == 0) return 0;
  std::memcpy(out, tail_.data.get() + size_t{tailStart_} * connected_.blockAlign,
              size_t{taken} * connected_.blockAlign);
  tailStart_ += taken;
  if (tailStart_ == tailEnd_) tailStart_ = tailEnd_ = 0;
  return taken;
}

void ConvertPipeline::ConvertFrames(const uint8_t* in, uint32_t frames, uint8_t* out) {
  if (route_ == Conversion::kSamples) {
    counts_.samplesClipped += ConvertSamples(feedType_, in, outType_, out, frames * feed_.channels);
  } else {
    counts_.samplesClipped += mix_(matrix_, in, out, frames);
  }
  counts_.framesConverted += frames;
}

void ConvertPipeline::Convert(uint8_t* out, uint32_t outputFrames, uint32_t feedFrames) {
  if (outputFrames > maxFrames_) outputFrames = maxFrames_;
  const uint32_t fromTail = TakeTail(out, outputFrames);
  uint8_t* rest = out + size_t{fromTail} * connected_.blockAlign;
  const uint32_t wanted = outputFrames - fromTail;
  uint32_t made = 0;
  if (!ended_) {
    // Those the caller put in the output buffer, or those in the input block.
    if (route_ != Conversion::kCopy)
      feedFrames = Smaller(feedFrames, input_.size / feed_.blockAlign);
    made = Smaller(feedFrames, wanted);
    if (resampling_) {
      made = Resample(input_.data.get(), feedFrames, rest, wanted);
    } else if (route_ != Conversion::kCopy) {
      ConvertFrames(input_.data.get(), made, rest);
    }
  }
  Silence(rest + size_t{made} * connected_.blockAlign, wanted - made);
}

uint32_t ConvertPipeline::Resample(const uint8_t* in, uint32_t feedFrames, uint8_t* out,
                                   uint32_t outputFrames) {
  uint32_t fed = 0;
  uint32_t made = 0;
  float* const midIn = midIn_.data.get();
  float* const midOut = midOut_.data.get();
  while (made < outputFrames) {
    const uint32_t room = Smaller(chunkOut_, outputFrames - made);
    // Just the input this call's output takes: the frames staged go first.
    const uint64_t needed = resampler_.InputFor(room);
    uint32_t take = needed > staged_ ? Smaller(needed - staged_, feedFrames - fed) : 0;
    take = Smaller(take, chunkIn_ - staged_);
    decode_(mixBefore_, feed_.channels, in + size_t{fed} * feed_.blockAlign,
            midIn + size_t{staged_} * midChannels_, take);
    fed += take;
    staged_ += take;
    uint32_t produced = 0;
    if (staged_ > 0) {
      const resampler::Converted c = resampler_.Process(midIn, staged_, midOut, room);
      Unstage(c.consumed);
      taken_ += c.consumed;
      produced = c.produced;
    }
    // The stream has ended and its frames are all in: what the filter holds comes out.
    if (produced == 0 && staged_ == 0 && fed == feedFrames && ended_) {
      produced = resampler_.Flush(midOut, room);
    }
    if (produced == 0) break;  // too few feed frames for the rest
    counts_.samplesClipped += encode_(mixAfter_, midChannels_, midOut,
                                      out + size_t{made} * connected_.blockAlign, produced);
    made += produced;
    made_ += produced;
  }
  counts_.framesConverted += made;
  return made;
}

void ConvertPipeline::Unstage(uint32_t frames) {
  if (frames > staged_) frames = staged_;
  staged_ -= frames;
  if (staged_ != 0 && frames != 0) {
    float* const midIn = midIn_.data.get();
    std::memmove(midIn, midIn + size_t{frames} * midChannels_,
                 size_t{staged_} * midChannels_ * sizeof(float));
  }
}

uint32_t ConvertPipeline::Drop(uint32_t outputFrames, uint32_t feedFrames) {
  const uint32_t fromTail = Smaller(outputFrames, TailFrames());
  tailStart_ += fromTail;
  if (tailStart_ == tailEnd_) tailStart_ = tailEnd_ = 0;
  const uint32_t frames = outputFrames - fromTail;
  if (frames == 0 || ended_) return 0;
  uint32_t skip = Smaller(frames, feedFrames);
  if (resampling_) {
    // The most frames whose skipping leaves the output of the rest: the rate's share
    // of the drop to within a frame, and since the counts are exact, the frames at
    // hand keep their relation to the output however often the drops come.
    const uint64_t before = resampler_.OutputFor(uint64_t{staged_} + feedFrames);
    const uint64_t keep = before > frames ? before - frames : 0;
    const auto left = [&](uint32_t skipped) {
      return resampler_.OutputFor(uint64_t{staged_} + feedFrames - skipped);
    };
    skip = Smaller(uint64_t{frames} * feed_.rate / connected_.rate, feedFrames);
    while (skip < feedFrames && left(skip + 1) >= keep) ++skip;
    while (skip > 0 && left(skip) < keep) --skip;
  }
  return skip;
}

void ConvertPipeline::Silence(uint8_t* out, uint32_t frames) const {
  std::memset(out, outType_ == SampleType::kU8 ? 0x80 : 0, size_t{frames} * connected_.blockAlign);
}

REFERENCE_TIME ConvertPipeline::Latency() const {
  if (!resampling_) return 0;
  return static_cast<REFERENCE_TIME>(resampler_.InputLatency()) * kUnitsPerSecond / feed_.rate;
}

REFERENCE_TIME ConvertPipeline::LatencyOf(const feed::FeedFormat& feedFormat,
                                          const feed::FeedFormat& connected) {
  if (ConversionOf(feedFormat, connected) != Conversion::kConvert ||
      feedFormat.rate == connected.rate) {
    return 0;
  }
  resampler::Resampler made;
  const uint32_t channels =
      connected.channels < feedFormat.channels ? connected.channels : feedFormat.channels;
  if (!made.Init(channels, feedFormat.rate, connected.rate,
                 resampler::DeviceQuality(feedFormat.rate, connected.rate))) {
    return 0;
  }
  return static_cast<REFERENCE_TIME>(made.InputLatency()) * kUnitsPerSecond / feedFormat.rate;
}
