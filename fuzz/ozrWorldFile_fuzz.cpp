// World files are written by hand: any text must give a world or one message,
// and a world it gives must hold together (unique addresses and channels,
// records the SDP parser reads back whole).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "ozrSDPParser.h"
#include "ozrWorldFile.h"

using namespace ozr;

namespace {

void Check(bool Ok) {
  if (!Ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TozrWorldModel Model;
  std::string Error;
  bool Ok = ParseWorldFile(std::string(reinterpret_cast<const char*>(Data), Size), "/base", "w.json", Model, Error);
  Check(Ok == Error.empty());
  if (!Ok) {
    Check(Error.rfind("w.json: at ", 0) == 0);
    return 0;
  }
  std::set<TozrWorldAddress> Devices;
  for (const auto& D : Model.Devices) {
    Check(Devices.insert(D.Address).second);
    std::set<uint8_t> Channels;
    for (const auto& S : D.Services) {
      Check(S.Channel >= 1 && S.Channel <= 30 && Channels.insert(S.Channel).second);
      TozrSDPParser Parser(S.Record.data(), S.Record.size());
      Check(Parser.Status() == psOK && Parser.Records().Count() == 1);
      Check(Parser.Records().Items(0).Handle() == S.Handle);
      const auto* Protocols = Parser.Records().Items(0).AttributeByID(0x0004);
      Check(Protocols && Protocols->Elements().Count() > 2 && Protocols->Elements().Items(2).AsByte() == S.Channel);
    }
  }
  return 0;
}
