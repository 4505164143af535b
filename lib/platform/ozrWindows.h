// Message-only windows, per-thread message queues and window timers.
//
// A window belongs to the thread that created it; its procedure runs only on
// that thread, from that thread's message loop (ProcessMessages,
// GetNextMessage/DispatchMessage, RunMessagesUntil) or from a send.
//
// Threading contract of each function is stated at its declaration.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace ozr {

// A window handle. 0 is "no window". Handles are never reused, so a stale
// handle is simply a window that no longer exists.
using HWND = uintptr_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr HWND NullWindow = 0;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;

using TozrWndProc = LRESULT (*)(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

struct TozrMessage {
  HWND Window = NullWindow;
  UINT Msg = WM_NULL;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
};

// Creates a message-only window owned by the calling thread, with the default
// procedure and an empty user-data slot. Returns NullWindow when out of resources.
HWND CreateMessageWindow();

// Destroys a window; its queued messages and timers are dropped. Any thread.
// Pending sends to it from other threads return 0.
void DestroyWindow(HWND Window);

// Whether Window exists. Any thread.
bool IsWindow(HWND Window);

// The user-data slot (GWL_USERDATA) and the window procedure (GWL_WNDPROC).
// Any thread; the owner sets them right after creation.
void SetWindowUserData(HWND Window, void* Data);
void* GetWindowUserData(HWND Window);
void SetWindowProc(HWND Window, TozrWndProc Proc);

// The default procedure: handles nothing, returns 0.
LRESULT DefWindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

// Queues a message for the owner's loop. Any thread. False when the window
// does not exist (the message is dropped).
bool PostMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

// Calls the window's procedure on its owning thread and returns its result.
// From the owning thread the procedure is called at once. From another thread
// the call blocks until the owner has handled it; while blocked, messages sent
// to the calling thread's own windows are still handled, so two threads may
// send to each other. Returns 0 if the window does not exist or is destroyed
// (or its thread ends) before handling the message.
LRESULT SendMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

// Starts or replaces timer Id of Window: WM_TIMER (wParam = Id) arrives on the
// owner's loop every Interval milliseconds. Any thread. False if no window.
bool SetTimer(HWND Window, uintptr_t Id, uint32_t IntervalMs);
// Stops timer Id of Window; false if there was none. Any thread.
bool KillTimer(HWND Window, uintptr_t Id);

// ---- The calling thread's message loop ----

// Handles everything that waits now: sent messages, posted messages and due
// timers, until none is left. Never blocks. Returns how many were handled.
int ProcessMessages();

// Waits up to TimeoutMs (negative: forever) for a posted message or a due
// timer of this thread, handling sent messages meanwhile. True with Message
// filled; false on time-out or after Quit.
bool GetNextMessage(TozrMessage& Message, int TimeoutMs = -1);

// Calls the procedure of Message.Window if it still exists.
LRESULT DispatchMessage(const TozrMessage& Message);

// Runs this thread's loop until Done() is true (checked after every message
// handled, so a change made by another thread must come with a message)
// or TimeoutMs passes (negative: no limit). Returns Done().
bool RunMessagesUntil(const std::function<bool()>& Done, int TimeoutMs = -1);

// Makes GetNextMessage/RunMessagesUntil of the given thread's loop return
// early once. Any thread; QuitThreadLoop targets the loop owning Window.
void QuitThreadLoop(HWND Window);

// One descriptor per thread, readable while a message waits or a timer is due.
// An embedding event loop watches it and calls ProcessMessages when readable.
// Valid for the calling thread's lifetime.
int MessageQueueDescriptor();

}  // namespace ozr
