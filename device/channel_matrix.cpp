#include "device/channel_matrix.h"

#include <cmath>
#include <initializer_list>

#include "platform.h"

namespace {

constexpr double kMinus3dB = 0.70710678118654752;  // 1 / sqrt(2)

// The speaker bits that name speakers, up to the top back right; the ones above are
// reserved.
constexpr uint32_t kSpeakerBits = 18;
static_assert(SPEAKER_TOP_BACK_RIGHT == 1u << (kSpeakerBits - 1), "the last speaker bit");

// One speaker that a missing one folds into. A surround move (back to side or side
// to back) goes only into that speaker of the output, at 1.0 or -3 dB as the input
// has a channel of its own there or not.
struct Fold {
  uint32_t to;
  double gain;
  bool surroundMove;
};
// Every fold of one rule applies together.
struct FoldRule {
  Fold folds[2];
  int count;
};
struct SpeakerRules {
  uint32_t speaker;
  FoldRule rules[3];
  int count;
};

constexpr Fold kToLeft{SPEAKER_FRONT_LEFT, kMinus3dB, false};
constexpr Fold kToRight{SPEAKER_FRONT_RIGHT, kMinus3dB, false};
constexpr Fold kToCenter{SPEAKER_FRONT_CENTER, kMinus3dB, false};

// Rule 5 of the header, first rule first.
constexpr SpeakerRules kFoldRules[] = {
    {SPEAKER_FRONT_LEFT, {{{kToCenter}, 1}}, 1},
    {SPEAKER_FRONT_RIGHT, {{{kToCenter}, 1}}, 1},
    {SPEAKER_FRONT_CENTER, {{{kToLeft, kToRight}, 2}}, 1},
    {SPEAKER_BACK_LEFT, {{{{SPEAKER_SIDE_LEFT, 1.0, true}}, 1}, {{kToLeft}, 1}}, 2},
    {SPEAKER_BACK_RIGHT, {{{{SPEAKER_SIDE_RIGHT, 1.0, true}}, 1}, {{kToRight}, 1}}, 2},
    {SPEAKER_FRONT_LEFT_OF_CENTER, {{{{SPEAKER_FRONT_LEFT, 1.0, false}}, 1}}, 1},
    {SPEAKER_FRONT_RIGHT_OF_CENTER, {{{{SPEAKER_FRONT_RIGHT, 1.0, false}}, 1}}, 1},
    {SPEAKER_BACK_CENTER,
     {{{{SPEAKER_BACK_LEFT, kMinus3dB, false}, {SPEAKER_BACK_RIGHT, kMinus3dB, false}}, 2},
      {{{SPEAKER_SIDE_LEFT, kMinus3dB, false}, {SPEAKER_SIDE_RIGHT, kMinus3dB, false}}, 2},
      {{kToLeft, kToRight}, 2}},
     3},
    {SPEAKER_SIDE_LEFT, {{{{SPEAKER_BACK_LEFT, 1.0, true}}, 1}, {{kToLeft}, 1}}, 2},
    {SPEAKER_SIDE_RIGHT, {{{{SPEAKER_BACK_RIGHT, 1.0, true}}, 1}, {{kToRight}, 1}}, 2},
    {SPEAKER_TOP_CENTER, {{{kToCenter}, 1}}, 1},
    {SPEAKER_TOP_FRONT_LEFT, {{{kToLeft}, 1}}, 1},
    {SPEAKER_TOP_FRONT_CENTER, {{{kToCenter}, 1}}, 1},
    {SPEAKER_TOP_FRONT_RIGHT, {{{kToRight}, 1}}, 1},
    {SPEAKER_TOP_BACK_LEFT, {{{{SPEAKER_BACK_LEFT, kMinus3dB, false}}, 1}}, 1},
    {SPEAKER_TOP_BACK_CENTER, {{{{SPEAKER_BACK_CENTER, kMinus3dB, false}}, 1}}, 1},
    {SPEAKER_TOP_BACK_RIGHT, {{{{SPEAKER_BACK_RIGHT, kMinus3dB, false}}, 1}}, 1},
};

const SpeakerRules* RulesOf(uint32_t speaker) {
  for (const SpeakerRules& rules : kFoldRules) {
    if (rules.speaker == speaker) return &rules;
  }
  return nullptr;
}

// The speaker of each of `channels` channels of a mask (0: none).
void Speakers(uint16_t channels, uint32_t mask, uint32_t* speakers) {
  uint16_t next = 0;
  for (uint32_t bit = 0; bit < 32 && next < channels; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    speakers[next++] = bit < kSpeakerBits ? 1u << bit : 0;
  }
  while (next < channels) speakers[next++] = 0;
}

// One input channel's gains into the outputs.
using Column = double[kMaxOutputChannels];

class Placer {
 public:
  Placer(uint16_t outputs, const uint32_t* outSpeakers, uint32_t inSpeakers)
      : outputs_(outputs), outSpeakers_(outSpeakers), inSpeakers_(inSpeakers) {}

  bool Has(uint32_t speaker) const { return OutputOf(speaker) >= 0; }

