// The desktop synchronisation stand-in ("rapi.dll"): the remote API's init and
// uninit and the connection manager (CoCreateInstance of CLSID_DccMan, its
// Advise and Unadvise, and the sink calls) over the simulated world's
// handheld. The contract is ozrRAPIABI.h.
#include <atomic>
#include <map>
#include <mutex>
#include <type_traits>

#include "ozrRAPIABI.h"
#include "ozrWorld.h"

// The library's exports: extern "C", visible; everything else stays hidden.
#define OZR_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ozr;
using namespace ozr::win;

namespace {

TozrWorld& World() { return TozrWorld::Instance(); }

// Successful inits not yet undone, process-wide as the remote API's session is.
std::atomic<int> gInits{0};

// One connection manager: its subscriptions and its listener on the world.
class TDccMan final : public IDccMan {
 public:
  TDccMan() {
    FListener = World().SubscribeHandheld([this](bool Connected) { Deliver(Connected); });
  }

  ULONG AddRef() override { return ++FReferences; }
  ULONG Release() override {
    ULONG Left = --FReferences;
    if (Left == 0) delete this;
    return Left;
  }

  HRESULT Advise(IDccManSink* Sink, DWORD* Cookie) override {
    if (!Sink || !Cookie) return E_INVALIDARG;
    std::lock_guard Guard(FDelivery);
    Sink->AddRef();
    *Cookie = FNextCookie++;
    FSinks[*Cookie] = Sink;
    // As the connection manager does, a handheld already there is announced to the new subscriber.
    if (World().HandheldConnected()) Sink->OnLogActive();
    return S_OK;
  }

  HRESULT Unadvise(DWORD Cookie) override {
    IDccManSink* Sink = nullptr;
    {
      // Waits for a delivery under way: none runs once this returns.
      std::lock_guard Guard(FDelivery);
      auto It = FSinks.find(Cookie);
      if (It == FSinks.end()) return E_INVALIDARG;
      Sink = It->second;
      FSinks.erase(It);
    }
    Sink->Release();
    return S_OK;
  }

 private:
  ~TDccMan() { World().Unsubscribe(FListener); }

  // On the thread that reported the event; every event reaches every sink.
  void Deliver(bool Connected) {
    std::lock_guard Guard(FDelivery);
    for (auto& [Cookie, Sink] : FSinks) {
      if (Connected)
        Sink->OnLogActive();
      else
        Sink->OnLogDisconnection();
    }
  }

  std::atomic<ULONG> FReferences{1};
  // Held while sinks are called and while the list changes. Recursive: a
  // sink may unsubscribe from inside its call.
  std::recursive_mutex FDelivery;
  std::map<DWORD, IDccManSink*> FSinks;  // each holds a reference
  DWORD FNextCookie = 1;
  int FListener = 0;
};

}  // namespace

OZR_STANDIN_EXPORT HRESULT CeRapiInit() {
  if (!World().HandheldConnected()) return E_FAIL;
  ++gInits;
  return S_OK;
}

OZR_STANDIN_EXPORT HRESULT CeRapiUninit() {
  int Inits = gInits.load();
  while (Inits > 0 && !gInits.compare_exchange_weak(Inits, Inits - 1)) {
  }
  return Inits > 0 ? S_OK : E_FAIL;
}

OZR_STANDIN_EXPORT HRESULT CoCreateInstance(const GUID* rclsid, void* pUnkOuter, DWORD, const GUID* riid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!rclsid || *rclsid != CLSID_DccMan) return REGDB_E_CLASSNOTREG;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (!riid || *riid != IID_IDccMan) return E_NOINTERFACE;
  *ppv = static_cast<IDccMan*>(new TDccMan);
  return S_OK;
}

// Every export has exactly the signature the library expects.
#define OZR_CHECK_SIGNATURE(Name, Result, Params) static_assert(std::is_same_v<decltype(&::Name), PFN_##Name>);
OZR_RAPI_ENTRY_POINTS(OZR_CHECK_SIGNATURE)
#undef OZR_CHECK_SIGNATURE
