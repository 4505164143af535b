// Walks arbitrary bytes as OBEX requests and responses, and uses them as names for the
// request builders. Checks, beyond the sanitizers' own: every span stays inside the input,
// a packet that parses re-encodes to the same bytes, and names survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ozrOBEXPackets.h"

using namespace ozr;

namespace {

void Check(bool Ok) {
  if (!Ok) std::abort();
}

bool Inside(TozrByteSpan Part, TozrByteSpan Whole) {
  return Part.empty() ||
         (Part.data() >= Whole.data() && Part.data() + Part.size() <= Whole.data() + Whole.size());
}

void WalkAsPacket(TozrByteSpan In, size_t Fixed) {
  TozrOBEXPacketView V;
  const TozrOBEXParseStatus S = ParseOBEXPacket(In, Fixed, V);
  if (S != TozrOBEXParseStatus::psOK) return;
  Check(V.Length <= In.size() && Inside(V.FixedFields, In) && Inside(V.Headers, In));
  TozrOBEXPacketWriter W(V.Code, V.FixedFields);
  TozrOBEXHeaderReader R(V.Headers);
  TozrOBEXHeader H;
  while (R.Next(H)) {
    Check(Inside(H.Value, V.Headers));
    switch (H.Kind) {
      case TozrOBEXHeaderKind::hkUnicode: {
        std::string Text;
        DecodeOBEXUnicode(H.Value, Text);
        W.Bytes(H.Id, H.Value);
        break;
      }
      case TozrOBEXHeaderKind::hkBytes:
        W.Bytes(H.Id, H.Value);
        break;
      case TozrOBEXHeaderKind::hkByte:
        W.Byte(H.Id, static_cast<uint8_t>(H.Quantity()));
        break;
      case TozrOBEXHeaderKind::hkFourBytes:
        W.FourBytes(H.Id, H.Quantity());
        break;
    }
  }
  Check(R.Status() == TozrOBEXParseStatus::psOK);
  TozrBytes Again;
  Check(W.Finish(Again) == OZR_ERROR_NONE);
  // Padding after the last header is not re-encoded.
  Check(V.Padding < 3 && Again.size() + V.Padding == V.Length && Again[0] == In[0] &&
        std::memcmp(Again.data() + 3, In.data() + 3, Again.size() - 3) == 0);
  if (V.Padding == 0) Check(std::memcmp(Again.data(), In.data(), V.Length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const TozrByteSpan In(Data, Size);

  // Responses, as the client reads them.
  TozrOBEXConnectResponse C;
  ReadOBEXConnectResponse(In, C);
  TozrOBEXBodyResponse B;
  if (ReadOBEXBodyResponse(In, B) == TozrOBEXParseStatus::psOK) {
    for (TozrByteSpan Body : B.Bodies) Check(Inside(Body, In));
    bool Found;
    TozrOBEXHeader H;
    TozrOBEXPacketView V;
    Check(ParseOBEXPacket(In, 0, V) == TozrOBEXParseStatus::psOK);
    Check(FindOBEXHeader(V.Headers, OBEX_HDR_BODY, OBEX_HDR_END_OF_BODY, Found, H) ==
          TozrOBEXParseStatus::psOK);
    Check(Found == B.HasBody && (!Found || H.Value.data() == B.Bodies.front().data()));
  }

  // Any packet, request or response, with each size of fixed fields.
  WalkAsPacket(In, 0);
  WalkAsPacket(In, OBEX_SETPATH_FIELDS_SIZE);
  WalkAsPacket(In, OBEX_CONNECT_FIELDS_SIZE);
  if (Size > 0) WalkAsPacket(In, OBEXRequestFieldsSize(Data[0]));

  // The bytes as text: a name, a Target, a body.
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  TozrBytes Packet;
  if (BuildOBEXDeleteRequest(Text, 7, Packet) == OZR_ERROR_NONE) {
    TozrOBEXPacketView V;
    Check(ParseOBEXPacket(Packet, 0, V) == TozrOBEXParseStatus::psOK && V.Length == Packet.size());
    bool Found;
    TozrOBEXHeader H;
    FindOBEXHeader(V.Headers, OBEX_HDR_NAME, Found, H);
    Check(Found);
    std::string Back;
    if (Text.find('\0') == std::string::npos) {
      Check(DecodeOBEXUnicode(H.Value, Back) == OZR_ERROR_NONE && Back == Text);
    }
  }
  if (BuildOBEXConnectRequest(4096, Text, false, Text, true, Packet) == OZR_ERROR_NONE) {
    TozrOBEXPacketView V;
    Check(ParseOBEXPacket(Packet, OBEX_CONNECT_FIELDS_SIZE, V) == TozrOBEXParseStatus::psOK);
  }
  const uint16_t Peer = Size >= 2 ? static_cast<uint16_t>((Data[0] << 8) | Data[1]) : 0;
  size_t Taken = 0;
  if (BuildOBEXPutBodyRequest(In, Peer, Size & 1, Packet, Taken) == OZR_ERROR_NONE) {
    Check(Packet.size() <= Peer || In.empty());
    Check(Taken == OBEXPutChunkSize(Peer, Size));
    Check(In.empty() || Taken > 0);
  }
  return 0;
}
