/*
 * Builds a RIFF/WAVE image in memory and writes it in one go. WriteWaveFile collects the form type
 * and the inner chunks in one ChunkWriter, then makes those bytes the body of an outer RIFF chunk,
 * so that every size is known before it is written.
 */
#include "wave_file.h"

#include <cstring>
#include <fstream>

namespace {

class ChunkWriter {
 public:
  // Copies exactly four characters, which is why "fmt " carries a trailing space.
  void Tag(const char* tag) { bytes_.insert(bytes_.end(), tag, tag + 4); }
  void Word32(DWORD value) {
    // Low byte first, as RIFF requires: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<BYTE>(value >> (8 * i)));
  }
  // A chunk: its tag, its size and its body, padded to an even length.
  void Chunk(const char* tag, const std::vector<BYTE>& body) {
    Tag(tag);
    Word32(static_cast<DWORD>(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    // The stated size leaves out the pad: a body of 3 bytes says 3 but takes up 4.
    if (body.size() % 2 != 0) bytes_.push_back(0);
  }
  std::vector<BYTE>& Bytes() { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

}  // namespace

bool WriteWaveFile(const std::string& path, const std::vector<BYTE>& format,
                   const std::vector<BYTE>& data) {
  // A PCM format block may end before cbSize, so only the fields in front of it are required and
  // copied.
  if (format.size() < offsetof(WAVEFORMATEX, cbSize)) return false;
  WAVEFORMATEX wave{};
  std::memcpy(&wave, format.data(), offsetof(WAVEFORMATEX, cbSize));

  ChunkWriter body;
  body.Tag("WAVE");
  body.Chunk("fmt ", format);
  if (wave.wFormatTag != WAVE_FORMAT_PCM && wave.nBlockAlign != 0) {
    // Formats other than integer PCM state their frame count.
    ChunkWriter frames;
    frames.Word32(static_cast<DWORD>(data.size() / wave.nBlockAlign));
    body.Chunk("fact", frames.Bytes());
  }
  body.Chunk("data", data);

  ChunkWriter file;
  file.Chunk("RIFF", body.Bytes());
  return WriteRawFile(path, file.Bytes());
}

bool WriteRawFile(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
