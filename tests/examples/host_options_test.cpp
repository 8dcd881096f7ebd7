// The host program's command line: what each accepted line sets, and what each
// refused line says.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_options.h"

namespace {

using Args = std::vector<std::string>;
using Source = HostOptions::Source;
using Sink = HostOptions::Sink;

// Checks the parser, the block size arithmetic and the usage text as plain functions, with no
// device or file opened. Accepted and refused command lines stand in tables: a row gives the
// arguments and either the whole options structure expected or a part of the error message.
// Expected values start from a default HostOptions, here with its source and sink filled in, so a
// row also checks that options it doesn't name keep their defaults. Block sizes and usage are
// tested apart from parsing.
HostOptions With(Source source, Sink sink) {
  HostOptions o;
  o.source = source;
  o.sink = sink;
  return o;
}

void ExpectSame(const HostOptions& got, const HostOptions& want) {
  EXPECT_EQ(got.help, want.help);
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.quiet, want.quiet);
  EXPECT_EQ(got.source, want.source);
  EXPECT_EQ(got.sink, want.sink);
  EXPECT_EQ(got.inputPath, want.inputPath);
  EXPECT_EQ(got.outputPath, want.outputPath);
  EXPECT_EQ(got.blockMs, want.blockMs);
  EXPECT_EQ(got.device, want.device);
  EXPECT_EQ(got.rate, want.rate);
  EXPECT_EQ(got.channels, want.channels);
  EXPECT_EQ(got.isFloat, want.isFloat);
  EXPECT_EQ(got.seconds, want.seconds);
  EXPECT_EQ(got.frequency, want.frequency);
}

TEST(HostOptionsTest, AcceptedLinesSetTheirOptions) {
  HostOptions fileToFile = With(Source::File, Sink::WavFile);
  fileToFile.inputPath = "in.wav";
  fileToFile.outputPath = "out.wav";
  HostOptions fileToRender = With(Source::File, Sink::Render);
  fileToRender.inputPath = "a b.wav";
  fileToRender.blockMs = 1000;
  HostOptions shapedTone = With(Source::Tone, Sink::Null);
  shapedTone.rate = 8000;
  shapedTone.channels = 1;
  shapedTone.isFloat = true;
  shapedTone.seconds = 0.25;
  shapedTone.frequency = 3999.5;
  shapedTone.blockMs = 1;
  shapedTone.quiet = true;
  HostOptions help;
  help.help = true;
  HostOptions helpAmongOthers = With(Source::Tone, Sink::None);
  helpAmongOthers.help = true;
  HostOptions version;
  version.version = true;
  HostOptions deviceOne = With(Source::Tone, Sink::Device);
  HostOptions deviceThree = With(Source::Tone, Sink::Device);
  deviceThree.device = 3;
  HostOptions deviceTwelve = With(Source::File, Sink::Device);
  deviceTwelve.device = 12;
  deviceTwelve.inputPath = "a.wav";
  deviceTwelve.quiet = true;
  HostOptions versionAmongOthers = With(Source::None, Sink::Null);
  versionAmongOthers.version = true;

  const struct {
    const char* name;
    Args args;
    HostOptions expected;
  } cases[] = {
      {"defaults of a tone", {"--tone", "--null"}, With(Source::Tone, Sink::Null)},
      {"file to file", {"--input", "in.wav", "--output", "out.wav"}, fileToFile},
      {"name=value form", {"--render", "--input=a b.wav", "--block-ms=1000"}, fileToRender},
      {"every tone option",
       {"--tone", "--rate", "8000", "--channels", "1", "--float", "--seconds", "0.25",
        "--frequency", "3999.5", "--null", "--block-ms", "1", "--quiet"},
       shapedTone},
      {"help alone", {"--help"}, help},
      {"short help", {"-h"}, help},
      {"help needs no source or sink", {"--tone", "--help"}, helpAmongOthers},
      {"version alone", {"--version"}, version},
      {"version needs no source or sink", {"--null", "--version"}, versionAmongOthers},
      {"the device feed: device 1", {"--tone", "--device"}, deviceOne},
      {"device 1 by its number", {"--device", "1", "--tone"}, deviceOne},
      {"device 3", {"--tone", "--device", "3"}, deviceThree},
      {"device=12, then more options",
       {"--device=12", "--input", "a.wav", "--quiet"},
       deviceTwelve},
      {"the number is optional before another option", {"--device", "--tone"}, deviceOne},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions got;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(c.args, &got, &error)) << error;
    ExpectSame(got, c.expected);
  }
}

