// What every Bluetooth stack adapter shares: its stack's libraries with the
// unit's entry tables, the wrappers' missing-result rule, the presence report
// to the API manager, the teardown order, and the unit's Load/Unload pair.
//
// A stack unit (ozrMicrosoft, ozrWidComm, ...) holds:
//   - one TozrEntryTable per stack library, listing the exported names it
//     fetches (unit-level: every wrapper of the unit reads it);
//   - a wrapper of the same name and parameters per entry point it calls:
//       int BluetoothGetDeviceInfo(HANDLE Radio, BLUETOOTH_DEVICE_INFO* Info) {
//         return gTable.Call<decltype(BluetoothGetDeviceInfo)>(kGetDeviceInfo, 1, Radio, Info);
//       }
//     which returns the missing result (1 here) when the library lacks it;
//   - an adapter class derived from TozrStackAdapter and a
//     TozrStackUnit<ThatClass> whose Load/Unload are the unit's
//     LoadXxx/UnloadXxx.
//
// Threads. Creation (the constructor, BindLibrary, Attach), Unload and the
// adapter's own window belong to the thread that loads the API manager.
// ReportPresence and Present may be called from any thread (a polling thread,
// a stack callback). Entry tables are written only while an adapter binds or
// tears down, and read by wrappers from any thread (workers, stack callback
// threads): the manager closes every user (WM_OZR_API_UNLOADING) before it
// unloads an adapter.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "ozrLibrary.h"
#include "ozrTypes.h"

namespace ozr {

// The entry points a unit fetches from one stack library, by exported name,
// in the unit's table order. An entry the library lacks stays empty.
class TozrEntryTable {
 public:
  // Names must outlive the table (a unit-level array of literals).
  TozrEntryTable(const char* const* Names, size_t Count);
  TozrEntryTable(const TozrEntryTable&) = delete;
  TozrEntryTable& operator=(const TozrEntryTable&) = delete;

  size_t Count() const { return FCount; }
  const char* Name(size_t Index) const { return Index < FCount ? FNames[Index] : nullptr; }
  // The entry at Index, or nullptr when empty or out of range. Any thread.
  void* Entry(size_t Index) const {
    return Index < FCount ? FEntries[Index].load(std::memory_order_acquire) : nullptr;
  }
  // Fetches every name from Library; clears the entries it lacks.
  void Fill(const TozrLibrary& Library);
  // Empties every entry.
  void Clear();

  // The wrappers' rule: calls the entry at Index as a Fn (the wrapper's own
  // function type) when it is set; otherwise returns Missing without calling
  // anything. Any thread.
  template <typename Fn, typename R, typename... Args>
  R Call(size_t Index, R Missing, Args&&... Arguments) const {
    auto* Function = reinterpret_cast<Fn*>(Entry(Index));
    return Function ? static_cast<R>(Function(std::forward<Args>(Arguments)...)) : Missing;
  }
  // The same for an entry point without a result: a missing one does nothing.
  template <typename Fn, typename... Args>
  void CallVoid(size_t Index, Args&&... Arguments) const {
    if (auto* Function = reinterpret_cast<Fn*>(Entry(Index))) Function(std::forward<Args>(Arguments)...);
  }

 private:
  const char* const* FNames;
  size_t FCount;
  std::unique_ptr<std::atomic<void*>[]> FEntries;
};

// Base of the four adapters. An adapter is created and freed only by its
// TozrStackUnit, on the API manager's thread.
class TozrStackAdapter {
 public:
  explicit TozrStackAdapter(TozrBluetoothAPI API) : FAPI(API) {}
  virtual ~TozrStackAdapter() = default;
  TozrStackAdapter(const TozrStackAdapter&) = delete;
  TozrStackAdapter& operator=(const TozrStackAdapter&) = delete;

  TozrBluetoothAPI API() const { return FAPI; }
  // The present flag as last known. Any thread.
  bool Present() const { return FPresent.load(); }
  // What the unit's Load answers after the first call. The base answers the
  // flag; an adapter that asks its stack again on every load overrides it.
  // Manager's thread.
  virtual bool Query() { return Present(); }

  // The teardown order, run by the unit before the adapter is freed:
  // 1. the API manager's window is cleared, so nothing is posted while unwinding;
  // 2. Release(): the adapter's own clean-up (threads, windows, notifications),
  //    with the entry tables still filled;
  // 3. every bound library's table is emptied, then the library freed, the
  //    last bound first. Running it again does nothing. Manager's thread.
  void Teardown();

 protected:
  // Loads the first of Names that is found (see ozrLibrary.h) and fills
  // Table from it; false (Table empty) when none loads. A library stays bound
  // until Teardown or UnbindLibraries. Manager's thread.
  bool BindLibrary(TozrEntryTable& Table, std::initializer_list<const char*> Names);
  // The same for a unit whose table is its own: Fill fetches its entries from
  // the loaded library, Clear empties them (also when none loads).
  bool BindLibrary(void (*Fill)(const TozrLibrary& Library), void (*Clear)(),
                   std::initializer_list<const char*> Names);
  // Empties the tables and frees the libraries bound so far, the last first;
  // for a creation step that fails. Manager's thread.
  void UnbindLibraries();

  // The last creation step: from now on presence changes reach Window.
  void Attach(HWND Window) { FAPIWindow.store(Window); }
  HWND APIWindow() const { return FAPIWindow.load(); }
  // Sets the flag without telling anyone (the check at creation). Any thread.
  void SetPresent(bool Value) { FPresent.store(Value); }
  // Sets the flag and posts WM_OZR_STACK_CHANGED (wParam = API() + 1,
  // lParam 1 present, 0 gone) to the API manager's window, if attached. Posts
  // on every call; the manager ignores a report that changes nothing. Any thread.
  void ReportPresence(bool Value);

  // Step 2 of Teardown. The base does nothing.
  virtual void Release() {}

 private:
  struct TBoundLibrary {
    std::function<void()> Clear;
    std::unique_ptr<TozrLibrary> Library;
  };

  bool Bind(const std::function<void(const TozrLibrary&)>& Fill, std::function<void()> Clear,
            std::initializer_list<const char*> Names);

  const TozrBluetoothAPI FAPI;
  std::atomic<bool> FPresent{false};
  std::atomic<HWND> FAPIWindow{NullWindow};
  std::vector<TBoundLibrary> FLibraries;
  bool FTornDown = false;
};

// A stack unit's singleton and its Load/Unload pair (contract of the API
// manager): Load creates the adapter on its first call, passing the manager's
// window, and answers Query(); Unload tears the adapter down and frees it, so
// that the next Load creates and checks afresh. TAdapter is constructed from
// the window. Manager's thread.
template <typename TAdapter>
class TozrStackUnit {
 public:
  bool Load(HWND Window) {
    if (!FAdapter) FAdapter = std::make_unique<TAdapter>(Window);
    return FAdapter->Query();
  }
  void Unload() {
    if (!FAdapter) return;
    FAdapter->Teardown();
    FAdapter.reset();
  }
  // The adapter while loaded, else nullptr.
  TAdapter* Adapter() const { return FAdapter.get(); }

 private:
  static_assert(std::is_base_of_v<TozrStackAdapter, TAdapter>);
  std::unique_ptr<TAdapter> FAdapter;
};

}  // namespace ozr
