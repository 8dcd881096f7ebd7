// A change of format while connected: the downstream pin is asked first, and
// only a type it accepts replaces the current one.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "wav_source_fixture.h"

namespace {

using testing::_;
using testing::Invoke;

// The pin's current type.
MediaType CurrentType(IPin* pin) {
  MediaType type;
  pin->ConnectionMediaType(&type);
  return type;
}

TEST_F(WavSourceTest, AFormatChangeWhileConnectedTakesThePeersAnswer) {
  const MediaType cd = CdAudio();
  const MediaType narrow = PcmType(22050, 1, 16);
  ConnectAndPause(cd);
  const struct {
    const char* name;
    HRESULT answer;    // the peer's QueryAccept
    HRESULT expected;  // SetFormat's
  } cases[] = {
      {"refused", S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
      {"refused with the usual code", VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
      {"failed", E_UNEXPECTED, E_UNEXPECTED},
      {"accepted", S_OK, S_OK},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(push->SetFormat(&cd), S_OK) << c.name;
    EXPECT_CALL(peer.calls, QueryAccept(_)).WillOnce(Invoke([&](const AM_MEDIA_TYPE* asked) {
      EXPECT_TRUE(narrow.Equals(*asked)) << c.name << ": asked about another type";
      return c.answer;
    }));
    EXPECT_EQ(push->SetFormat(&narrow), c.expected) << c.name;
    testing::Mock::VerifyAndClearExpectations(&peer.calls);

    const MediaType& now = c.expected == S_OK ? narrow : cd;
    EXPECT_TRUE(CurrentType(pin.Get()).Equals(now)) << c.name;
    ASSERT_EQ(PushBlocks(1), S_OK) << c.name;
    EXPECT_TRUE(Samples().back().type.Equals(now)) << c.name << ": the next sample";
  }
}

// The allocator keeps the buffer it was sized with: a format of a higher byte rate
// can push less than a second of its own audio, and a push that does not fit
// fails without moving the time.
TEST_F(WavSourceTest, AFormatOfAHigherRateKeepsTheBufferOfTheOld) {
  ConnectAndPause();
  ASSERT_EQ(PushBlocks(441), S_OK);
  const MediaType wider = PcmType(48000, 2, 16);
  ASSERT_EQ(push->SetFormat(&wider), S_OK);
  EXPECT_EQ(PushBlocks(48000), E_FAIL) << "a second of 192,000 bytes fits a buffer of 176,400";
  ASSERT_EQ(PushBlocks(480), S_OK);
  ASSERT_EQ(Samples().size(), 2u);
  EXPECT_EQ(Samples()[1].start, 100000);
  EXPECT_EQ(Samples()[1].stop, 200000);
  EXPECT_TRUE(Samples()[1].type.Equals(wider));
}

TEST_F(WavSourceTest, AFormatChangeUnconnectedAsksNoOne) {
  EXPECT_CALL(peer.calls, QueryAccept(_)).Times(0);
  const MediaType cd = CdAudio();
  EXPECT_EQ(push->SetFormat(&cd), S_OK);
  ConnectAndPause(cd);
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(pin->Disconnect(), S_OK);
  ASSERT_EQ(peer.Disconnect(), S_OK);
  const MediaType narrow = PcmType(22050, 1, 16);
  EXPECT_EQ(push->SetFormat(&narrow), S_OK);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
  EXPECT_TRUE(narrow.Equals(*offered));
  DeleteMediaTypeRecord(offered);
}

// The peer is asked with neither of the filter's locks held: a peer's own thread
// may call into the filter meanwhile, and a push may go on.
TEST_F(WavSourceTest, APeerIsAskedWithoutTheFiltersLocks) {
  ConnectAndPause();
  std::vector<BYTE> block(4, 1);
  EXPECT_CALL(peer.calls, QueryAccept(_)).WillOnce(Invoke([&](const AM_MEDIA_TYPE*) {
    auto other = std::async(std::launch::async, [&] {
      AM_MEDIA_TYPE type{};
      const HRESULT typeResult = pin->ConnectionMediaType(&type);
      ReleaseMediaTypeRecord(&type);
      return typeResult == S_OK ? push->Push(block.data(), 1) : typeResult;
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the other thread waited for a lock held while the peer was asked";
    EXPECT_EQ(other.get(), S_OK);
    return S_OK;
  }));
  const MediaType narrow = PcmType(22050, 1, 16);
  EXPECT_EQ(push->SetFormat(&narrow), S_OK);
  EXPECT_EQ(Samples().size(), 1u);
}

// A connection made or broken while the peer was asked: the type is stored only
// with the answer of the connection that is in place.
TEST_F(WavSourceTest, AConnectionChangedWhileThePeerIsAskedIsAskedAgain) {
  const MediaType cd = CdAudio();
  const MediaType narrow = PcmType(22050, 1, 16);
  ASSERT_EQ(push->SetFormat(&cd), S_OK);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  auto reconnect = [&](bool connectAgain) {
    EXPECT_EQ(pin->Disconnect(), S_OK);
    EXPECT_EQ(peer.Disconnect(), S_OK);
    if (connectAgain) {
      EXPECT_EQ(pin->Connect(&peer, nullptr), S_OK);
    }
  };
  // Reconnected, then refused by the new connection.
  EXPECT_CALL(peer.calls, QueryAccept(_))
      .WillOnce(Invoke([&](const AM_MEDIA_TYPE*) {
        reconnect(true);
        return S_OK;
      }))
      .WillOnce(testing::Return(S_FALSE));
  EXPECT_EQ(push->SetFormat(&narrow), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_TRUE(CurrentType(pin.Get()).Equals(cd));
  testing::Mock::VerifyAndClearExpectations(&peer.calls);

  // Disconnected: stored as on any unconnected pin, without asking again.
  EXPECT_CALL(peer.calls, QueryAccept(_)).WillOnce(Invoke([&](const AM_MEDIA_TYPE*) {
    reconnect(false);
    return S_OK;
  }));
  EXPECT_EQ(push->SetFormat(&narrow), S_OK);
  testing::Mock::VerifyAndClearExpectations(&peer.calls);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  EXPECT_TRUE(peer.ReceivedType().Equals(narrow));
}

}  // namespace
