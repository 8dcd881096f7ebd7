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
    for (uint16_t i = 0; i < m.inputs; ++i, in += SampleBytes(In)) levels[i] = ReadLevel<In>(in);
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
      out[s] = static_cast<float>(ReadLevel<In>(in));
    }
    return;
  }
  double levels[feed::kMaxChannels];
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint16_t i = 0; i < m->inputs; ++i, in += SampleBytes(In)) {
      levels[i] = ReadLevel<In>(in);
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
  remaining_ = 0;
  resampling_ = false;
  staged_ = 0;
  tailStart_ = tailEnd_ = 0;
}

Conversion ConvertPipeline::BeginStream(const feed::FeedFormat& feedFormat) {
  if (resampling_) {
    if (!ended_) EndStream(0);
    KeepTail();
  }
  feed_ = feedFormat;
  feedType_ = SampleTypeOf(feedFormat);
  route_ = ConversionOf(feedFormat, connected_);
  ended_ = route_ == Conversion::kNone;
  remaining_ = 0;
  resampling_ = false;
  mixBefore_ = mixAfter_ = nullptr;
  staged_ = 0;
  taken_ = made_ = 0;
  dropOwed_ = 0;
  bool ready = true;
  if (route_ == Conversion::kConvert) {
    matrix_ = MakeChannelMatrix(feed_.channels, SpeakerMask(feed_), connected_.channels,
                                SpeakerMask(connected_));
    mix_ = ForSampleType(feedType_, [&](auto in) {
      return ForSampleType(outType_, [&](auto out) -> MixFrames {
        return &MixEach<decltype(in)::value, decltype(out)::value>;
      });
    });
    ready = feed_.rate != connected_.rate ? SetUpRate()
                                          : input_.Reserve(size_t{maxFrames_} * feed_.blockAlign);
  } else if (route_ == Conversion::kSamples) {
    ready = input_.Reserve(size_t{maxFrames_} * feed_.blockAlign);
  }
  if (!ready) {
    route_ = Conversion::kNone;
    ended_ = true;
    resampling_ = false;
  }
  return route_;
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
                              resampler::kDeviceQuality)) {
    return false;
  }
  const uint32_t latency = resampler_.InputLatency();
  chunkOut_ = kChunkFrames;
  if (feed_.rate > connected_.rate) {
    chunkOut_ = static_cast<uint32_t>(uint64_t{kChunkFrames} * connected_.rate / feed_.rate);
    if (chunkOut_ == 0) chunkOut_ = 1;
  }
  // The most input the next n output frames take: their share and the filter's.
  const auto inputFor = [&](uint64_t frames) {
    return MulDivUp(frames, feed_.rate, connected_.rate) + latency + 2;
  };
  chunkIn_ = static_cast<uint32_t>(inputFor(chunkOut_));
  // The last stream's tail stays, at the block's start, and this one's may follow it.
  const uint32_t pending = TailFrames();
  if (pending != 0 && tailStart_ != 0) {
    std::memmove(tail_.data.get(), tail_.data.get() + size_t{tailStart_} * connected_.blockAlign,
                 size_t{pending} * connected_.blockAlign);
  }
  tailStart_ = 0;
  tailEnd_ = pending;
  const uint64_t tailFrames =
      pending + resampler_.OutputLatency() + resampler_.MaxOutputFor(chunkIn_) + 1;
  decode_ = ForSampleType(feedType_,
                          [](auto t) -> DecodeFrames { return &DecodeEach<decltype(t)::value>; });
  encode_ = ForSampleType(outType_,
                          [](auto t) -> EncodeFrames { return &EncodeEach<decltype(t)::value>; });
  resampling_ = input_.Reserve(inputFor(maxFrames_) * feed_.blockAlign) &&
                midIn_.Reserve(size_t{chunkIn_} * midChannels_) &&
                midOut_.Reserve(size_t{chunkOut_} * midChannels_) &&
                tail_.Reserve(tailFrames * connected_.blockAlign);
  return resampling_;
}

void ConvertPipeline::EndStream(uint32_t lastFrames) {
  if (ended_) return;
  ended_ = true;
  remaining_ = lastFrames;
}

void ConvertPipeline::KeepTail() {
  const uint64_t owed = StreamFramesFrom(0);
  if (owed == 0) return;
  if (tailStart_ != 0) {
    std::memmove(tail_.data.get(), tail_.data.get() + size_t{tailStart_} * connected_.blockAlign,
                 size_t{TailFrames()} * connected_.blockAlign);
    tailEnd_ -= tailStart_;
    tailStart_ = 0;
  }
  const uint32_t frames = Smaller(owed, tail_.size / connected_.blockAlign - tailEnd_);
  tailEnd_ +=
      Resample(nullptr, 0, tail_.data.get() + size_t{tailEnd_} * connected_.blockAlign, frames);
}

