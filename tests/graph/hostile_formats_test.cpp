// Malformed formats against the platform's own filters: each row of the format
// table is set on the filter, before it connects or while it streams a good
// format, with a peer (the Sample Grabber, what IGraphBuilder::Render picks, the
// DirectSound renderer, the ACM Wrapper); the graph is run, pushed, ended and
// stopped. Every call must answer, with a failure code or by working. A peer that
// crashes kills its process, so each row runs in a child process of its own (this
// program again, told the row, the peer and when), whose exit code and output
// name the row and the step; a crash or hang there is a failure of ours, since
// the filter passed the format on. Under Wine 8 no row crashed or hung a peer,
// so the filter refuses none (see malformed_formats.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "bounded_worker.h"
#include "child_process.h"
#include "graph_fixture.h"
#include "malformed_formats.h"

namespace {

// Every step of a child is bounded by kBound; a child as a whole by this.
constexpr std::chrono::milliseconds kChildBound{120000};
constexpr int kPushes = 5;

enum class Peer { Grabber, Render, DirectSound, AcmWrapper };

struct PeerCase {
  const char* name;
  Peer peer;
};

const PeerCase kPeers[] = {
    // Sample Grabber -> Null Renderer, without a clock.
    {"Grabber", Peer::Grabber},
    // What IGraphBuilder::Render builds after the pin.
    {"Render", Peer::Render},
    // The DirectSound renderer, connected directly.
    {"DirectSound", Peer::DirectSound},
    // The ACM Wrapper connected directly, and its output rendered.
    {"AcmWrapper", Peer::AcmWrapper},
};

std::string ResultName(HRESULT hr) {
  static const struct {
    HRESULT hr;
    const char* name;
  } names[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_FAIL, "E_FAIL"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_POINTER, "E_POINTER"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED"},
      {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
      {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT"},
      {VFW_E_CANNOT_RENDER, "VFW_E_CANNOT_RENDER"},
      {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES"},
      {VFW_E_INVALIDMEDIATYPE, "VFW_E_INVALIDMEDIATYPE"},
      {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE"},
      {VFW_E_NOT_COMMITTED, "VFW_E_NOT_COMMITTED"},
      {VFW_S_PARTIAL_RENDER, "VFW_S_PARTIAL_RENDER"},
  };
  for (const auto& n : names) {
    if (n.hr == hr) return n.name;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(hr));
  return hex;
}

// Ends the child, naming the step, when a step does not return within kBound:
// the calls are made on the test's own thread, as a host makes them.
class StepWatchdog {
 public:
  StepWatchdog() : thread_([this] { Watch(); }) {}
  ~StepWatchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Arm(const char* step) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      step_ = step;
      deadline_ = std::chrono::steady_clock::now() + kBound;
    }
    changed_.notify_all();
  }
  void Disarm() {
    std::lock_guard<std::mutex> hold(mutex_);
    step_ = nullptr;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!done_) {
      if (step_ == nullptr) {
        changed_.wait(hold);
      } else if (!changed_.wait_until(hold, deadline_, [&] { return done_ || step_ == nullptr; }) &&
                 std::chrono::steady_clock::now() >= deadline_) {
        std::printf("hang: %s did not return within %lld ms\n", step_,
                    static_cast<long long>(kBound.count()));
        std::fflush(stdout);
        std::_Exit(3);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const char* step_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool done_ = false;
  std::thread thread_;
};

// When the format is set: on the unconnected pin before Connect, or while the pin
// streams a good format, so that the next samples carry the row to the peer.
enum class When { BeforeConnect, WhileStreaming };

struct WhenCase {
  const char* name;
  When when;
};

const WhenCase kWhens[] = {
    {"BeforeConnect", When::BeforeConnect},
    {"WhileStreaming", When::WhileStreaming},
};

// The rows each peer must play: they show the scenario reaches the peer at all.
bool MustPlay(const std::string& row, Peer peer) {
  if (row == "ImaAdpcmStereo") return peer != Peer::DirectSound;
  const bool pcm = row == "Pcm16Stereo" || row == "Pcm24ThreeChannels" || row == "ExtensibleStereo";
  return pcm && peer != Peer::AcmWrapper;
}

template <typename Table>
const auto* Named(const Table& table, const std::string& name) {
  for (const auto& entry : table) {
    if (name == entry.name) return &entry;
  }
  return static_cast<decltype(&table[0])>(nullptr);
}

// The child: one row against one peer. Its name starts with DISABLED_ so that
// only a parent, which asks for it, runs it.
class HostileFormatChild : public GraphTest {
 protected:
  // Makes one call, named first on the output so that a crash in it names it,
  // and adds its result to the line the parent reads.
  template <typename Call>
  HRESULT Step(const char* what, Call call) {
    Announce(what);
    watchdog.Arm(what);
    const HRESULT hr = call();
    watchdog.Disarm();
    Note(what, ResultName(hr));
    return hr;
  }
  static void Announce(const char* what) {
    std::printf("step: %s\n", what);
    std::fflush(stdout);
  }
  void Note(const char* what, const std::string& result) {
    results << ' ' << what << '=' << result;
  }

  HRESULT AddPeer(const CLSID& clsid, const wchar_t* name, ComPtr<IBaseFilter>* out) {
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->PutVoid());
    if (SUCCEEDED(hr)) hr = graph->AddFilter(out->Get(), name);
    return hr;
  }

  // Connects the source to the peer; TRUE when the source's pin ends up connected.
  bool Connect(Peer peer) {
    auto direct = [&](IPin* in) {
      return Step("Connect", [&] { return graph->ConnectDirect(sourcePin.Get(), in, nullptr); });
    };
    switch (peer) {
      case Peer::Grabber: {
        ComPtr<IBaseFilter> grabberFilter;
        ComPtr<IBaseFilter> renderer;
        EXPECT_EQ(AddPeer(kSampleGrabberClass, L"Sample Grabber", &grabberFilter), S_OK);
        EXPECT_EQ(AddPeer(kNullRendererClass, L"Null Renderer", &renderer), S_OK);
        if (!grabberFilter || !renderer) return false;
        EXPECT_EQ(grabberFilter.As(&grabber, IID_ISampleGrabber), S_OK);
        grabber->SetBufferSamples(FALSE);
        grabber->SetCallback(&recorder, 0);
        RemoveClock();
        if (direct(FindPin(grabberFilter.Get(), PINDIR_INPUT).Get()) != S_OK) return false;
        ComPtr<IPin> out = FindPin(grabberFilter.Get(), PINDIR_OUTPUT);
        ComPtr<IPin> rendererIn = FindPin(renderer.Get(), PINDIR_INPUT);
        Step("ConnectRenderer",
             [&] { return graph->ConnectDirect(out.Get(), rendererIn.Get(), nullptr); });
        return true;
      }
      case Peer::Render:
        return SUCCEEDED(Step("Render", [&] { return graph->Render(sourcePin.Get()); }));
      case Peer::DirectSound: {
        ComPtr<IBaseFilter> renderer;
        EXPECT_EQ(AddPeer(CLSID_DSoundRender, L"Audio Renderer", &renderer), S_OK);
        return renderer && direct(FindPin(renderer.Get(), PINDIR_INPUT).Get()) == S_OK;
      }
      case Peer::AcmWrapper: {
        ComPtr<IBaseFilter> wrapper;
        EXPECT_EQ(AddPeer(CLSID_ACMWrapper, L"ACM Wrapper", &wrapper), S_OK);
        if (!wrapper || direct(FindPin(wrapper.Get(), PINDIR_INPUT).Get()) != S_OK) return false;
        ComPtr<IPin> out = FindPin(wrapper.Get(), PINDIR_OUTPUT);
        Step("RenderOutput", [&] { return graph->Render(out.Get()); });
        return true;
      }
    }
    return false;
  }

  // `count` pushes of about 20 ms of `format`; the number that gave S_OK.
  int Pushes(const FormatRow& format, int count, const char* what) {
    const WORD blockAlign = format.BlockAlign();
    const LONG blocks =
        blockAlign == 0 ? 441 : std::max<LONG>(1, format.AvgBytesPerSec() / 50 / blockAlign);
    const std::vector<BYTE> data(static_cast<size_t>(blocks) * blockAlign + 1, 0);
    Announce(what);
    HRESULT failure = S_OK;
    int accepted = 0;
    for (int i = 0; i < count; ++i) {
      watchdog.Arm(what);
      const HRESULT hr = push->Push(data.data(), blocks);
      watchdog.Disarm();
      if (hr == S_OK) {
        ++accepted;
      } else {
        failure = hr;
      }
    }
    Note(what, std::to_string(accepted) + "of" + std::to_string(count) +
                   (accepted < count ? "," + ResultName(failure) : ""));
    return accepted;
  }

  // The end of stream, then a stop. The end of stream goes on a thread of its
  // own: the DirectSound renderer can wait in it until the graph stops (see
  // render_graph_test.cpp). TRUE when it ended without the stop.
  bool EndAndStop() {
    Announce("EndOfStream");
    BoundedWorker endOfStream([&] { return push->Push(nullptr, 0); });
    const bool ended = endOfStream.ReturnsWithin(kBound);
    if (ended) Note("EndOfStream", ResultName(endOfStream.Result("EndOfStream", kBound)));
    Step("Stop", [&] { return control->Stop(); });
    if (!ended) {
      Note("EndOfStream",
           "held-until-Stop," + ResultName(endOfStream.Result("EndOfStream after Stop", kBound)));
    }
    return ended;
  }

  StepWatchdog watchdog;
  std::ostringstream results;
};

TEST_F(HostileFormatChild, DISABLED_PassesTheNamedRowToTheNamedPeer) {
  ReportCrashesAsExitCodes();
  const std::vector<FormatRow> rows = FormatRows();
  const FormatRow* row = Named(rows, CommandLineValue("row"));
  const PeerCase* peer = Named(kPeers, CommandLineValue("peer"));
  const WhenCase* when = Named(kWhens, CommandLineValue("when"));
  ASSERT_TRUE(row != nullptr && peer != nullptr && when != nullptr)
      << "no such row, peer or time: " << GetCommandLineA();
  const AM_MEDIA_TYPE type = row->Type();
  auto setFormat = [&] { return Step("SetFormat", [&] { return push->SetFormat(&type); }); };

  if (when->when == When::BeforeConnect) {
    // The filter starts with a good format, as a host that changes formats has.
    ASSERT_NO_FATAL_FAILURE(MakeGraph(Pcm16Format(44100, 2)));
    // The filter refuses none of the rows itself.
    EXPECT_EQ(setFormat(), S_OK);
    const bool connected = Connect(peer->peer);
    Step("Run", [&] { return control->Run(); });
    const int played = Pushes(*row, kPushes, "Push");
    const bool ended = EndAndStop();
    if (MustPlay(row->name, peer->peer)) {
      EXPECT_TRUE(connected && played == kPushes) << "a consistent format did not play";
      EXPECT_TRUE(ended || peer->peer != Peer::Grabber);
    }
  } else {
    // A good format of the kind the peer takes, streaming when the row replaces it.
    const FormatRow* good =
        Named(rows, peer->peer == Peer::AcmWrapper ? "ImaAdpcmStereo" : "Pcm16Stereo");
    ASSERT_NO_FATAL_FAILURE(MakeGraph(Pcm16Format(44100, 2)));
    const AM_MEDIA_TYPE goodType = good->Type();
    ASSERT_EQ(push->SetFormat(&goodType), S_OK);
    ASSERT_TRUE(Connect(peer->peer)) << "the good format did not connect";
    Step("Run", [&] { return control->Run(); });
    EXPECT_EQ(Pushes(*good, 2, "PushBefore"), 2);
    // The connected peer may refuse the change; the pushes after it must answer
    // either way.
    const HRESULT changed = setFormat();
    Pushes(SUCCEEDED(changed) ? *row : *good, kPushes, "Push");
    EndAndStop();
  }
  std::printf("results:%s\n", results.str().c_str());
  std::fflush(stdout);
}

bool DiedAfterPassing(const ChildRun& run) {
  return run.ended && run.exitCode != 0 &&
         run.output.find("[  PASSED  ] 1 test") != std::string::npos &&
         run.output.find("crash:") == std::string::npos;
}

struct ParentCase {
  PeerCase peer;
  WhenCase when;
};

// The parent: every row against one peer, each in a child process.
class HostileFormats : public testing::TestWithParam<ParentCase> {};

TEST_P(HostileFormats, EveryRowIsAnsweredWithoutACrashOrAHang) {
  const PeerCase& peer = GetParam().peer;
  const WhenCase& when = GetParam().when;
  for (const FormatRow& row : FormatRows()) {
    const std::string arguments = std::string(
                                      "--gtest_filter=HostileFormatChild.* "
                                      "--gtest_also_run_disabled_tests --row=") +
                                  row.name + " --peer=" + peer.name + " --when=" + when.name;
    ChildRun run = RunThisProgram(arguments, kChildBound);
    // A run says nothing of the row when Wine could not start the child (seen
    // now and then on a loaded machine), or when 32-bit Wine died of a signal
    // as the child exited after passing (see cmake/wine-run.sh.in): such a run
    // is made again, at most twice.
    for (int again = 0; again < 2 && (!run.started || DiedAfterPassing(run)); ++again) {
      if (run.started) {
        std::printf("%s: the child ended with 0x%lx after passing; once more\n", row.name,
                    static_cast<unsigned long>(run.exitCode));
      } else {
        std::printf("%s: %s; once more\n", row.name, run.output.c_str());
      }
      run = RunThisProgram(arguments, kChildBound);
    }
    const size_t at = run.output.find("results:");
    const std::string results = at == std::string::npos
                                    ? ""
                                    : run.output.substr(at + 8, run.output.find('\n', at) - at - 8);
    std::printf("%-26s %-11s %-14s exit 0x%08lx%s\n", row.name, peer.name, when.name,
                static_cast<unsigned long>(run.exitCode), results.c_str());
    EXPECT_TRUE(run.ended && run.exitCode == 0)
        << row.name << " to the " << peer.name << ", set " << when.name << ": "
        << (run.ended ? "the child ended with 0x" : "the child did not end; ") << std::hex
        << run.exitCode << "\n"
        << run.output;
  }
}

std::vector<ParentCase> ParentCases() {
  std::vector<ParentCase> cases;
  for (const WhenCase& when : kWhens) {
    for (const PeerCase& peer : kPeers) cases.push_back({peer, when});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Peers, HostileFormats, testing::ValuesIn(ParentCases()),
                         [](const testing::TestParamInfo<ParentCase>& info) {
                           return std::string(info.param.peer.name) + info.param.when.name;
                         });

}  // namespace
