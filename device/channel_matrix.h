// How the feed's channels mix into the connection's: one gain for each output and
// input channel, chosen by their speakers (the formats' channel masks,
// output_formats.h's SpeakerMask). The channels of a mask are its speakers in the
// order of their bits; channels beyond the bits of their mask, and channels whose
// bit is no speaker (the reserved bits), have no speaker.
//
// The rules, for each input channel:
// 1. A speaker the output has too: into it at 1.0 (one to one).
// 2. A lone mono channel (one channel, front centre): into the output's front
//    centre at 1.0; without one, into its front left and right at 1.0 each, as mono
//    plays on stereo; without those either, as rule 6 says.
// 3. A channel without a speaker: into the output channel of the same index if that
//    one has no speaker either (channels in order, as on a device without a
//    layout); otherwise where a front left (even index) or front right (odd index)
//    would go, so that unlabelled channels are heard as pairs.
// 4. The low-frequency channel into an output without one: left out.
// 5. Another speaker the output lacks folds into others: by the first of its rules
//    below whose speakers the output has, else by the first whose speakers fold on
//    into the output's by their own rules (gains multiplied along the way). ITU-R BS.775 (the
//    standard downmix: centre and surround at -3 dB, 0.7071, into left and right; a surround
//    channel into the surround speakers of the other layout) gives:
//      front centre   -> front left 0.7071 + front right 0.7071
//      front left     -> front centre 0.7071 (front right likewise): mono from
//                        stereo and surround is L and R at -3 dB with C, the
//                        surrounds at -6 dB (0.7071 x 0.7071)
//      back left      -> side left, else front left 0.7071 (back right likewise)
//      side left      -> back left, else front left 0.7071 (side right likewise)
//      back centre    -> back left 0.7071 + back right 0.7071, else side left
//                        0.7071 + side right 0.7071, else front left 0.7071 + front
//                        right 0.7071
//    and ours, where it sets no rule:
//      front left of centre -> front left (the right of centre likewise)
//      the top speakers     -> the speaker below them at 0.7071 (top front left
//                              -> front left, ..., top back centre -> back centre;
//                              top centre -> front centre)
//    A surround channel moves to the neighbouring surround speaker (back to side, or
//    side to back) only when the output has that speaker: at 1.0 when the input has
//    no channel of its own there (5.1 with back speakers is 5.1 with side ones), at
//    0.7071 when it shares it.
// 6. Sound that none of these places (an output of no front speaker, say) goes into
//    every output channel but the low-frequency one, at 1.0.
// Then the matrix is normalised as mixers do by default: when some output's sum of
// absolute gains exceeds 1, every gain is divided by the largest such sum, so that
// full-scale audio on every input channel does not clip and the balance between
// the outputs stays. Output channels nothing goes into stay silent.
//
// E.g. 5.1 into stereo: L = (FL + 0.7071 FC + 0.7071 BL) / 2.4142, R likewise;
// stereo into mono: (L + R) / 2; stereo into 5.1: L and R alone; 12 channels
// without a mask into stereo: the even ones into left, the odd ones into right,
// each at 1/6.
#pragma once

#include <cstdint>

#include "device/output_formats.h"
#include "feed/feed_format.h"

struct ChannelMatrix {
  uint16_t inputs;
  uint16_t outputs;
  // Each output channel is the input channel of its index, as it is: no mixing.
  bool identity;
  double gain[kMaxOutputChannels][feed::kMaxChannels];
};

// The matrix from `inputs` channels of the speakers `inMask` into `outputs` (at
// most kMaxOutputChannels) of `outMask` (masks as SpeakerMask gives them).
ChannelMatrix MakeChannelMatrix(uint16_t inputs, uint32_t inMask, uint16_t outputs,
                                uint32_t outMask);