TEST(HostOptionsTest, RefusedLinesNameTheirFault) {
  const struct {
    const char* name;
    Args args;
    const char* says;  // a part of the message
  } cases[] = {
      {"nothing", {}, "no source"},
      {"no sink", {"--tone"}, "no sink"},
      {"no source", {"--null"}, "no source"},
      {"two sources", {"--input", "a.wav", "--tone", "--null"}, "one source"},
      {"two sinks", {"--tone", "--null", "--render"}, "one sink"},
      {"missing file name", {"--tone", "--null", "--input"}, "--input needs a value"},
      {"empty file name", {"--input=", "--null"}, "--input: '' is not a file name"},
      {"missing output name", {"--tone", "--output"}, "--output needs a value"},
      {"block of 0 ms", {"--tone", "--null", "--block-ms", "0"}, "--block-ms: '0'"},
      {"block over a second", {"--tone", "--null", "--block-ms", "1001"}, "1..1000"},
      {"negative block", {"--tone", "--null", "--block-ms", "-5"}, "--block-ms: '-5'"},
      {"block with a unit", {"--tone", "--null", "--block-ms", "10ms"}, "'10ms'"},
      {"rate too low", {"--tone", "--null", "--rate", "999"}, "--rate: '999'"},
      {"rate too high", {"--tone", "--null", "--rate", "384001"}, "1000..384000"},
      {"rate past 32 bits", {"--tone", "--null", "--rate", "4294967297"}, "'4294967297'"},
      {"no channels", {"--tone", "--null", "--channels", "0"}, "--channels: '0'"},
      {"nine channels", {"--tone", "--null", "--channels", "9"}, "1..8"},
      {"zero seconds", {"--tone", "--null", "--seconds", "0"}, "--seconds: '0'"},
      {"negative seconds", {"--tone", "--null", "--seconds", "-1"}, "--seconds: '-1'"},
      {"over an hour", {"--tone", "--null", "--seconds", "3601"}, "3600"},
      {"not a number of seconds", {"--tone", "--null", "--seconds", "nan"}, "'nan'"},
      {"infinite seconds", {"--tone", "--null", "--seconds", "inf"}, "'inf'"},
      {"zero frequency", {"--tone", "--null", "--frequency", "0"}, "--frequency: '0'"},
      {"frequency at half the rate",
       {"--tone", "--null", "--frequency", "22050"},
       "below half the sample rate (22050 Hz)"},
      {"frequency above half a lower rate",
       {"--tone", "--null", "--rate", "8000", "--frequency", "4000"},
       "(4000 Hz)"},
      {"tone option with a file",
       {"--input", "a.wav", "--null", "--rate", "48000"},
       "--rate applies to --tone only"},
      {"float with a file",
       {"--input", "a.wav", "--null", "--float"},
       "--float applies to --tone only"},
      {"output over its input", {"--input", "a.wav", "--output", "a.wav"}, "overwrite"},
      {"unknown option", {"--tone", "--null", "--loud"}, "unknown option '--loud'"},
      {"bare word", {"--tone", "--null", "extra"}, "unknown option 'extra'"},
      {"value on a flag", {"--tone", "--null=1"}, "--null takes no value"},
      {"value on version", {"--version=1.0"}, "--version takes no value"},
      {"device 0", {"--tone", "--device", "0"}, "--device: '0' is not a device number"},
      {"device=0", {"--tone", "--device=0"}, "--device: '0'"},
      {"an empty device number", {"--tone", "--device="}, "--device: ''"},
      {"a negative device", {"--tone", "--device=-2"}, "--device: '-2'"},
      {"a device past 31 bits", {"--tone", "--device", "2147483648"}, "'2147483648'"},
      // Not a number: the word after --device is an option of its own.
      {"a device by name", {"--tone", "--device", "two"}, "unknown option 'two'"},
      {"two devices", {"--tone", "--device", "2", "--device", "3"}, "one sink"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions got;
    std::string error;
    EXPECT_FALSE(ParseHostOptions(c.args, &got, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// The frames are rate x ms / 1000, rounded down and held between 1 and the rate. 44100 Hz for 10
// ms gives 441; 5000 ms would give 220500 and is cut to 44100; 0 ms gives 0 and is raised to 1.
// The command line refuses both 0 and 5000 ms, so BlockFrames is shown to keep these limits by
// itself.
TEST(HostOptionsTest, BlocksHoldAtLeastOneFrameAndAtMostOneSecond) {
  const struct {
    uint32_t rate, ms, frames;
  } cases[] = {
      {44100, 10, 441},                      // the default block
      {44100, 1000, 44100},                  // one second, the filter's whole buffer
      {44100, 5000, 44100},                  // never more than one second
      {1000, 1, 1},           {1500, 1, 1},  // 1.5 frames round down
      {384000, 1000, 384000}, {8000, 0, 1},  // never empty
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockFrames(c.rate, c.ms), c.frames) << c.rate << " Hz, " << c.ms << " ms";
  }
}

TEST(HostOptionsTest, UsageNamesEveryOption) {
  const std::string usage = HostUsage("wav_push_host");
  for (const char* option :
       {"--input", "--tone", "--rate", "--channels", "--float", "--seconds", "--frequency",
        "--output", "--null", "--render", "--block-ms", "--quiet", "--help", "--version",
        "--device [N]", "regsvr32", "regsvr32 /i:"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
