// Reading folder listings of 1,000 to 100,000 entries: our tree alone, our
// whole listing reader (tree plus file system objects), and pugixml parsing
// the same bytes as the yardstick. Goals: cost linear in the document, and
// the listing reader within three times pugixml's parse.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "ozrFileSystemObjects.h"
#include "ozrXML.h"

using namespace ozr;

namespace {

// A listing shaped as phones send it: declaration, DOCTYPE with an internal
// subset, a parent folder, then folders and files with sizes, dates and
// permissions; some names escaped, some non-ASCII, lengths varying.
std::string MakeListing(int Entries) {
  std::string Doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\"\r\n"
      "  [ <!ATTLIST folder mem-type CDATA #IMPLIED> ]>\r\n"
      "<folder-listing version=\"1.0\">\r\n"
      "  <parent-folder/>\r\n";
  Doc.reserve(static_cast<size_t>(Entries) * 150 + 256);
  char Line[512];
  for (int I = 0; I < Entries; ++I) {
    const char* Name;
    switch (I % 4) {
      case 0: Name = "Track %06d - Artist &amp; Band.mp3"; break;
      case 1: Name = "IMG_%06d.jpg"; break;
      case 2: Name = "M\xC3\xBCsik \xE6\x97\xA5\xE6\x9C\xAC %06d video clip recorded.3gp"; break;
      default: Name = "Folder %06d"; break;
    }
    char NameText[128];
    std::snprintf(NameText, sizeof NameText, Name, I);
    if (I % 4 == 3) {
      std::snprintf(Line, sizeof Line,
                    "  <folder name=\"%s\" user-perm=\"RW\" modified=\"20%02d%02d%02dT%02d%02d%02dZ\"/>\r\n",
                    NameText, I % 30, I % 12 + 1, I % 28 + 1, I % 24, I % 60, (I * 7) % 60);
    } else {
      std::snprintf(Line, sizeof Line,
                    "  <file name=\"%s\" size=\"%llu\" user-perm=\"RWD\" modified=\"20%02d%02d%02dT%02d%02d%02dZ\" "
                    "created=\"19800101T000000\"/>\r\n",
                    NameText, 1000ull + static_cast<unsigned long long>(I) * 7919ull, I % 30, I % 12 + 1,
                    I % 28 + 1, I % 24, I % 60, (I * 7) % 60);
    }
    Doc += Line;
  }
  Doc += "</folder-listing>\r\n";
  return Doc;
}

const std::string& Listing(int Entries) {
  static std::map<int, std::string> Cache;
  auto It = Cache.find(Entries);
  if (It == Cache.end()) It = Cache.emplace(Entries, MakeListing(Entries)).first;
  return It->second;
}

void Finish(benchmark::State& State, const std::string& Doc) {
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Doc.size()));
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(static_cast<int64_t>(Doc.size()));
}

void BM_OzrFolderListing(benchmark::State& State) {
  const std::string& Doc = Listing(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    auto List = ParseFolderListing(Doc);
    if (List->Count() != State.range(0)) State.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(List.get());
  }
  Finish(State, Doc);
}

void BM_OzrXMLTree(benchmark::State& State) {
  const std::string& Doc = Listing(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    TozrXMLTree Tree;
    Tree.LoadFromBytes(Doc);
    benchmark::DoNotOptimize(Tree.FirstChild());
  }
  Finish(State, Doc);
}

// pugixml's default parse of the same bytes (it copies the buffer, as we do).
void BM_Pugixml(benchmark::State& State) {
  const std::string& Doc = Listing(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    pugi::xml_document XML;
    pugi::xml_parse_result Result = XML.load_buffer(Doc.data(), Doc.size());
    if (!Result) State.SkipWithError("pugixml refused the listing");
    benchmark::DoNotOptimize(XML.first_child());
  }
  Finish(State, Doc);
}

double ThreadSeconds() {
  timespec T;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

// Both readers in turn within each iteration, timed by this thread's CPU
// clock: on a shared machine the load drifts between separate benchmarks,
// but hardly between two parses in a row. "ratio" is our listing reader's
// time over pugixml's; the goal is at most 3.
void BM_ListingOverPugixml(benchmark::State& State) {
  const std::string& Doc = Listing(static_cast<int>(State.range(0)));
  double Ours = 0, Theirs = 0;
  for (auto _ : State) {
    double T0 = ThreadSeconds();
    {
      auto List = ParseFolderListing(Doc);
      benchmark::DoNotOptimize(List.get());
    }
    double T1 = ThreadSeconds();
    {
      pugi::xml_document XML;
      XML.load_buffer(Doc.data(), Doc.size());
      benchmark::DoNotOptimize(XML.first_child());
    }
    double T2 = ThreadSeconds();
    Ours += T1 - T0;
    Theirs += T2 - T1;
  }
  State.counters["ratio"] = Theirs > 0 ? Ours / Theirs : 0;
  State.counters["ours_us"] = Ours * 1e6 / static_cast<double>(State.iterations());
  State.counters["pugixml_us"] = Theirs * 1e6 / static_cast<double>(State.iterations());
}

}  // namespace

BENCHMARK(BM_ListingOverPugixml)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OzrFolderListing)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OzrXMLTree)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pugixml)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// glibc hands large freed blocks back to the system and maps big requests
// afresh, and adapts those thresholds as a run goes on; on a virtual machine
// the page faults that follow cost more than parsing and shift with the
// order the benchmarks happen to run in. Fixed thresholds keep freed memory
// in the process, the same for every contender, so the figures compare the
// parsers. Set OZR_BENCH_DEFAULT_MALLOC to measure with the defaults.
int main(int argc, char** argv) {
#ifdef __GLIBC__
  if (!std::getenv("OZR_BENCH_DEFAULT_MALLOC")) {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
  }
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
