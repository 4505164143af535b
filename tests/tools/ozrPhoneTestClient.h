// A raw OBEX client for the phone server's tests: builds request bytes with the shared
// codec and reads responses from a TozrPhoneSession or from a descriptor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ozrOBEXPackets.h"
#include "ozrPhoneSession.h"
#include "ozrTestFiles.h"

namespace ozr::phonetest {

namespace fs = std::filesystem;

// --- Requests ---------------------------------------------------------------------------

inline TozrBytes Finish(TozrOBEXPacketWriter& W) {
  TozrBytes P;
  if (W.Finish(P) != OZR_ERROR_NONE) throw std::runtime_error("request could not be built");
  return P;
}

inline TozrBytes ConnectRequest(bool FileTransfer = true, uint16_t MaxPacket = 65535) {
  TozrOBEXConnectFields F;
  F.MaxPacketSize = MaxPacket;
  auto Fields = EncodeOBEXConnectFields(F);
  TozrOBEXPacketWriter W(OBEX_OP_CONNECT, Fields);
  if (FileTransfer) W.Bytes(OBEX_HDR_TARGET, TozrByteSpan(PhoneFolderBrowsingTarget));
  return Finish(W);
}

// Name: nullopt leaves the header out; "" sends the empty Name header.
inline void AddName(TozrOBEXPacketWriter& W, const std::optional<std::string>& Name) {
  if (!Name) return;
  TozrBytes Value;
  if (EncodeOBEXUnicode(*Name, Value) != OZR_ERROR_NONE) throw std::runtime_error("bad name");
  W.Bytes(OBEX_HDR_NAME, Value);
}

// A name with a NUL inside, which EncodeOBEXUnicode would not send as such.
inline TozrBytes RawUnicode(const std::u16string& Text) {
  TozrBytes V;
  for (char16_t C : Text) {
    V.push_back(static_cast<uint8_t>(C >> 8));
    V.push_back(static_cast<uint8_t>(C));
  }
  V.push_back(0);
  V.push_back(0);
  return V;
}

inline TozrBytes SetPathRequest(uint8_t Flags, const std::optional<std::string>& Name) {
  const uint8_t Fields[2] = {Flags, 0};
  TozrOBEXPacketWriter W(OBEX_OP_SETPATH, Fields);
  AddName(W, Name);
  return Finish(W);
}

inline TozrBytes ListingRequest(const std::optional<std::string>& Name = std::string()) {
  TozrOBEXPacketWriter W(OBEX_OP_GET_FINAL);
  const char Type[] = "x-obex/folder-listing";
  W.Bytes(OBEX_HDR_TYPE, TozrByteSpan(reinterpret_cast<const uint8_t*>(Type), sizeof Type));
  AddName(W, Name);
  return Finish(W);
}

inline TozrBytes GetRequest(const std::optional<std::string>& Name) {
  TozrOBEXPacketWriter W(OBEX_OP_GET_FINAL);
  AddName(W, Name);
  return Finish(W);
}

inline TozrBytes BareRequest(uint8_t Op) {
  TozrOBEXPacketWriter W(Op);
  return Finish(W);
}

inline TozrBytes PutOpenRequest(const std::optional<std::string>& Name, std::optional<uint32_t> Length,
                                bool Final = false) {
  TozrOBEXPacketWriter W(Final ? OBEX_OP_PUT_FINAL : OBEX_OP_PUT);
  AddName(W, Name);
  if (Length) W.FourBytes(OBEX_HDR_LENGTH, *Length);
  return Finish(W);
}

inline TozrBytes PutBodyRequest(TozrByteSpan Data, bool Final) {
  TozrOBEXPacketWriter W(Final ? OBEX_OP_PUT_FINAL : OBEX_OP_PUT);
  W.Bytes(Final ? OBEX_HDR_END_OF_BODY : OBEX_HDR_BODY, Data);
  return Finish(W);
}

inline TozrBytes DeleteRequest(const std::string& Name) {
  TozrOBEXPacketWriter W(OBEX_OP_PUT_FINAL);
  AddName(W, Name);
  return Finish(W);
}

// --- Responses --------------------------------------------------------------------------

struct TResponse {
  uint8_t Code = 0;
  TozrBytes Packet;
  std::map<uint8_t, TozrBytes> Headers;  // first of each identifier
  std::vector<uint8_t> Ids;              // all identifiers in order
  uint32_t Quantity(uint8_t Id) const {
    const auto& V = Headers.at(Id);
    return (uint32_t(V[0]) << 24) | (uint32_t(V[1]) << 16) | (uint32_t(V[2]) << 8) | V[3];
  }
  bool Has(uint8_t Id) const { return Headers.count(Id) != 0; }
};

// Cuts the responses out of Bytes; a CONNECT response is recognised by IsConnect.
inline std::vector<TResponse> ParseResponses(const TozrBytes& Bytes, bool FirstIsConnect = false) {
  std::vector<TResponse> Out;
  size_t Pos = 0;
  while (Pos < Bytes.size()) {
    TozrByteSpan Rest(Bytes.data() + Pos, Bytes.size() - Pos);
    TozrOBEXPacketView View;
    auto St = ParseOBEXPacket(Rest, FirstIsConnect && Out.empty() ? OBEX_CONNECT_FIELDS_SIZE : 0, View);
    if (St != TozrOBEXParseStatus::psOK) throw std::runtime_error("malformed response");
    TResponse R;
    R.Code = View.Code;
    R.Packet.assign(Rest.begin(), Rest.begin() + View.Length);
    TozrOBEXHeaderReader Reader(View.Headers);
    TozrOBEXHeader H;
    while (Reader.Next(H)) {
      R.Ids.push_back(H.Id);
      if (!R.Has(H.Id)) R.Headers[H.Id] = TozrBytes(H.Value.begin(), H.Value.end());
    }
    Pos += View.Length;
    Out.push_back(std::move(R));
  }
  return Out;
}

// Drives a session in process: each Send must give exactly one response.
class TDriver {
 public:
  explicit TDriver(const TozrPhoneOptions& O) : FSession(O) {}
  TozrPhoneSession& Session() { return FSession; }

