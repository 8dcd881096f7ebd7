// Reading and writing RIFF/WAVE files: what round-trips, what is tolerated, and
// every kind of malformed file refused with its own reason and no read outside
// the file (the native build runs this under AddressSanitizer).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Block align and byte rate are derived, so the result agrees with itself: 2 channels of 16 bits
// at 44100 Hz give 4 and 176400. The division drops fractions, so one 4-bit channel gives a block
// align of 0 and a test that wants another value must set it.
WavFormat Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
  WavFormat f;
  f.formatTag = kWavTagPcm;
  f.channels = channels;
  f.sampleRate = rate;
  f.bitsPerSample = bits;
  f.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}

WavFormat Float(uint16_t channels, uint32_t rate, uint16_t bits) {
  WavFormat f = Pcm(channels, rate, bits);
  f.formatTag = kWavTagIeeeFloat;
  return f;
}

// The step of 7 is odd, so the values 1, 8, 15 and so on run through all 256 bytes before
// repeating. Data read from a slightly wrong offset therefore does not compare equal.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// Overwrites two bytes in place, low byte first. The vector must already reach at + 1, as nothing
// here grows it.
void Put16(Bytes* b, size_t at, uint32_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes* b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

void Append(Bytes* b, const std::string& text) { b->insert(b->end(), text.begin(), text.end()); }

// The declared size goes into the header as given, so a test can make it disagree with the body.
// The pad byte follows the real body size instead: a 5-byte body takes 8 + 5 + 1 = 14 bytes, and
// the size field does not count the pad.
void AppendChunk(Bytes* b, const char* id, const Bytes& body, uint32_t declared) {
  Append(b, std::string(id, 4));
  b->resize(b->size() + 4);
  Put32(b, b->size() - 4, declared);
  b->insert(b->end(), body.begin(), body.end());
  if (body.size() & 1) b->push_back(0);
}

void AppendChunk(Bytes* b, const char* id, const Bytes& body) {
  AppendChunk(b, id, body, static_cast<uint32_t>(body.size()));
}

// The 16 bytes of a "fmt " chunk body.
Bytes FmtBody(const WavFormat& f) {
  Bytes b(16);
  Put16(&b, 0, f.formatTag);
  Put16(&b, 2, f.channels);
  Put32(&b, 4, f.sampleRate);
  Put32(&b, 8, f.avgBytesPerSec);
  Put16(&b, 12, f.blockAlign);
  Put16(&b, 14, f.bitsPerSample);
  return b;
}

// A RIFF/WAVE file of the given chunks, its RIFF size counting them all.
Bytes Riff(const Bytes& chunks) {
  Bytes b;
  Append(&b, "RIFF");
  b.resize(8);
  // The size counts "WAVE" and the chunks but not the 8 bytes before them, so it is the file size
  // less 8. A fmt chunk of 24 bytes and a data chunk of 8 + 16 give 52 in a file of 60.
  Put32(&b, 4, static_cast<uint32_t>(chunks.size() + 4));
  Append(&b, "WAVE");
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

// The order fixes offsets that other tests write to once Riff() has put its 12 bytes in front: the
// fmt body at 20, the data size at 40 and the audio at 44.
Bytes FmtAndData(const WavFormat& f, const Bytes& data) {
  Bytes chunks;
  AppendChunk(&chunks, "fmt ", FmtBody(f));
  AppendChunk(&chunks, "data", data);
  return chunks;
}

// Parses from an allocation of exactly the file's size, so that a read past its
// end is caught by AddressSanitizer.
WavCheck ParseExact(const Bytes& file, WavData* out) {
  // An empty file still gets one byte of storage, while ParseWav is told its size is 0. The copy
  // is skipped then because data() of an empty vector may be null.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[file.size() + (file.empty() ? 1 : 0)]);
  if (!file.empty()) std::memcpy(exact.get(), file.data(), file.size());
  WavData parsed;
  WavCheck check = ParseWav(exact.get(), file.size(), &parsed);
  // The result is handed over only on success, so after a refusal the caller's out holds what it
  // held before the call.
  if (check) *out = parsed;
  return check;
}

const WavFormat kStereo16 = Pcm(2, 44100, 16);

// Writes each format with BuildWavFile, reads it back with ParseWav and compares format and audio.
// The 101-byte and 99-byte cases have odd data sizes, which need a pad byte that must not show up
// in the parsed size.
TEST(WavFileTest, BuiltFilesParseBackToTheirFormatAndBytes) {
  const struct {
    const char* name;
    WavFormat format;
    size_t dataSize;
  } cases[] = {
      {"16-bit stereo", kStereo16, 4 * 100},
      {"8-bit mono, odd size with pad byte", Pcm(1, 8000, 8), 101},
      {"24-bit mono, 3-byte blocks", Pcm(1, 48000, 24), 3 * 33},
      {"32-bit PCM, 6 channels", Pcm(6, 96000, 32), 24 * 5},
      {"32-bit float stereo, with fact chunk", Float(2, 48000, 32), 8 * 50},
      {"64-bit float mono", Float(1, 22050, 64), 8 * 9},
      {"no audio at all", kStereo16, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = Counting(c.dataSize);
    const Bytes file = BuildWavFile(c.format, data);
    EXPECT_EQ(file.size() % 2, 0u);
    WavData parsed;
    const WavCheck check = ParseExact(file, &parsed);
    ASSERT_TRUE(check) << check.message;
    EXPECT_TRUE(parsed.format == c.format);
    // This has to stop the case on a mismatch, because the slice below uses the parsed offset and
    // size as iterators into the file.
    ASSERT_EQ(parsed.dataSize, c.dataSize);
    EXPECT_EQ(
        Bytes(file.begin() + parsed.dataOffset, file.begin() + parsed.dataOffset + parsed.dataSize),
        data);
    // The header is what sits before the data; the RIFF size counts the rest.
    EXPECT_EQ(BuildWavHeader(c.format, static_cast<uint32_t>(c.dataSize)),
              Bytes(file.begin(), file.begin() + parsed.dataOffset));
    EXPECT_EQ(file[4] | (file[5] << 8) | (file[6] << 16) | (file[7] << 24),
              static_cast<int>(file.size() - 8));
  }
}

TEST(WavFileTest, PcmHeaderIsTheCanonical44Bytes) {
  // The RIFF size 0x28 is 40: 4 bytes of "WAVE", 24 of fmt chunk, 8 of data header and 4 of audio.
  // Other fields read low byte first as well, so 0x44, 0xAC is 0xAC44, or 44100.
  const uint8_t expected[44] = {'R',  'I',  'F',  'F',  0x28, 0x00, 0x00, 0x00,
                                'W',  'A',  'V',  'E',                           // RIFF, 36 + 4
                                'f',  'm',  't',  ' ',  0x10, 0x00, 0x00, 0x00,  // fmt, 16 bytes
                                0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00,  // PCM, 2 ch, 44100
                                0x10, 0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00,  // 176400, 4, 16
                                'd',  'a',  't',  'a',  0x04, 0x00, 0x00, 0x00};  // data, 4 bytes
  EXPECT_EQ(BuildWavHeader(kStereo16, 4), Bytes(expected, expected + 44));
}

TEST(WavFileTest, FloatHeaderCarriesCbSizeAndFrameCount) {
  const Bytes h = BuildWavHeader(Float(2, 48000, 32), 8 * 25);
  // 58 is 12 bytes of RIFF header, 8 + 18 of fmt, 8 + 4 of fact and 8 of data header. That puts
  // "fact" at 38, its frame count at 46 and "data" at 50. A frame is 8 bytes here, so 200 bytes of
  // audio make 25 frames.
  ASSERT_EQ(h.size(), 58u);
  EXPECT_EQ(h[16], 18);                // fmt chunk size
  EXPECT_EQ(h[20], 3);                 // IEEE float
  EXPECT_EQ(h[36] | (h[37] << 8), 0);  // cbSize
  EXPECT_EQ(std::string(h.begin() + 38, h.begin() + 42), "fact");
  EXPECT_EQ(h[46], 25);  // frames
  EXPECT_EQ(std::string(h.begin() + 50, h.begin() + 54), "data");
}

// Each case wraps the same format and the same 8 audio bytes in a different layout, so one set of
// expectations serves them all. The parsed offset is what differs, and the audio is compared
// through it.
TEST(WavFileTest, ToleratesWhatValidFilesMayHold) {
  const Bytes data = Counting(8);
  Bytes fmt18 = FmtBody(kStereo16);
  fmt18.push_back(0);
  fmt18.push_back(0);
  Bytes fmt20 = FmtBody(kStereo16);
  // The first two bytes are cbSize, 2 in little-endian order, and the other two are the extension
  // it announces. Together with the 16-byte body they make a chunk of 20.
  Bytes extension = {2, 0, 0xAA, 0xBB};
  fmt20.insert(fmt20.end(), extension.begin(), extension.end());

  Bytes withList;  // an odd-sized chunk before the audio, with its pad byte
  AppendChunk(&withList, "LIST", Counting(5));
  Bytes tmp = FmtAndData(kStereo16, data);
  withList.insert(withList.end(), tmp.begin(), tmp.end());

  Bytes dataFirst;
  AppendChunk(&dataFirst, "data", data);
  AppendChunk(&dataFirst, "fmt ", FmtBody(kStereo16));

  Bytes withFmt18;
  AppendChunk(&withFmt18, "fmt ", fmt18);
  AppendChunk(&withFmt18, "data", data);

  Bytes withFmt20;
  AppendChunk(&withFmt20, "fmt ", fmt20);
  AppendChunk(&withFmt20, "data", data);

  // The text is added after Riff() has set the size, so it lies outside the RIFF. Added earlier,
  // it would be counted in and would have to parse as a chunk.
  Bytes trailing = Riff(FmtAndData(kStereo16, data));
  Append(&trailing, "junk after the RIFF");

  // The last chunk odd-sized and its pad byte missing from the file.
  Bytes noPad;
  AppendChunk(&noPad, "fmt ", FmtBody(kStereo16));
  AppendChunk(&noPad, "data", data);
  AppendChunk(&noPad, "note", Counting(3));
  // AppendChunk padded the 3-byte body, and the pad is removed before Riff() counts the chunks.
  // The RIFF size therefore agrees with the shorter file, 55 for 63 bytes, and the missing pad is
  // the one oddity left.
  noPad.pop_back();

  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"odd-sized chunk before the audio", Riff(withList)},
      {"data chunk before the fmt chunk", Riff(dataFirst)},
      {"18-byte fmt with cbSize 0", Riff(withFmt18)},
      {"20-byte fmt with a 2-byte extension", Riff(withFmt20)},
      {"bytes after the RIFF", trailing},
      {"last chunk without its pad byte", Riff(noPad)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavData parsed;
    const WavCheck check = ParseExact(c.file, &parsed);
    ASSERT_TRUE(check) << check.message;
    EXPECT_TRUE(parsed.format == kStereo16);
    ASSERT_EQ(parsed.dataSize, data.size());
    EXPECT_EQ(Bytes(c.file.begin() + parsed.dataOffset,
                    c.file.begin() + parsed.dataOffset + parsed.dataSize),
              data);
  }
}

// A valid 16-bit stereo file with one field of its fmt chunk replaced.
Bytes WithFmtField(size_t offset, int width, uint32_t value) {
  // Offsets are those used in FmtBody: 0 tag, 2 channels, 4 rate, 8 byte rate, 12 block align, 14
  // bits. The fields that depend on the changed one keep their old values. A width other than 2 or
  // 4 leaves the file as it was.
  Bytes file = Riff(FmtAndData(kStereo16, Counting(16)));
  const size_t at = 20 + offset;  // the fmt body starts after RIFF header and chunk header
  if (width == 2) Put16(&file, at, value);
  if (width == 4) Put32(&file, at, value);
  return file;
}

TEST(WavFileTest, RefusesMalformedFilesWithTheirReason) {
  const Bytes valid = Riff(FmtAndData(kStereo16, Counting(16)));

  // The RIFF size still says 52, so the file should have 60 bytes, but 54 are left.
  Bytes cutInData(valid.begin(), valid.end() - 6);
  Bytes riffTooSmall = valid;
  Put32(&riffTooSmall, 4, 2);
  Bytes cutChunkHeader = Riff(FmtAndData(kStereo16, Counting(16)));
  Append(&cutChunkHeader, "LIS");  // in the RIFF, but no room for a whole header
  // The size is set again so that the 3 stray bytes count as part of the RIFF. Without this they
  // would lie after its end, where extra bytes are tolerated.
  Put32(&cutChunkHeader, 4, static_cast<uint32_t>(cutChunkHeader.size() - 8));
  Bytes dataLies = valid;
  // Offset 40 is the size field of the data chunk, which now claims 1000 bytes where 16 follow.
  Put32(&dataLies, 40, 1000);
  Bytes hugeChunk;
  // The largest size a chunk can declare: adding a header or a pad byte to it in 32 bits would
  // wrap round to a small number and seem to fit.
  AppendChunk(&hugeChunk, "LIST", Counting(4), 0xFFFFFFFF);
  Bytes noFmt;
  AppendChunk(&noFmt, "data", Counting(4));
  Bytes noData;
  AppendChunk(&noData, "fmt ", FmtBody(kStereo16));
  AppendChunk(&noData, "LIST", Counting(4));
  Bytes twoFmt;
  AppendChunk(&twoFmt, "fmt ", FmtBody(kStereo16));
  Bytes tmp = FmtAndData(kStereo16, Counting(4));
  twoFmt.insert(twoFmt.end(), tmp.begin(), tmp.end());
  Bytes twoData = FmtAndData(kStereo16, Counting(4));
  AppendChunk(&twoData, "data", Counting(4));
  Bytes smallFmt;
  Bytes fmt14 = FmtBody(kStereo16);
  // Cutting the body to 14 bytes drops bitsPerSample, the last field.
  fmt14.resize(14);
  AppendChunk(&smallFmt, "fmt ", fmt14);
  AppendChunk(&smallFmt, "data", Counting(4));
  Bytes fmtExtensionTooLong = FmtBody(kStereo16);
  // With its 2-byte length field, a 22-byte extension would need a chunk of 16 + 2 + 22 = 40
  // bytes.
  fmtExtensionTooLong.push_back(22);  // cbSize 22 in an 18-byte chunk
  fmtExtensionTooLong.push_back(0);
  Bytes extensionChunks;
  AppendChunk(&extensionChunks, "fmt ", fmtExtensionTooLong);
  AppendChunk(&extensionChunks, "data", Counting(4));
  WavFormat extensible = kStereo16;
  extensible.formatTag = kWavTagExtensible;
  WavFormat adpcm = Pcm(1, 22050, 4);
  adpcm.formatTag = 0x0002;
  adpcm.blockAlign = 256;

  // Some files break more than one rule, so the expected error also pins the order of the checks:
  // with zero channels the block align of 4 is wrong too, yet ZeroChannels must be reported. Two
  // cases need wide arithmetic: 65535 channels of 2 bytes make 131070, which 16 bits would cut to
  // 65534, and 4294967295 * 4 is 17179869180.
  const struct {
    const char* name;
    Bytes file;
    WavError error;
    const char* says;  // a part of the message
  } cases[] = {
      {"empty file", Bytes(), WavError::TooShort, "0 bytes"},
      {"11 bytes", Bytes(valid.begin(), valid.begin() + 11), WavError::TooShort, "11 bytes"},
      {"a text file", Bytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'}),
       WavError::NotRiff, "\"hell\""},
      {"big-endian RIFX",
       [&] {
         // The change is made to a copy, so valid stays whole for the cases after it.
         Bytes b = valid;
         b[3] = 'X';
         return b;
       }(),
       WavError::NotRiff, "RIFX"},
      {"RIFF but AVI",
       [&] {
         Bytes b = valid;
         std::memcpy(&b[8], "AVI ", 4);
         return b;
       }(),
       WavError::NotWave, "\"AVI \""},
      {"file cut in the data", cutInData, WavError::Truncated, "truncated"},
      {"RIFF size below 4", riffTooSmall, WavError::Truncated, "too small"},
      {"chunk header cut off", cutChunkHeader, WavError::ChunkHeaderTruncated, "cut off"},
      {"data size past the end", dataLies, WavError::ChunkPastEnd, "\"data\""},
      {"chunk size 0xFFFFFFFF", Riff(hugeChunk), WavError::ChunkPastEnd, "4294967295"},
      {"no fmt chunk", Riff(noFmt), WavError::NoFormat, "fmt"},
      {"no data chunk", Riff(noData), WavError::NoData, "data"},
      {"two fmt chunks", Riff(twoFmt), WavError::DuplicateChunk, "\"fmt \""},
      {"two data chunks", Riff(twoData), WavError::DuplicateChunk, "\"data\""},
      {"14-byte fmt chunk", Riff(smallFmt), WavError::FormatTooSmall, "14 bytes"},
      {"cbSize past the fmt chunk", Riff(extensionChunks), WavError::FormatExtensionPastChunk,
       "22 bytes"},
      {"WAVE_FORMAT_EXTENSIBLE", Riff(FmtAndData(extensible, Counting(4))), WavError::Extensible,
       "EXTENSIBLE"},
      {"IMA ADPCM", Riff(FmtAndData(adpcm, Counting(256))), WavError::Compressed, "0x0002"},
      {"format tag 0", WithFmtField(0, 2, 0), WavError::Compressed, "0x0000"},
      {"zero channels", WithFmtField(2, 2, 0), WavError::ZeroChannels, "0 channels"},
      {"zero rate", WithFmtField(4, 4, 0), WavError::ZeroRate, "rate of 0"},
      {"12-bit PCM", WithFmtField(14, 2, 12), WavError::UnsupportedBits, "12 bits"},
      {"0-bit PCM", WithFmtField(14, 2, 0), WavError::UnsupportedBits, "0 bits"},
      {"16-bit float", Riff(FmtAndData(Float(2, 44100, 16), Counting(4))),
       WavError::UnsupportedBits, "IEEE float"},
      {"block align 3 for 16-bit stereo", WithFmtField(12, 2, 3), WavError::BlockAlignMismatch,
       "need 4"},
      {"block align 0", WithFmtField(12, 2, 0), WavError::BlockAlignMismatch, "block align is 0"},
      {"65535 channels: block align beyond 16 bits", WithFmtField(2, 2, 65535),
       WavError::BlockAlignMismatch, "need 131070"},
      {"byte rate off by one", WithFmtField(8, 4, 176401), WavError::ByteRateMismatch, "176400"},
      {"rate whose byte rate needs 64 bits", WithFmtField(4, 4, 0xFFFFFFFF),
       WavError::ByteRateMismatch, "17179869180"},
      {"data of 3 bytes in 4-byte blocks", Riff(FmtAndData(kStereo16, Counting(3))),
       WavError::DataNotWholeBlocks, "4-byte blocks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavData untouched;
    untouched.dataSize = 12345;
    WavData out = untouched;
    const WavCheck check = ParseExact(c.file, &out);
    EXPECT_EQ(check.error, c.error) << check.message;
    // Matching a fragment leaves the wording of a message free to change, as long as it still
    // names the offending value or chunk.
    EXPECT_NE(check.message.find(c.says), std::string::npos) << check.message;
    EXPECT_EQ(out.dataSize, untouched.dataSize);
  }
}

TEST(WavFileTest, EveryTruncationAndCorruptedHeaderByteIsSafe) {
  const Bytes valid = BuildWavFile(Float(2, 48000, 32), Counting(8 * 4));
  // The header is 58 bytes and the audio 32, so n runs from 0 to 89. Each of these prefixes is
  // shorter than its RIFF size claims, or too short to hold that size, and must be refused.
  for (size_t n = 0; n < valid.size(); ++n) {
    WavData out;
    EXPECT_FALSE(ParseExact(Bytes(valid.begin(), valid.begin() + n), &out)) << n << " bytes";
  }
  // Whatever one header byte becomes, a file that parses has its data inside it.
  for (size_t at = 0; at < 58; ++at) {
    for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes file = valid;
      file[at] = value;
      WavData out;
      // Both outcomes are allowed, because some changes do no harm: writing 0x00 over a byte that
      // is already 0 leaves the file valid. Only a file that parses has something to check.
      if (ParseExact(file, &out)) {
        EXPECT_LE(out.dataOffset + out.dataSize, file.size()) << "byte " << at;
        // The remainder needs a nonzero block align, which a parsed format has, since 0 is refused
        // as a mismatch.
        EXPECT_EQ(out.dataSize % out.format.blockAlign, 0u) << "byte " << at;
      }
    }
  }
}

// Works from headers alone, so the limit is tested without allocating 4 GiB of audio.
TEST(WavFileTest, LargestDataStillFitsTheRiffSize) {
  for (const WavFormat& f : {kStereo16, Pcm(1, 48000, 24), Pcm(1, 8000, 8), Float(6, 48000, 64)}) {
    SCOPED_TRACE(DescribeWavFormat(f));
    const uint32_t max = MaxWavDataSize(f);
    EXPECT_EQ(max % f.blockAlign, 0u);
    const Bytes header = BuildWavHeader(f, max);
    // The sum is done in 64 bits so that going over the limit shows instead of wrapping. For
    // 16-bit stereo it is 36 + 4294967256 = 4294967292. For 8-bit mono the pad decides: 4294967259
    // bytes would fit alone, but their pad byte brings the sum to 4294967296, so the largest size
    // is 4294967258.
    const uint64_t riffSize = header.size() - 8 + uint64_t{max} + (max & 1);
    EXPECT_LE(riffSize, 0xFFFFFFFFull);
    // One more block would not fit.
    const uint64_t next = uint64_t{max} + f.blockAlign;
    EXPECT_GT(header.size() - 8 + next + (next & 1), 0xFFFFFFFFull);
    // The top byte is 0xFF at these sizes, so it is widened before the shift to keep the result
    // out of the sign bit of an int.
    const uint32_t field =
        header[4] | (header[5] << 8) | (header[6] << 16) | (static_cast<uint32_t>(header[7]) << 24);
    EXPECT_EQ(field, riffSize);
  }
}

TEST(WavFileTest, DescribesFormatsForPeople) {
  EXPECT_EQ(DescribeWavFormat(kStereo16), "44100 Hz, 2 channels, 16-bit PCM");
  // One channel must be written in the singular.
  EXPECT_EQ(DescribeWavFormat(Float(1, 48000, 32)), "48000 Hz, 1 channel, 32-bit IEEE float");
}

}  // namespace
