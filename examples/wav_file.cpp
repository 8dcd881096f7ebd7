/*
 * Reads and writes WAV files purely in memory, with no file access of its own. ParseWav walks the
 * chunks, remembers where the format and the audio lie, and passes the decoded format to
 * CheckWavFormat before it accepts the file. In the other direction BuildWavHeader lays out the
 * bytes before the audio, and HeaderSize and MaxWavDataSize have to agree with that layout.
 * Refusals travel as a WavCheck holding an error code and a readable message.
 */
#include "wav_file.h"

#include <cstdio>
#include <cstring>

namespace {

// Low byte first: 0x44 0xAC reads as 0xAC44, which is 44100.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Read32(const uint8_t* p) {
  // Each byte is widened before its shift; as a signed int, a top byte of 0x80 or more would
  // overflow when shifted by 24.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Append16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Append32(std::vector<uint8_t>* out, uint32_t v) {
  Append16(out, v & 0xFFFF);
  Append16(out, v >> 16);
}

// Copies exactly four characters and no terminator, so id must have at least four.
void AppendId(std::vector<uint8_t>* out, const char* id) { out->insert(out->end(), id, id + 4); }

bool IdIs(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// A chunk id as text for messages; bytes that are not printable show as '?'.
std::string IdText(const uint8_t* p) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
  return s;
}

// The arguments go through C varargs, so callers convert each one to the type its conversion
// expects. Text beyond 255 characters is cut off.
template <typename... Args>
WavCheck Refuse(WavError error, const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return WavCheck{error, text};
}

// Chosen over the template when there are no arguments, so the text is taken literally and a
// percent sign in it has no effect.
WavCheck Refuse(WavError error, const char* text) { return WavCheck{error, text}; }

// Treats every tag other than PCM as float, so the tag must be checked first.
bool BitsAllowed(uint16_t tag, uint16_t bits) {
  if (tag == kWavTagPcm) return bits == 8 || bits == 16 || bits == 24 || bits == 32;
  return bits == 32 || bits == 64;
}

// PCM: 12 bytes of RIFF header, 24 of "fmt " and 8 of "data" make 44. Float: 12 + 26 + 12 for
// "fact" + 8 make 58.
size_t HeaderSize(const WavFormat& format) { return format.formatTag == kWavTagPcm ? 44 : 58; }

}  // namespace

bool operator==(const WavFormat& a, const WavFormat& b) {
  return a.formatTag == b.formatTag && a.channels == b.channels && a.sampleRate == b.sampleRate &&
         a.avgBytesPerSec == b.avgBytesPerSec && a.blockAlign == b.blockAlign &&
         a.bitsPerSample == b.bitsPerSample;
}

// Stops at the first failed test. A format that passes has a nonzero blockAlign, since channels
// and bits are both nonzero by then, and ParseWav relies on this when it divides by it.
WavCheck CheckWavFormat(const WavFormat& f) {
  if (f.formatTag == kWavTagExtensible) {
    return Refuse(WavError::Extensible,
                  "WAVE_FORMAT_EXTENSIBLE is not supported; use plain PCM (tag 1) or IEEE float "
                  "(tag 3)");
  }
  if (f.formatTag != kWavTagPcm && f.formatTag != kWavTagIeeeFloat) {
    return Refuse(WavError::Compressed,
                  "format tag 0x%04X is a compressed or unknown format; only PCM (tag 1) and "
                  "IEEE float (tag 3) are supported",
                  static_cast<unsigned>(f.formatTag));
  }
  if (f.channels == 0) return Refuse(WavError::ZeroChannels, "the format has 0 channels");
  if (f.sampleRate == 0) return Refuse(WavError::ZeroRate, "the format has a sample rate of 0");
  if (!BitsAllowed(f.formatTag, f.bitsPerSample)) {
    return Refuse(WavError::UnsupportedBits, "%u bits per sample is not supported for %s",
                  static_cast<unsigned>(f.bitsPerSample),
                  f.formatTag == kWavTagPcm ? "PCM (8, 16, 24 or 32)" : "IEEE float (32 or 64)");
  }
  // Kept in 32 bits: 65535 channels of 64 bits need 524280, which must count as a mismatch rather
  // than wrap to a 16-bit value that might match.
  const uint32_t expectedAlign = static_cast<uint32_t>(f.channels) * (f.bitsPerSample / 8);
  if (f.blockAlign != expectedAlign) {
    return Refuse(WavError::BlockAlignMismatch,
                  "block align is %u but %u channels of %u bits need %u", unsigned{f.blockAlign},
                  unsigned{f.channels}, unsigned{f.bitsPerSample},
                  static_cast<unsigned>(expectedAlign));
  }
  // The product can exceed 32 bits, so it is compared in 64.
  const uint64_t expectedRate = static_cast<uint64_t>(f.sampleRate) * f.blockAlign;
  if (f.avgBytesPerSec != expectedRate) {
    return Refuse(WavError::ByteRateMismatch,
                  "average byte rate is %lu but %lu Hz of %u-byte blocks need %llu",
                  static_cast<unsigned long>(f.avgBytesPerSec),
                  static_cast<unsigned long>(f.sampleRate), unsigned{f.blockAlign},
                  static_cast<unsigned long long>(expectedRate));
  }
  return WavCheck{};
}

