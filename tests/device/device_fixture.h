// The setting of the capture device's tests: the device and its feed made through
// the module's class factory, the device's pin connected to a recording
// downstream pin over the platform's memory allocator, and a producer thread that
// pushes a counting pattern in real time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "module/module_entry.h"
#include "test_input_pin.h"
#include "test_source.h"

// 48 kHz 16-bit stereo: the device's default format, 4 bytes a frame.
constexpr DWORD kRate = 48000;
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kTenMsFrames = kRate / 100;
constexpr auto kBound = std::chrono::seconds(20);

// The pattern's frame k: the 32-bit word k + 1, so that no frame of it is silence.
inline uint32_t PatternFrame(uint64_t k) { return static_cast<uint32_t>(k + 1); }

template <typename Interface>
ComPtr<Interface> CreateFromModule(REFCLSID clsid, REFIID iid) {
  ComPtr<IClassFactory> factory;
  ComPtr<Interface> object;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, iid, object.PutVoid()), S_OK);
  }
  return object;
}

// Pushes the pattern into a feed from a thread of its own, each block when it is
// due by the steady clock, as a live producer would.
class Producer {
 public:
  explicit Producer(IWavSourcePush* feed) : feed_(feed) {}
  ~Producer() { Stop(); }
  void Start(uint32_t blockFrames = kTenMsFrames) {
    thread_ = std::thread([this, blockFrames] {
      const auto start = std::chrono::steady_clock::now();
      std::vector<uint32_t> block(blockFrames);
      while (!stop_.load()) {
        for (uint32_t i = 0; i < blockFrames; ++i) block[i] = PatternFrame(pushed_ + i);
        const HRESULT hr = feed_->Push(reinterpret_cast<const BYTE*>(block.data()),
                                       static_cast<LONG>(blockFrames));
        if (FAILED(hr)) failures_.fetch_add(1);
        if (hr == S_OK) running_.fetch_add(1);
        pushed_ += blockFrames;
        std::this_thread::sleep_until(start + std::chrono::microseconds(pushed_ * 1000000 / kRate));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Failures() const { return failures_.load(); }
  // Pushes that found a device running.
  int Running() const { return running_.load(); }

 private:
  IWavSourcePush* const feed_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0};
  std::atomic<int> running_{0};
  uint64_t pushed_ = 0;
};

class DeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    device = CreateFromModule<IBaseFilter>(CLSID_WavSourceDevice, IID_IBaseFilter);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->FindPin(WS_TEXT("1"), pin.Put()), S_OK);
    ON_CALL(peer.calls, Receive).WillByDefault([this](IMediaSample* sample) {
      const HRESULT hr = OnReceive(sample);
      {
        std::lock_guard<std::mutex> hold(lock);
        ++received;
      }
      changed.notify_all();
      return hr;
    });
  }
  void TearDown() override {
    if (device) device->Stop();
    if (peer.Connector() != nullptr) {
      EXPECT_EQ(pin->Disconnect(), S_OK);
      EXPECT_EQ(peer.Disconnect(), S_OK);
    }
    pin.Reset();
    if (device) {
      EXPECT_EQ(RefCountOf(device.Get()), 1u) << "a reference on the device is left";
    }
    device.Reset();
    EXPECT_EQ(peer.References(), 0) << "a reference on the peer is left";
    CoUninitialize();
  }

  // What the peer's Receive does, on the streaming thread: record the sample.
  virtual HRESULT OnReceive(IMediaSample* sample) { return peer.DoReceive(sample); }

  // Waits until `count` samples more than now have been received.
  bool WaitForSamples(int count) {
    std::unique_lock<std::mutex> hold(lock);
    const int target = received + count;
    return changed.wait_for(hold, kBound, [&] { return received >= target; });
  }

  ComPtr<IWavSourcePush> NewFeed() {
    return CreateFromModule<IWavSourcePush>(CLSID_WavSourceDeviceFeed, IID_IWavSourcePush);
  }

  WavSourceDeviceCounts Counts() {
    ComPtr<IWavSourceDeviceStatus> status;
    WavSourceDeviceCounts counts{};
    EXPECT_EQ(device.As(&status, IID_IWavSourceDeviceStatus), S_OK);
    if (status) {
      EXPECT_EQ(status->GetCounts(&counts), S_OK);
    }
    return counts;
  }

  template <typename Interface>
  ComPtr<Interface> PinAs(REFIID iid) {
    ComPtr<Interface> itf;
    EXPECT_EQ(pin.As(&itf, iid), S_OK);
    return itf;
  }

  TestInputPin peer;
  ComPtr<IBaseFilter> device;
  ComPtr<IPin> pin;
  std::mutex lock;
  std::condition_variable changed;
  int received = 0;
};

// The wave format of a media type the device handed out.
inline WAVEFORMATEX WaveOf(const AM_MEDIA_TYPE& type) {
  WAVEFORMATEX wave{};
  if (type.pbFormat != nullptr && type.cbFormat >= sizeof wave) {
    std::memcpy(&wave, type.pbFormat, sizeof wave);
  }
  return wave;
}

// An IEEE float wave format type.
inline MediaType FloatType(DWORD rate, WORD channels) {
  WAVEFORMATEX wave = PcmFormat(rate, channels, 32);
  wave.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  MediaType type = WaveFormatType(MEDIATYPE_Audio, &wave, sizeof wave);
  type.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  return type;
}
