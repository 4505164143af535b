/*
 * Tests how a stack adapter binds a library, fills its table of entry points and gives both up
 * again. The Fake wrappers call through gTable, which is empty until Unit.Load builds a
 * TFakeAdapter whose constructor binds the library, and empty again after Unload. The adapter
 * notes its steps in the global gTrace, because it no longer exists when a test looks at them
 * after Unload. Presence changes are posted to the fixture's window and read back with Drain.
 * TOwnTableAdapter shows the other way to bind, through a pair of functions that fill and clear a
 * plain pointer.
 */
#include "ozrStackAdapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozrLibrary.h"
#include "ozrWindows.h"

using namespace ozr;

namespace {

// The fake library (tests/stacks/ozrFakeStackLibrary.cpp) exists only as
// "irprops.cpl"; FakeMissing is in no library.
int FakeAdd(int A, int B);
void FakeTouch(int* Counter);
int FakeMissing(int A);

const char* const kNames[] = {"FakeAdd", "FakeTouch", "FakeMissing"};
// Indexes into kNames, so the two lists must keep the same order.
enum { kAdd, kTouch, kMissing };
TozrEntryTable gTable(kNames, 3);

// Wrappers as a stack unit writes them.
int FakeAdd(int A, int B) { return gTable.Call<decltype(FakeAdd)>(kAdd, -1, A, B); }
void FakeTouch(int* Counter) { gTable.CallVoid<decltype(FakeTouch)>(kTouch, Counter); }
// Returns 7 when the entry is empty, unlike the -1 of FakeAdd, so the tests can tell whose
// fallback came back.
int FakeMissing(int A) { return gTable.Call<decltype(FakeMissing)>(kMissing, 7, A); }

struct Trace {
  std::vector<std::string> Steps;
  // This flag and the window below start at values a correct release must change, so a release
  // that never ran fails the test.
  bool TableFilledInRelease = false;
  HWND WindowInRelease = 1;
};
Trace gTrace;

class TFakeAdapter : public TozrStackAdapter {
 public:
  explicit TFakeAdapter(HWND APIWindow) : TozrStackAdapter(baToshiba) {
    gTrace.Steps.push_back("create");
    // Names are tried in order; the first is not in the fake folder, so the second binds. Without
    // a library the adapter stays absent and gets no window.
    if (!BindLibrary(gTable, {"bthprops.cpl", "irprops.cpl"})) return;
    SetPresent(true);
    Attach(APIWindow);
  }
  using TozrStackAdapter::ReportPresence;

 protected:
  void Release() override {
    gTrace.Steps.push_back("release");
    gTrace.WindowInRelease = APIWindow();
    gTrace.TableFilledInRelease = gTable.Entry(kAdd) != nullptr;
    ReportPresence(false);  // must reach nobody: the window is already cleared
  }
};

class StackAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    gTrace = Trace();
    SetLibrarySearchPath(OZR_FAKE_STACK_DIR);
    Window = CreateMessageWindow();
  }
  void TearDown() override {
    // The adapter holds the window's handle, so it goes before the window does.
    Unit.Unload();
    DestroyWindow(Window);
    SetLibrarySearchPath("");
  }
  std::vector<TozrMessage> Drain() {
    std::vector<TozrMessage> Got;
    TozrMessage M;
    while (GetNextMessage(M, 0)) Got.push_back(M);
    return Got;
  }

  HWND Window = NullWindow;
  TozrStackUnit<TFakeAdapter> Unit;
};

}  // namespace

TEST_F(StackAdapter, BindsTheFirstLibraryFoundAndWrappersKeepTheMissingRule) {
  EXPECT_EQ(FakeAdd(2, 3), -1) << "nothing bound yet: the missing result";
  ASSERT_TRUE(Unit.Load(Window));
  EXPECT_EQ(FakeAdd(2, 3), 5);
  int Counter = 0;
  FakeTouch(&Counter);
  EXPECT_EQ(Counter, 1);
  EXPECT_EQ(gTable.Entry(kMissing), nullptr) << "an entry the library lacks stays empty";
  EXPECT_EQ(FakeMissing(1), 7);
  EXPECT_TRUE(Unit.Load(Window));
  EXPECT_EQ(gTrace.Steps, std::vector<std::string>{"create"}) << "created once";
}