WavCheck ParseWav(const uint8_t* bytes, size_t size, WavData* out) {
  // Twelve bytes cover both ids and the RIFF size, which are read next without further checks.
  if (size < 12) {
    return Refuse(WavError::TooShort, "the file has %llu bytes, too few for a RIFF header",
                  static_cast<unsigned long long>(size));
  }
  if (!IdIs(bytes, "RIFF")) {
    return Refuse(WavError::NotRiff, "not a RIFF file (it starts with \"%s\")",
                  IdText(bytes).c_str());
  }
  if (!IdIs(bytes + 8, "WAVE")) {
    return Refuse(WavError::NotWave, "a RIFF file of form \"%s\", not \"WAVE\"",
                  IdText(bytes + 8).c_str());
  }
  // Chunks are read only within the RIFF size; bytes after it are not ours.
  const uint64_t riffEnd = 8 + static_cast<uint64_t>(Read32(bytes + 4));
  if (riffEnd > size) {
    return Refuse(WavError::Truncated,
                  "the file is truncated: its RIFF header declares %llu bytes but it has %llu",
                  static_cast<unsigned long long>(riffEnd), static_cast<unsigned long long>(size));
  }
  // The walk starts at offset 12, so the declared end may not lie before it.
  if (riffEnd < 12) return Refuse(WavError::Truncated, "the RIFF size is too small for \"WAVE\"");

  const uint8_t* fmt = nullptr;
  uint32_t fmtSize = 0;
  const uint8_t* data = nullptr;
  uint32_t dataSize = 0;
  uint64_t pos = 12;
  while (pos < riffEnd) {
    // The loop condition keeps pos below riffEnd, so this subtraction cannot go below zero.
    if (riffEnd - pos < 8) {
      return Refuse(WavError::ChunkHeaderTruncated,
                    "a chunk header at offset %llu is cut off by the end of the RIFF data",
                    static_cast<unsigned long long>(pos));
    }
    const uint8_t* chunk = bytes + pos;
    const uint32_t chunkSize = Read32(chunk + 4);
    const uint64_t body = pos + 8;
    // Compared with what remains, so that a chunk accepted here lies wholly inside the buffer.
    if (chunkSize > riffEnd - body) {
      return Refuse(WavError::ChunkPastEnd,
                    "chunk \"%s\" at offset %llu declares %lu bytes but only %llu remain",
                    IdText(chunk).c_str(), static_cast<unsigned long long>(pos),
                    static_cast<unsigned long>(chunkSize),
                    static_cast<unsigned long long>(riffEnd - body));
    }
    // Other chunks are stepped over, and these two may come in either order.
    if (IdIs(chunk, "fmt ") || IdIs(chunk, "data")) {
      const bool isFmt = IdIs(chunk, "fmt ");
      if ((isFmt ? fmt : data) != nullptr) {
        return Refuse(WavError::DuplicateChunk, "a second \"%s\" chunk at offset %llu",
                      IdText(chunk).c_str(), static_cast<unsigned long long>(pos));
      }
      (isFmt ? fmt : data) = bytes + body;
      (isFmt ? fmtSize : dataSize) = chunkSize;
    }
    // Chunks are word aligned; a missing pad byte after the last chunk is tolerated.
    pos = body + chunkSize + (chunkSize & 1);
  }
  if (fmt == nullptr) return Refuse(WavError::NoFormat, "there is no \"fmt \" chunk");
  if (data == nullptr) return Refuse(WavError::NoData, "there is no \"data\" chunk");
  if (fmtSize < 16) {
    return Refuse(WavError::FormatTooSmall, "the \"fmt \" chunk has %lu bytes, fewer than 16",
                  static_cast<unsigned long>(fmtSize));
  }
  // The extension length exists only from 18 bytes on; a chunk of 16 or 17 bytes is taken as
  // having none.
  if (fmtSize >= 18 && Read16(fmt + 16) > fmtSize - 18) {
    return Refuse(WavError::FormatExtensionPastChunk,
                  "the format extension of %u bytes runs past the %lu-byte \"fmt \" chunk",
                  unsigned{Read16(fmt + 16)}, static_cast<unsigned long>(fmtSize));
  }

  WavFormat format;
  format.formatTag = Read16(fmt);
  format.channels = Read16(fmt + 2);
  format.sampleRate = Read32(fmt + 4);
  format.avgBytesPerSec = Read32(fmt + 8);
  format.blockAlign = Read16(fmt + 12);
  format.bitsPerSample = Read16(fmt + 14);
  WavCheck check = CheckWavFormat(format);
  // Must return before the remainder below, which would divide by zero for a blockAlign of 0.
  if (!check) return check;
  if (dataSize % format.blockAlign != 0) {
    return Refuse(WavError::DataNotWholeBlocks,
                  "the data size %lu is not a whole number of %u-byte blocks",
                  static_cast<unsigned long>(dataSize), unsigned{format.blockAlign});
  }

  // Written only after every check has passed, so a refused file leaves *out untouched.
  out->format = format;
  out->dataOffset = static_cast<size_t>(data - bytes);
  out->dataSize = dataSize;
  return WavCheck{};
}

