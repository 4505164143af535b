// Cost of the OBEX codec on the paths that run per packet: Put body packets of the
// largest size, the small requests, and the walk of a Get response.
#include <benchmark/benchmark.h>

#include "ozrOBEXPackets.h"

using namespace ozr;

namespace {

// A Put of an object through body packets of up to 64 KiB (the largest peer packet size),
// reusing one packet buffer as the client does.
void BM_PutBodyPackets(benchmark::State& State) {
  const uint16_t Peer = static_cast<uint16_t>(State.range(0));
  const TozrBytes Object(4 << 20, 0x5A);
  TozrBytes Packet;
  for (auto _ : State) {
    size_t Pos = 0;
    for (;;) {
      size_t Taken;
      if (BuildOBEXPutBodyRequest(TozrByteSpan(Object).subspan(Pos), Peer, 1, Packet, Taken) != 0)
        State.SkipWithError("build failed");
      benchmark::DoNotOptimize(Packet.data());
      if (Taken == 0) break;
      Pos += Taken;
    }
  }
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Object.size()));
}
BENCHMARK(BM_PutBodyPackets)->Arg(65535)->Arg(4096);

void BM_ConnectRequest(benchmark::State& State) {
  TozrBytes Packet;
  for (auto _ : State) {
    BuildOBEXConnectRequest(4096, OBEX_FOLDER_BROWSING_TARGET, false, "", false, Packet);
    benchmark::DoNotOptimize(Packet.data());
  }
}
BENCHMARK(BM_ConnectRequest);

void BM_SetPathRequest(benchmark::State& State) {
  TozrBytes Packet;
  for (auto _ : State) {
    BuildOBEXSetPathRequest("Pictures from the summer holiday", 1, Packet);
    benchmark::DoNotOptimize(Packet.data());
  }
}
BENCHMARK(BM_SetPathRequest);

// A Get response of the given size: Length, a Who, then one Body header filling the rest.
void BM_WalkGetResponse(benchmark::State& State) {
  const size_t Size = static_cast<size_t>(State.range(0));
  TozrBytes Packet;
  const uint8_t Who[16] = {};
  TozrOBEXPacketWriter W(OBEX_RSP_CONTINUE);
  W.FourBytes(OBEX_HDR_CONNECTION_ID, 1).FourBytes(OBEX_HDR_LENGTH, 1 << 20).Bytes(OBEX_HDR_WHO, Who);
  W.Bytes(OBEX_HDR_BODY, TozrBytes(Size - 3 - 5 - 5 - 19 - 3, 0x41));
  if (W.Finish(Packet) != 0) State.SkipWithError("build failed");
  for (auto _ : State) {
    TozrOBEXBodyResponse R;
    benchmark::DoNotOptimize(ReadOBEXBodyResponse(Packet, R));
    benchmark::DoNotOptimize(R.Bodies.data());
  }
  State.SetItemsProcessed(State.iterations());  // the walk never reads the body bytes
}
BENCHMARK(BM_WalkGetResponse)->Arg(4096)->Arg(65535);

}  // namespace

BENCHMARK_MAIN();
