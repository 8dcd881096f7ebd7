// The conversion of the feed's audio into the connected format, for the device's
// streaming thread: set up once per connection (Connect) and once per stream of the
// feed (BeginStream: a stream is the feed's format from its first frame until the
// feed begins another), then called per buffer. The formats meet as
// output_formats.h's ConversionOf says: copied, converted sample by sample, or
// mixed (channel_matrix.h), rate-converted (resampler/resampler.h, at
// resampler::DeviceQuality) and converted (sample_codec.h), in that order when the
// output has fewer channels and with the mixing last when it has more, so that the
// rate is converted on the fewest channels.
//
// Frames are counted exactly: the pacer decides in output frames (the connection's),
// and the pipeline says how many output frames the feed's frames at hand make
// (OutputFramesFrom) and how many feed frames the next n output frames take
// (FeedFramesFor). The resampler holds back its filter's delay (Latency) until the
// stream ends (EndStream): then the stream's last frames, fewer than a buffer's
// worth, and what the filter holds become the tail, which leads the next buffers,
// before the next stream's frames. So nothing is lost at a change of format. A
// stream whose rate is converted begins with its delay in silence (at a run's start
// too): without it, each buffer, cut at the feed's block times, would wait for the
// feed's next block, its filter needing the input beyond its end.
//
// The input side: the caller copies the feed's frames out of the section straight
// to where the pipeline wants them (FeedTarget: the output buffer itself when they
// are copied as they are, past any tail still to go, else the pipeline's input
// block), then calls Convert. A test does the same with frames of its own.
//
// For the streaming thread, after each Refresh that finds a stream:
//   a new stream (another id or format):  pipeline.BeginStream(reader.Format())
//   available = reader.Available() / feedBlock
//   Route() kNone: reader.Skip(available * feedBlock), counted mismatched
//   queued = pipeline.OutputFramesFrom(available)
//   the stream has ended (kEnded) and queued < a buffer (available then fits the block):
//     reader.Read(pipeline.InputBlock(), available * feedBlock);
//     pipeline.EndStream(read ? available : 0); Refresh again (into the next stream)
//   step = pacer.Next({now, queued, live})
//   reader.Skip(pipeline.Drop(step.dropFrames, available) * feedBlock)
//   frames = pipeline.FeedFramesFor(step.feedFrames)
//   reader.Read(pipeline.FeedTarget(buffer, step.feedFrames), frames * feedBlock)
//   pipeline.Convert(buffer, step.feedFrames, read ? frames : 0)
// and at each run's start (the reader at the newest frame) pipeline.Restart().
//
// Nothing here allocates or locks per buffer: BeginStream allocates what the stream
// needs (and keeps it for later streams that need no more). One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "device/channel_matrix.h"
#include "device/output_formats.h"
#include "device/sample_codec.h"
#include "feed/feed_format.h"
#include "platform.h"
#include "resampler/resampler.h"

struct ConvertCounts {
  uint64_t framesConverted;  // output frames made by conversion (not copied)
  uint64_t samplesClipped;   // output samples clipped at full scale
};

class ConvertPipeline {
 public:
  ConvertPipeline() = default;
  ConvertPipeline(const ConvertPipeline&) = delete;
  ConvertPipeline& operator=(const ConvertPipeline&) = delete;

  // The connection: its format and its largest buffer, in its frames. Forgets any
  // stream; the counts start again.
  void Connect(const feed::FeedFormat& connected, uint32_t maxFrames);

  // A stream of the feed begins in this format; what the stream before it still owed
  // (its tail) leads the next buffers. Answers how the stream reaches the connection;
  // kNone (also when its blocks cannot be had) means that its frames make no output:
  // the caller skips them, and delivers silence.
  Conversion BeginStream(const feed::FeedFormat& feedFormat);
  // The stream ends: its last `lastFrames` frames (those at hand, fewer than make a
  // buffer), put at InputBlock(), and what the resampler holds become the tail; the
  // stream takes no more frames.
  void EndStream(uint32_t lastFrames);
  bool StreamEnded() const { return ended_; }
  // The audio starts again elsewhere (a new run, at the feed's newest frame): the
  // stream's history and any tail are dropped; the stream goes on in its format.
  void Restart();

  Conversion Route() const { return route_; }
  const feed::FeedFormat& Connected() const { return connected_; }

  // Output frames made from `feedFrames` more feed frames of the stream (with the
  // tail still to go): what the caller may ask for.
  uint32_t OutputFramesFrom(uint32_t feedFrames) const;
  // Feed frames the next `outputFrames` output frames take (0 for those of the tail).
  uint32_t FeedFramesFor(uint32_t outputFrames) const;

  // Where the feed frames for an output buffer of `outputFrames` at `out` go: into it
  // (past the tail still to go) when they are copied as they are, else into the
  // input block.
  uint8_t* FeedTarget(uint8_t* out, uint32_t outputFrames);
  // The pipeline's input block: FeedFramesFor(maxFrames) feed frames, and the last
  // frames of a stream for EndStream; InputBlockFrames() of them.
  uint8_t* InputBlock() { return input_.data.get(); }
  uint32_t InputBlockFrames() const {
    return route_ == Conversion::kNone ? 0 : static_cast<uint32_t>(input_.size / feed_.blockAlign);
  }
  // Fills `outputFrames` frames at `out` (at most the connection's largest buffer; it
  // need not be aligned) from the tail still to go and the `feedFrames` feed frames
  // put at FeedTarget(out, outputFrames), which should be FeedFramesFor(outputFrames).
  // Frames that fewer feed frames cannot make are silence.
  void Convert(uint8_t* out, uint32_t outputFrames, uint32_t feedFrames);