TEST_F(StackAdapter, NoLibraryLeavesAnAbsentAdapterWithAnEmptyTable) {
  SetLibrarySearchPath("/nonexistent-folder");
  EXPECT_FALSE(Unit.Load(Window));
  EXPECT_EQ(gTable.Entry(kAdd), nullptr);
  EXPECT_EQ(FakeAdd(1, 1), -1);
  int Counter = 0;
  FakeTouch(&Counter);
  EXPECT_EQ(Counter, 0);
}

TEST_F(StackAdapter, PresenceChangesArePostedWithTheStackPlusOne) {
  ASSERT_TRUE(Unit.Load(Window));
  Unit.Adapter()->ReportPresence(false);
  Unit.Adapter()->ReportPresence(true);
  auto Got = Drain();
  ASSERT_EQ(Got.size(), 2u);
  for (const auto& M : Got) {
    EXPECT_EQ(M.Window, Window);
    EXPECT_EQ(M.Msg, WM_OZR_STACK_CHANGED);
    EXPECT_EQ(M.WParam, static_cast<WPARAM>(baToshiba) + 1);
  }
  EXPECT_EQ(Got[0].LParam, 0);
  EXPECT_EQ(Got[1].LParam, 1);
  EXPECT_TRUE(Unit.Adapter()->Present());
}

TEST_F(StackAdapter, TeardownClearsTheWindowFirstThenReleasesThenEmptiesTheTable) {
  ASSERT_TRUE(Unit.Load(Window));
  Unit.Unload();
  EXPECT_EQ(gTrace.Steps, (std::vector<std::string>{"create", "release"}));
  EXPECT_EQ(gTrace.WindowInRelease, NullWindow);
  EXPECT_TRUE(gTrace.TableFilledInRelease) << "the adapter's own clean-up may still call its stack";
  EXPECT_TRUE(Drain().empty()) << "nothing posted while unwinding";
  EXPECT_EQ(gTable.Entry(kAdd), nullptr);
  EXPECT_EQ(FakeAdd(1, 1), -1);
  EXPECT_EQ(Unit.Adapter(), nullptr);

  ASSERT_TRUE(Unit.Load(Window)) << "a later load creates and binds afresh";
  EXPECT_EQ(gTrace.Steps.back(), "create");
  EXPECT_EQ(FakeAdd(1, 1), 2);
}

namespace {
// A unit that keeps its own table binds through a Fill/Clear pair.
void* gOwnAdd = nullptr;
void FillOwn(const TozrLibrary& L) { gOwnAdd = L.Entry("FakeAdd"); }
void ClearOwn() { gOwnAdd = nullptr; }

class TOwnTableAdapter : public TozrStackAdapter {
 public:
  // Attach is not called, so this adapter has no window to post to.
  explicit TOwnTableAdapter(HWND) : TozrStackAdapter(baMicrosoft) {
    SetPresent(BindLibrary(FillOwn, ClearOwn, {"bthprops.cpl", "irprops.cpl"}));
  }
};
}  // namespace

TEST_F(StackAdapter, AUnitsOwnTableIsFilledAndClearedThroughItsPair) {
  // Not the fixture's Unit, so TearDown does not unload it and the test does.
  TozrStackUnit<TOwnTableAdapter> Own;
  ASSERT_TRUE(Own.Load(Window));
  ASSERT_NE(gOwnAdd, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(gOwnAdd)(4, 5), 9);
  Own.Unload();
  EXPECT_EQ(gOwnAdd, nullptr);
}