  TResponse Send(const TozrBytes& Request, bool IsConnect = false) {
    TozrBytes Out;
    FSession.Receive(Request, Out);
    auto R = ParseResponses(Out, IsConnect);
    if (R.size() != 1) throw std::runtime_error("expected exactly one response");
    return R[0];
  }
  uint8_t Code(const TozrBytes& Request) { return Send(Request).Code; }

  TResponse Connect(bool FileTransfer = true, uint16_t MaxPacket = 65535) {
    FMax = MaxPacket;
    return Send(ConnectRequest(FileTransfer, MaxPacket), true);
  }

  // A whole GET: the final code and the body bytes; every packet is checked against the
  // announced maximum.
  uint8_t Get(const TozrBytes& First, std::string& Body, std::vector<TResponse>* Packets = nullptr) {
    Body.clear();
    TResponse R = Send(First);
    for (;;) {
      if (R.Packet.size() > FMax) throw std::runtime_error("response above the client's maximum");
      if (Packets) Packets->push_back(R);
      for (uint8_t Id : {OBEX_HDR_BODY, OBEX_HDR_END_OF_BODY}) {
        if (R.Has(Id)) Body.append(R.Headers[Id].begin(), R.Headers[Id].end());
      }
      if (R.Code != OBEX_RSP_CONTINUE) return R.Code;
      R = Send(BareRequest(OBEX_OP_GET_FINAL));
    }
  }

  // A whole PUT in packets of at most Chunk bytes of data; the final code.
  uint8_t Put(const std::string& Name, const std::string& Data, bool WithLength = true,
              size_t Chunk = 1000) {
    uint8_t C = Code(PutOpenRequest(Name, WithLength ? std::optional<uint32_t>(Data.size())
                                                     : std::nullopt));
    size_t Pos = 0;
    while (C == OBEX_RSP_CONTINUE && Pos < Data.size()) {
      size_t N = std::min(Chunk, Data.size() - Pos);
      C = Code(PutBodyRequest(
          TozrByteSpan(reinterpret_cast<const uint8_t*>(Data.data()) + Pos, N), false));
      Pos += N;
    }
    if (C != OBEX_RSP_CONTINUE) return C;
    return Code(PutBodyRequest({}, true));
  }

 private:
  TozrPhoneSession FSession;
  uint16_t FMax = 255;
};

// --- Files ------------------------------------------------------------------------------

// A fresh folder under the test temporary directory, holding "root" (served) and
// "outside" (must never change).
class TTempTree {
 public:
  TTempTree() {
    std::random_device R;
    Base = fs::temp_directory_path() / ("phone-test-" + std::to_string(getpid()) + "-" +
                                        std::to_string(R()));
    fs::create_directories(Base / "root");
    fs::create_directories(Base / "outside");
    Write(Base / "outside" / "secret.txt", "secret");
  }
  ~TTempTree() {
    std::error_code E;
    fs::permissions(Base, fs::perms::owner_all, fs::perm_options::add, E);
    fs::remove_all(Base, E);
  }
  fs::path Root() const { return Base / "root"; }
  fs::path Outside() const { return Base / "outside"; }

  static void Write(const fs::path& P, const std::string& Data) { test::WriteFile(P, Data); }
  static std::string Read(const fs::path& P) { return test::ReadFile(P); }
  // Every path below Base with its kind, size and content digest: equal snapshots mean
  // nothing was created, removed or changed.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> S;
    for (auto It = fs::recursive_directory_iterator(Base); It != fs::recursive_directory_iterator(); ++It) {
      const auto& P = It->path();
      std::string Key = fs::relative(P, Base).string();
      if (fs::is_symlink(It->symlink_status())) {
        S[Key] = "link:" + fs::read_symlink(P).string();
      } else if (It->is_directory()) {
        S[Key] = "dir";
      } else {
        S[Key] = "file:" + Read(P);
      }
    }
    return S;
  }
  fs::path Base;
};

}  // namespace ozr::phonetest
