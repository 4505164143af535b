// The binary interface of desktop synchronisation as the RAPI loader calls
// it: the probe library "ceutil.dll" (its presence says the software is
// installed), the remote API library "rapi.dll" (CeRapiInit, CeRapiUninit)
// and the connection manager (class CLSID_DccMan, interface IDccMan) with the
// event sink (IDccManSink) the loader implements.
//
// This platform has no COM: the connection manager's in-process server is
// "rapi.dll" itself, which exports CoCreateInstance for the classes it
// serves. The interfaces are abstract classes whose virtual tables both sides
// share (one compiler, one C++ ABI), reference-counted as COM's are. Only
// stand-ins (standins/rapi/) provide these libraries; an ordinary computer
// has none, which the loader reports as no handheld.
//
// Threading: Advise and Unadvise on the caller's thread; the connection
// manager calls a sink from a thread of its own. Once Unadvise has returned,
// no sink call of that subscription is running or will start.
#pragma once

#include <cstdint>

#include "ozrMicrosoftABI.h"  // GUID, DWORD, ULONG

namespace ozr::win {

inline constexpr const char* CEUTIL_LIBRARY_NAME = "ceutil.dll";
inline constexpr const char* RAPI_LIBRARY_NAME = "rapi.dll";

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

inline constexpr GUID CLSID_DccMan = {0x499C0C20, 0xA766, 0x11CF, {0x80, 0x11, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x78}};
inline constexpr GUID IID_IDccMan = {0xA7B88841, 0xA812, 0x11CF, {0x80, 0x11, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x78}};

// The reference count every interface carries; the object goes at zero.
class IRefCounted {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IRefCounted() = default;  // only Release frees
};

// The connection manager's events. Each returns S_OK.
class IDccManSink : public IRefCounted {
 public:
  virtual HRESULT OnLogIpAddr(DWORD Address) = 0;
  virtual HRESULT OnLogTerminated() = 0;
  virtual HRESULT OnLogActive() = 0;         // a handheld connected
  virtual HRESULT OnLogInactive() = 0;
  virtual HRESULT OnLogAnswered() = 0;
  virtual HRESULT OnLogListen() = 0;
  virtual HRESULT OnLogDisconnection() = 0;  // a handheld disconnected
  virtual HRESULT OnLogError() = 0;

 protected:
  ~IDccManSink() = default;
};

class IDccMan : public IRefCounted {
 public:
  // Subscribes Sink (AddRef'd until Unadvise) and sets *Cookie. A handheld
  // already connected is announced at once, with OnLogActive on the caller's
  // thread before Advise returns.
  virtual HRESULT Advise(IDccManSink* Sink, DWORD* Cookie) = 0;
  // Ends the subscription and releases its sink; E_INVALIDARG for an unknown cookie.
  virtual HRESULT Unadvise(DWORD Cookie) = 0;

 protected:
  ~IDccMan() = default;
};

// rapi.dll's exports, X(Name, Result, (Parameters)):
// CeRapiInit(): S_OK when a handheld is connected, else E_FAIL at once.
// CeRapiUninit(): S_OK after a successful CeRapiInit, else E_FAIL.
// CoCreateInstance(class, outer, context, interface, out): a new connection
//   manager (reference 1) for CLSID_DccMan and IID_IDccMan; REGDB_E_CLASSNOTREG
//   for another class, E_NOINTERFACE for another interface,
//   CLASS_E_NOAGGREGATION with an outer object.
#define OZR_RAPI_ENTRY_POINTS(X)                                                                      \
  X(CeRapiInit, HRESULT, ())                                                                           \
  X(CeRapiUninit, HRESULT, ())                                                                         \
  X(CoCreateInstance, HRESULT, (const GUID* rclsid, void* pUnkOuter, DWORD dwClsContext, const GUID* riid, void** ppv))

#define OZR_RAPI_PFN(Name, Result, Params) using PFN_##Name = Result(*) Params;
OZR_RAPI_ENTRY_POINTS(OZR_RAPI_PFN)
#undef OZR_RAPI_PFN

}  // namespace ozr::win
