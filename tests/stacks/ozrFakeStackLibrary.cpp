// A stack library with two of the entry points an adapter asks for.
#include <atomic>

namespace {
std::atomic<int> gCalls{0};
}

extern "C" {
int FakeAdd(int A, int B) { return (++gCalls, A + B); }
void FakeTouch(int* Counter) { ++*Counter; }
int FakeCalls() { return gCalls.load(); }
}