void ConvertPipeline::Restart() {
  if (resampling_) resampler_.Reset();
  staged_ = 0;
  taken_ = made_ = 0;
  dropOwed_ = 0;
  tailStart_ = tailEnd_ = 0;
  ended_ = route_ == Conversion::kNone;
  remaining_ = 0;
}

uint64_t ConvertPipeline::StreamFramesFrom(uint64_t feedFrames) const {
  if (route_ == Conversion::kNone) return 0;
  if (ended_ && feedFrames > remaining_) feedFrames = remaining_;
  if (!resampling_) return feedFrames;
  if (!ended_) return resampler_.OutputFor(staged_ + feedFrames);
  // Ended: every frame it took or will take makes its output, the tail included.
  const uint64_t total = MulDivUp(taken_ + staged_ + feedFrames, connected_.rate, feed_.rate);
  return total > made_ ? total - made_ : 0;
}

uint32_t ConvertPipeline::OutputFramesFrom(uint32_t feedFrames) const {
  return Smaller(StreamFramesFrom(feedFrames) + TailFrames(), 0xFFFFFFFFu);
}

uint32_t ConvertPipeline::FeedFramesFor(uint32_t outputFrames) const {
  const uint32_t pending = TailFrames();
  if (route_ == Conversion::kNone || outputFrames <= pending) return 0;
  uint64_t frames = outputFrames - pending;
  if (resampling_) {
    const uint64_t needed = resampler_.InputFor(frames);
    frames = needed > staged_ ? needed - staged_ : 0;
  }
  if (ended_ && frames > remaining_) frames = remaining_;
  return Smaller(frames, 0xFFFFFFFFu);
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

void ConvertPipeline::Convert(uint8_t* out, uint32_t outputFrames, uint32_t feedFrames) {
  if (outputFrames > maxFrames_) outputFrames = maxFrames_;
  const uint32_t fromTail = TakeTail(out, outputFrames);
  uint8_t* rest = out + size_t{fromTail} * connected_.blockAlign;
  const uint32_t wanted = outputFrames - fromTail;
  if (route_ == Conversion::kNone) feedFrames = 0;
  if (route_ != Conversion::kCopy && feedFrames != 0) {
    feedFrames = Smaller(feedFrames, input_.size / feed_.blockAlign);
  }
  if (ended_) {
    feedFrames = Smaller(feedFrames, remaining_);
    remaining_ -= feedFrames;
  }
  const uint8_t* in = input_.data.get();
  uint32_t made = Smaller(feedFrames, wanted);
  if (route_ == Conversion::kSamples) {
    counts_.samplesClipped += ConvertSamples(feedType_, in, outType_, rest, made * feed_.channels);
    counts_.framesConverted += made;
  } else if (route_ == Conversion::kConvert && !resampling_) {
    counts_.samplesClipped += mix_(matrix_, in, rest, made);
    counts_.framesConverted += made;
  } else if (resampling_) {
    made = Resample(in, feedFrames, rest, wanted);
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
    // The stream's frames are all in: what the filter holds comes out.
    if (produced == 0 && staged_ == 0 && fed == feedFrames && ended_ && remaining_ == 0) {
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
  if (frames == 0 || route_ == Conversion::kNone) return 0;
  if (ended_ && feedFrames > remaining_) feedFrames = remaining_;
  uint64_t skip = Smaller(frames, feedFrames);
  if (resampling_) {
    // The rate's share, the part of a frame carried to the next drop.
    const uint64_t owed = uint64_t{frames} * feed_.rate + dropOwed_;
    skip = Smaller(owed / connected_.rate, feedFrames);
    dropOwed_ = owed % connected_.rate;
    // A share rounded up may take a frame that the output left must have.
    const uint64_t before = StreamFramesFrom(feedFrames);
    const uint64_t keep = before > frames ? before - frames : 0;
    while (skip > 0 && StreamFramesFrom(feedFrames - skip) < keep) {
      --skip;
      dropOwed_ += connected_.rate;
    }
  }
  if (ended_) remaining_ -= static_cast<uint32_t>(skip);
  return static_cast<uint32_t>(skip);
}

void ConvertPipeline::Silence(uint8_t* out, uint32_t frames) const {
  std::memset(out, outType_ == SampleType::kU8 ? 0x80 : 0, size_t{frames} * connected_.blockAlign);
}

REFERENCE_TIME ConvertPipeline::Latency() const {
  if (!resampling_) return 0;
  return static_cast<REFERENCE_TIME>(resampler_.InputLatency()) * kUnitsPerSecond / feed_.rate;
}
