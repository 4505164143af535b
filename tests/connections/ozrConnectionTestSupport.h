// Shared fixtures of the connection tests.
#pragma once

#include "ozrCustomConnection.h"

namespace ozr::test {

// A connection whose idle and connected answers the test chooses, with the
// protected received-data path opened up.
class FakeConnection : public TozrCustomConnection {
 public:
  bool Idle = true;
  bool Connected = false;
  std::function<bool(const uint8_t*, uint32_t)> Process;  // empty: base hook
  std::function<void(UINT, WPARAM, LPARAM)> OnMessage;    // sees every window message first

  bool IsIdle() const override { return Idle; }
  uint8_t GetTransportKind() const override { return 3; }
  bool IsConnected() const override { return Connected; }

  using TozrCustomConnection::AppendReceived;
  using TozrCustomConnection::ClearReceived;
  using TozrCustomConnection::CreateNotifyWindow;
  using TozrCustomConnection::DeliverReceived;
  using TozrCustomConnection::DestroyNotifyWindow;
  using TozrCustomConnection::ExtractReceived;
  using TozrCustomConnection::StartWorker;
  using TozrCustomConnection::StopEvent;
  using TozrCustomConnection::StopWorker;
  using TozrCustomConnection::Window;

 protected:
  void WndProc(UINT Msg, WPARAM WParam, LPARAM LParam) override {
    if (OnMessage) OnMessage(Msg, WParam, LParam);
    TozrCustomConnection::WndProc(Msg, WParam, LParam);
  }
  bool ProcessData(const uint8_t* Buffer, uint32_t Size) override {
    return Process ? Process(Buffer, Size) : TozrCustomConnection::ProcessData(Buffer, Size);
  }
};

}  // namespace ozr::test