  // Passes over `outputFrames` output frames (the tail's first) and answers how many
  // of the `feedFrames` feed frames at hand to skip for them: the most that leave the
  // rest making OutputFramesFrom(feedFrames) - outputFrames, the rate's share of the
  // drop to within a frame. The counts being exact, drops keep the ratio over time.
  uint32_t Drop(uint32_t outputFrames, uint32_t feedFrames);

  // The silence ahead of a stream whose rate is converted: its delay, in output frames
  // (0 for other streams).
  uint32_t LeadFrames() const { return resampling_ ? resampler_.OutputLatency() : 0; }

  // `frames` frames of the connection's silence at `out`.
  void Silence(uint8_t* out, uint32_t frames) const;

  // The delay the rate conversion adds, in 100 ns units: the feed frames it holds
  // back before their output comes. 0 without one.
  REFERENCE_TIME Latency() const;

  const ConvertCounts& Counts() const { return counts_; }

  // The delay a stream of `feedFormat` would add through a connection in `connected`:
  // what Latency() answers once such a stream begins (it makes a resampler to know).
  static REFERENCE_TIME LatencyOf(const feed::FeedFormat& feedFormat,
                                  const feed::FeedFormat& connected);

 private:
  // A block of T that grows, never shrinks, keeping what it holds.
  template <typename T>
  struct Block {
    std::unique_ptr<T[]> data;
    size_t size = 0;
    bool Reserve(size_t count);
  };
  // The loops, each made for its sample type (or pair): they answer the samples
  // clipped. A null matrix: the channels as they are.
  using MixFrames = uint32_t (*)(const ChannelMatrix& m, const uint8_t* in, uint8_t* out,
                                 uint32_t frames);
  using DecodeFrames = void (*)(const ChannelMatrix* m, uint16_t channels, const uint8_t* in,
                                float* out, uint32_t frames);
  using EncodeFrames = uint32_t (*)(const ChannelMatrix* m, uint16_t channels, const float* in,
                                    uint8_t* out, uint32_t frames);

  bool SetUpRate();
  // Puts the rate conversion's delay, in silence, ahead of a stream's first frame.
  void LeadWithSilence();
  // Feed frames -> output frames without a rate conversion, counted.
  void ConvertFrames(const uint8_t* in, uint32_t frames, uint8_t* out);
  // Feed frames at `in` -> output frames at `out`, through the resampler: makes
  // `outputFrames` from at most `feedFrames` (and, once the stream has ended, from
  // what the resampler holds); answers how many it made.
  uint32_t Resample(const uint8_t* in, uint32_t feedFrames, uint8_t* out, uint32_t outputFrames);
  // Takes `frames` of the frames given to the resampler and not taken.
  void Unstage(uint32_t frames);
  // Writes up to `frames` of the tail at out; answers how many.
  uint32_t TakeTail(uint8_t* out, uint32_t frames);
  uint32_t TailFrames() const { return tailEnd_ - tailStart_; }

  feed::FeedFormat connected_{};
  uint32_t maxFrames_ = 0;
  SampleType outType_ = SampleType::kS16;
  ConvertCounts counts_{};

  // The stream's.
  Conversion route_ = Conversion::kNone;
  bool ended_ = true;  // its output is all in the tail
  feed::FeedFormat feed_{};
  SampleType feedType_ = SampleType::kS16;
  ChannelMatrix matrix_{};
  MixFrames mix_ = nullptr;
  // The rate conversion's: the mixing ahead of the resampler or behind it (or none),
  // the loops into and out of it, the channels it converts.
  bool resampling_ = false;
  const ChannelMatrix* mixBefore_ = nullptr;
  const ChannelMatrix* mixAfter_ = nullptr;
  DecodeFrames decode_ = nullptr;
  EncodeFrames encode_ = nullptr;
  resampler::Resampler resampler_;
  uint16_t midChannels_ = 0;
  uint32_t chunkOut_ = 0;  // output frames per resampler call
  uint32_t chunkIn_ = 0;   // the most input frames one call takes
  uint32_t staged_ = 0;    // frames given to the resampler that it has not taken
  // Since the resampler's reset: the frames it took and made (a stream's whole
  // output is ceil(frames x outRate / inRate), its tail included).
  uint64_t taken_ = 0;
  uint64_t made_ = 0;
  Block<uint8_t> input_;  // the feed's frames, as the caller put them
  Block<float> midIn_;    // decoded (and mixed) frames for the resampler
  Block<float> midOut_;   // what it made
  // The last stream's tail, in the connection's format: frames [tailStart_, tailEnd_).
  Block<uint8_t> tail_;
  uint32_t tailStart_ = 0;
  uint32_t tailEnd_ = 0;
};
