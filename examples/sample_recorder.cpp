/*
 * Records the samples of a running DirectShow graph into a WAV file. The calls go Open, Start,
 * many SampleCB, then Finish: a header with zero sizes is written first, the audio is appended
 * behind it, and the header is written again once the byte count is known. SampleCB reports
 * nothing through its return value. It stores the first failure as text, which the host reads
 * after the run. A file that never reaches Finish is deleted by Discard, at the latest from the
 * destructor.
 */
#include "sample_recorder.h"

#include <cerrno>
#include <cstring>

SampleRecorder::~SampleRecorder() { Discard(); }

bool SampleRecorder::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  return true;
}

bool SampleRecorder::Start(const WavFormat& format, std::string* error) {
  // The header's length depends on the format alone, so this placeholder takes exactly the bytes
  // that Finish overwrites.
  const std::vector<uint8_t> header = BuildWavHeader(format, 0);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  format_ = format;
  started_ = true;
  return true;
}

bool SampleRecorder::Finish(std::string* error) {
  // Loses nothing: SampleCB keeps bytes_ within MaxWavDataSize, a 32-bit value.
  const auto dataSize = static_cast<uint32_t>(bytes_);
  const std::vector<uint8_t> header = BuildWavHeader(format_, dataSize);
  // The pad byte must come before the seek, while the file position is still at the end of the
  // audio.
  const bool written = (dataSize % 2 == 0 || std::fputc(0, file_) != EOF) &&
                       std::fseek(file_, 0, SEEK_SET) == 0 &&
                       std::fwrite(header.data(), 1, header.size(), file_) == header.size();
  // Closing flushes buffered data, so a full disk may show only here.
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (!written || closed != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    std::remove(path_.c_str());
    return false;
  }
  return true;
}

void SampleRecorder::Discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(path_.c_str());
}

void SampleRecorder::Fail(const std::string& what) {
  if (failure_.empty()) failure_ = what;
}

STDMETHODIMP SampleRecorder::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
    *out = static_cast<ISampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) SampleRecorder::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

STDMETHODIMP_(ULONG) SampleRecorder::Release() {
  return static_cast<ULONG>(InterlockedDecrement(&refs_));
}

STDMETHODIMP SampleRecorder::SampleCB(double, IMediaSample* sample) {
  // After a failure the file is abandoned; later samples are not written.
  if (!failure_.empty()) return S_OK;
  if (!started_) {
    Fail("a sample arrived before the format was known");
    return S_OK;
  }
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) {
    Fail("IMediaSample::GetPointer failed");
    return S_OK;
  }
  const LONG length = sample->GetActualDataLength();
  if (length < 0) {
    Fail("a sample has a negative length");
    return S_OK;
  }
  // Tested before the write and in 64 bits, so the sum cannot wrap.
  if (bytes_ + static_cast<uint64_t>(length) > MaxWavDataSize(format_)) {
    Fail("the audio does not fit a WAV file (4 GiB)");
    return S_OK;
  }
  if (std::fwrite(data, 1, static_cast<size_t>(length), file_) != static_cast<size_t>(length)) {
    Fail("cannot write " + path_ + ": " + std::strerror(errno));
    return S_OK;
  }
  ++samples_;
  bytes_ += static_cast<uint64_t>(length);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // GetTime also succeeds with other codes when the stop time is missing; lastStop_ then keeps its
  // earlier value.
  if (sample->GetTime(&start, &stop) == S_OK) lastStop_ = stop;
  return S_OK;
}

STDMETHODIMP SampleRecorder::BufferCB(double, BYTE*, LONG) { return E_NOTIMPL; }