  // Adds a speaker's sound at `gain` into the column; false (the column as it was)
  // when no rule places it. `visited`: the speakers folded on the way, which would
  // be a loop.
  bool Place(uint32_t speaker, double gain, uint32_t visited, Column& column) const {
    const int out = OutputOf(speaker);
    if (out >= 0) {
      column[out] += gain;
      return true;
    }
    if (speaker == SPEAKER_LOW_FREQUENCY) return true;
    const SpeakerRules* rules = RulesOf(speaker);
    if (rules == nullptr || (visited & speaker) != 0) return false;
    // The first rule whose speakers the output has, else the first whose speakers
    // fold on into it (a surround move only into the speaker itself).
    for (const bool direct : {true, false}) {
      for (int r = 0; r < rules->count; ++r) {
        const FoldRule& rule = rules->rules[r];
        Column trial;
        for (uint16_t o = 0; o < outputs_; ++o) trial[o] = column[o];
        bool placed = true;
        for (int f = 0; f < rule.count && placed; ++f) {
          const Fold& fold = rule.folds[f];
          if (direct || fold.surroundMove) {
            const int to = OutputOf(fold.to);
            placed = to >= 0;
            if (!placed) continue;
            const bool shared = fold.surroundMove && (inSpeakers_ & fold.to) != 0;
            trial[to] += gain * (shared ? kMinus3dB : fold.gain);
          } else {
            placed = Place(fold.to, gain * fold.gain, visited | speaker, trial);
          }
        }
        if (placed) {
          for (uint16_t o = 0; o < outputs_; ++o) column[o] = trial[o];
          return true;
        }
      }
    }
    return false;
  }

  // Rule 6: every output but the low-frequency one (all of them if it is the only one).
  void Everywhere(Column& column) const {
    bool any = false;
    for (uint16_t o = 0; o < outputs_; ++o) {
      if (outSpeakers_[o] != SPEAKER_LOW_FREQUENCY) any = true;
    }
    for (uint16_t o = 0; o < outputs_; ++o) {
      if (!any || outSpeakers_[o] != SPEAKER_LOW_FREQUENCY) column[o] += 1.0;
    }
  }

 private:
  int OutputOf(uint32_t speaker) const {
    for (uint16_t o = 0; o < outputs_; ++o) {
      if (outSpeakers_[o] == speaker) return o;
    }
    return -1;
  }

  const uint16_t outputs_;
  const uint32_t* const outSpeakers_;
  const uint32_t inSpeakers_;
};

// The largest output sum of absolute gains, added up in the order the mixing adds.
double LargestRowSum(const ChannelMatrix& m) {
  double largest = 0;
  for (uint16_t o = 0; o < m.outputs; ++o) {
    double sum = 0;
    for (uint16_t i = 0; i < m.inputs; ++i) sum += std::fabs(m.gain[o][i]);
    if (sum > largest) largest = sum;
  }
  return largest;
}

void Scale(ChannelMatrix* m, double factor) {
  for (uint16_t o = 0; o < m->outputs; ++o) {
    for (uint16_t i = 0; i < m->inputs; ++i) m->gain[o][i] *= factor;
  }
}

}  // namespace

ChannelMatrix MakeChannelMatrix(uint16_t inputs, uint32_t inMask, uint16_t outputs,
                                uint32_t outMask) {
  ChannelMatrix m{};
  m.inputs = inputs;
  m.outputs = outputs;
  uint32_t inSpeakers[feed::kMaxChannels];
  uint32_t outSpeakers[kMaxOutputChannels];
  Speakers(inputs, inMask, inSpeakers);
  Speakers(outputs, outMask, outSpeakers);
  uint32_t inAll = 0;
  for (uint16_t i = 0; i < inputs; ++i) inAll |= inSpeakers[i];
  const Placer placer(outputs, outSpeakers, inAll);

  for (uint16_t i = 0; i < inputs; ++i) {
    Column column = {};
    const uint32_t speaker = inSpeakers[i];
    bool placed;
    if (inputs == 1 && speaker == SPEAKER_FRONT_CENTER && !placer.Has(speaker)) {
      // Rule 2: mono plays on the front pair at full level.
      placed = placer.Has(SPEAKER_FRONT_LEFT) && placer.Has(SPEAKER_FRONT_RIGHT);
      if (placed) {
        placer.Place(SPEAKER_FRONT_LEFT, 1.0, 0, column);
        placer.Place(SPEAKER_FRONT_RIGHT, 1.0, 0, column);
      }
    } else if (speaker == 0) {
      // Rule 3: in order where the output has no layout either, else as a pair.
      placed = i < outputs && outSpeakers[i] == 0;
      if (placed) {
        column[i] = 1.0;
      } else {
        const uint32_t side = i % 2 == 0 ? SPEAKER_FRONT_LEFT : SPEAKER_FRONT_RIGHT;
        placed = placer.Place(side, 1.0, 0, column);
      }
    } else {
      placed = placer.Place(speaker, 1.0, 0, column);
    }
    if (!placed) placer.Everywhere(column);
    for (uint16_t o = 0; o < outputs; ++o) m.gain[o][i] = column[o];
  }

  const double largest = LargestRowSum(m);
  if (largest > 1.0) {
    Scale(&m, 1.0 / largest);
    // Dividing may leave a sum a rounding step above 1: full scale would then clip.
    for (int tries = 0; tries < 8 && LargestRowSum(m) > 1.0; ++tries) {
      Scale(&m, std::nextafter(1.0, 0.0));
    }
  }
  m.identity = inputs == outputs;
  for (uint16_t o = 0; o < outputs && m.identity; ++o) {
    for (uint16_t i = 0; i < inputs; ++i) {
      if (m.gain[o][i] != (o == i ? 1.0 : 0.0)) m.identity = false;
    }
  }
  return m;
}
