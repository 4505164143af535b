#include "ozrRAPI.h"

#include <atomic>
#include <iterator>
#include <type_traits>

#include "ozrLibrary.h"
#include "ozrRAPIABI.h"
#include "ozrStackAdapter.h"

namespace ozr {

namespace {

using namespace win;

// rapi.dll's entry points, through wrappers of the same names; a missing one
// answers E_FAIL.
#define OZR_RAPI_NAME(Name, Result, Params) #Name,
constexpr const char* kRapiNames[] = {OZR_RAPI_ENTRY_POINTS(OZR_RAPI_NAME)};
#undef OZR_RAPI_NAME
enum : size_t { kCeRapiInit, kCeRapiUninit, kCoCreateInstance };
TozrEntryTable gRapi(kRapiNames, std::size(kRapiNames));

// WM_OZR_KIND_CHANGED's code for akRAPI: the manager's message numbers the
// kinds from 1 for RAPI (akRAPI itself is bit 0 of its set).
constexpr WPARAM kRAPIKindCode = 1;

HRESULT CeRapiInit() { return gRapi.Call<std::remove_pointer_t<PFN_CeRapiInit>>(kCeRapiInit, E_FAIL); }
HRESULT CeRapiUninit() { return gRapi.Call<std::remove_pointer_t<PFN_CeRapiUninit>>(kCeRapiUninit, E_FAIL); }
HRESULT CoCreateInstance(const GUID* Class, void* Outer, DWORD Context, const GUID* Interface, void** Out) {
  return gRapi.Call<std::remove_pointer_t<PFN_CoCreateInstance>>(kCoCreateInstance, E_FAIL, Class, Outer, Context,
                                                                 Interface, Out);
}

// The connection manager's sink. One reference is the unit's from creation to
// UnloadRAPI; the connection manager holds another while subscribed.
class TozrRapiLoader final : public IDccManSink {
 public:
  explicit TozrRapiLoader(HWND Window) {
    // The probe library says the synchronisation software is installed.
    if (!FLibrary.Load(CEUTIL_LIBRARY_NAME)) return;
    FLibrary.Unload();
    if (!FLibrary.Load(RAPI_LIBRARY_NAME)) return;
    gRapi.Fill(FLibrary);
    void* Manager = nullptr;
    if (CoCreateInstance(&CLSID_DccMan, nullptr, CLSCTX_INPROC_SERVER, &IID_IDccMan, &Manager) != S_OK || !Manager) {
      Unbind();
      return;
    }
    FDccMan = static_cast<IDccMan*>(Manager);
    FAPIWindow = Window;
    if (FDccMan->Advise(this, &FCookie) != S_OK) {
      FAPIWindow = NullWindow;
      FDccMan->Release();
      FDccMan = nullptr;
      Unbind();
      FConnected = false;
    }
  }

  bool Connected() const { return FConnected.load(); }

  // Ends the subscription; after it returns nothing is posted.
  void Stop() {
    if (FAPIWindow.exchange(NullWindow) == NullWindow) return;
    FDccMan->Unadvise(FCookie);
    FDccMan->Release();
    FDccMan = nullptr;
    Unbind();
  }

  ULONG AddRef() override { return ++FReferences; }
  ULONG Release() override {
    ULONG Left = --FReferences;
    if (Left == 0) delete this;
    return Left;
  }

  HRESULT OnLogIpAddr(DWORD) override { return S_OK; }
  HRESULT OnLogTerminated() override { return S_OK; }
  HRESULT OnLogActive() override {
    if (CeRapiInit() == S_OK) {
      FConnected = true;
      Post(1);
    }
    return S_OK;
  }
  HRESULT OnLogInactive() override { return S_OK; }
  HRESULT OnLogAnswered() override { return S_OK; }
  HRESULT OnLogListen() override { return S_OK; }
  HRESULT OnLogDisconnection() override {
    // A disconnection without a connection reports nothing.
    if (FConnected.exchange(false)) {
      CeRapiUninit();
      Post(0);
    }
    return S_OK;
  }
  HRESULT OnLogError() override { return S_OK; }

 private:
  ~TozrRapiLoader() { Stop(); }

  void Unbind() {
    gRapi.Clear();
    FLibrary.Unload();
  }
  void Post(LPARAM Present) {
    HWND Window = FAPIWindow.load();
    if (Window != NullWindow) PostMessage(Window, WM_OZR_KIND_CHANGED, kRAPIKindCode, Present);
  }

  std::atomic<ULONG> FReferences{1};
  std::atomic<bool> FConnected{false};
  DWORD FCookie = 0;
  IDccMan* FDccMan = nullptr;
  TozrLibrary FLibrary;
  std::atomic<HWND> FAPIWindow{NullWindow};  // set while subscribed
};

TozrRapiLoader* gRAPI = nullptr;

}  // namespace

bool LoadRAPI(HWND Window) {
  if (!gRAPI) gRAPI = new TozrRapiLoader(Window);
  return gRAPI->Connected();
}

void UnloadRAPI() {
  if (!gRAPI) return;
  gRAPI->Stop();
  gRAPI->Release();
  gRAPI = nullptr;
}

}  // namespace ozr
