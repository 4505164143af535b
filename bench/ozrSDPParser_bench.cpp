// SDP record parsing: one File Transfer record, as enumeration on the
// Microsoft stack parses one per service, and a long attribute list of many
// records, as a service search with many matches returns it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ozrSDPParser.h"

using namespace ozr;

namespace {

// OBEX File Transfer record: class 0x1106, L2CAP / RFCOMM channel 10 / OBEX,
// language base, profile descriptor, service name.
const std::vector<uint8_t> FTPRecord = {
    0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x05,
    0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x06,
    0x09, 0x00, 0x04, 0x35, 0x11, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03,
    0x08, 0x0A, 0x35, 0x03, 0x19, 0x00, 0x08,
    0x09, 0x00, 0x05, 0x35, 0x03, 0x19, 0x10, 0x02,
    0x09, 0x00, 0x06, 0x35, 0x09, 0x09, 0x65, 0x6E, 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00,
    0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x06, 0x09, 0x01, 0x00,
    0x09, 0x01, 0x00, 0x25, 0x12, 'O', 'B', 'E', 'X', ' ', 'F', 'i', 'l', 'e', ' ',
    'T', 'r', 'a', 'n', 's', 'f', 'e', 'r'};

// Count records, each in its own sequence, inside one list sequence.
std::vector<uint8_t> RecordList(int Count) {
  std::vector<uint8_t> Records;
  for (int I = 0; I < Count; ++I) {
    Records.push_back(0x35);
    Records.push_back(static_cast<uint8_t>(FTPRecord.size()));
    Records.insert(Records.end(), FTPRecord.begin(), FTPRecord.end());
    Records[Records.size() - FTPRecord.size() + 7] = static_cast<uint8_t>(I);  // handle
  }
  std::vector<uint8_t> B = {0x37, 0, 0, 0, 0};
  const uint32_t N = static_cast<uint32_t>(Records.size());
  B[1] = N >> 24; B[2] = N >> 16; B[3] = N >> 8; B[4] = static_cast<uint8_t>(N);
  B.insert(B.end(), Records.begin(), Records.end());
  return B;
}

void Report(benchmark::State& State, size_t Bytes, int Records) {
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Bytes));
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * Records));
  State.counters["time_per_record"] = benchmark::Counter(
      static_cast<double>(State.iterations()) * Records,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseFileTransferRecord(benchmark::State& State) {
  for (auto _ : State) {
    TozrSDPParser P(FTPRecord);
    benchmark::DoNotOptimize(P.Records().Count());
  }
  Report(State, FTPRecord.size(), 1);
}
BENCHMARK(BM_ParseFileTransferRecord);

void BM_ParseRecordList(benchmark::State& State) {
  const int Count = static_cast<int>(State.range(0));
  const std::vector<uint8_t> B = RecordList(Count);
  for (auto _ : State) {
    TozrSDPParser P(B);
    if (P.Records().Count() != Count || P.Status() != psOK) State.SkipWithError("bad parse");
    benchmark::DoNotOptimize(P.Records().Count());
  }
  Report(State, B.size(), Count);
}
BENCHMARK(BM_ParseRecordList)->Arg(16)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