uint32_t MaxWavDataSize(const WavFormat& format) {
  // The RIFF size (everything after its first 8 bytes, pad byte included) is 32-bit.
  const uint64_t room = 0xFFFFFFFFull - (HeaderSize(format) - 8) - 1;
  // Rounds down to whole blocks, so blockAlign must not be zero. For 16-bit stereo PCM, room is
  // 4294967295 - 36 - 1 = 4294967258 and the result 4294967256. The 1 taken off leaves space for a
  // pad byte.
  return static_cast<uint32_t>(room - room % format.blockAlign);
}

std::vector<uint8_t> BuildWavHeader(const WavFormat& format, uint32_t dataSize) {
  const bool isPcm = format.formatTag == kWavTagPcm;
  std::vector<uint8_t> h;
  h.reserve(HeaderSize(format));
  AppendId(&h, "RIFF");
  // Five bytes of PCM data give 36 + 5 + 1 = 42, while the "data" chunk below still declares 5.
  Append32(&h, static_cast<uint32_t>(HeaderSize(format) - 8 + dataSize + (dataSize & 1)));
  AppendId(&h, "WAVE");
  AppendId(&h, "fmt ");
  Append32(&h, isPcm ? 16 : 18);
  Append16(&h, format.formatTag);
  Append16(&h, format.channels);
  Append32(&h, format.sampleRate);
  Append32(&h, format.avgBytesPerSec);
  Append16(&h, format.blockAlign);
  Append16(&h, format.bitsPerSample);
  if (!isPcm) {
    Append16(&h, 0);  // cbSize
    // Formats other than PCM carry their length in sample frames.
    AppendId(&h, "fact");
    Append32(&h, 4);
    // 800 bytes of 32-bit stereo float are 800 / 8 = 100 frames.
    Append32(&h, dataSize / format.blockAlign);
  }
  AppendId(&h, "data");
  Append32(&h, dataSize);
  return h;
}

std::vector<uint8_t> BuildWavFile(const WavFormat& format, const std::vector<uint8_t>& data) {
  // The size is narrowed to 32 bits, so the data must stay within MaxWavDataSize.
  std::vector<uint8_t> file = BuildWavHeader(format, static_cast<uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  if (data.size() & 1) file.push_back(0);
  return file;
}

// Any tag but PCM is named as IEEE float, so the text is meaningful for a format that
// CheckWavFormat accepts.
std::string DescribeWavFormat(const WavFormat& f) {
  char text[128];
  std::snprintf(text, sizeof text, "%lu Hz, %u channel%s, %u-bit %s",
                static_cast<unsigned long>(f.sampleRate), unsigned{f.channels},
                f.channels == 1 ? "" : "s", unsigned{f.bitsPerSample},
                f.formatTag == kWavTagPcm ? "PCM" : "IEEE float");
  return text;
}
