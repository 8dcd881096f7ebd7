#include <gmock/gmock.h>

#include "live_counts.h"

namespace {

// Compares the program's live counts after each test, fixture gone, with those
// before it. GoogleTest reports test ends to the listeners appended last first,
// so the failure is printed with the test it belongs to.
class LiveCountCheck : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { start_ = LiveCounts(); }
  void OnTestEnd(const testing::TestInfo&) override {
    const std::vector<LiveCount> end = LiveCounts();
    for (size_t i = 0; i < end.size(); ++i) {
      const long before = start_[i].value;
      const long after = end[i].value;
      EXPECT_EQ(after, before) << end[i].name << " changed by this test";
    }
  }

 private:
  std::vector<LiveCount> start_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  if (!LiveCounts().empty()) {
    testing::UnitTest::GetInstance()->listeners().Append(new LiveCountCheck);
  }
  return RUN_ALL_TESTS();
}
