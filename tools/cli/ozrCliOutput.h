// What telvora-cli prints and which local names it accepts: pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ozrFileSystemObjects.h"

namespace ozr::cli {

// A folder listing as text, one line per entry, folders first, each group sorted by name:
//   "folder          -  2024-01-02 03:04:05  Sub Dir"
//   "file           13  2024-01-02 03:04:05  a.txt"
// A time that was not given reads "-". Control characters in names (which a phone could
// use to drive the terminal) are shown as '?'.
std::string FormatListingText(const TozrFileSystemObjects& Objects);

// The same entries, in the same order, as one JSON array followed by a newline:
//   [{"name":"a.txt","folder":false,"size":13,"modified":"2024-01-02T03:04:05",
//     "created":null,"permissions":"RWD"}]
std::string FormatListingJson(const TozrFileSystemObjects& Objects);

// Text as a JSON string literal with its quotes. Control characters are escaped; bytes that
// are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view Text);

// A listing date-time as "YYYY-MM-DDTHH:MM:SS" (Separator 'T') or with a space; empty for
// 0 (not given) or a value outside the years 1 to 9999.
std::string FormatDateTime(TDateTime Value, char Separator);

// Whether a name is one plain name: a name that the phone gave may become a file in the
// output folder, a name given to cd, rm or mkdir is sent to the phone. Not empty, not "."
// or "..", and without '/', '\' or NUL. Otherwise false, with the reason in Why.
bool IsPlainFileName(std::string_view Name, std::string& Why);

// A device found by a scan, and a service of a device, as the CLI shows them.
struct TCliDevice {
  std::string Address;  // "(00:1A:7D:DA:71:13)"
  std::string Name;
  bool Paired = false;
};
struct TCliService {
  std::string UUID;  // "{00001106-0000-1000-8000-00805F9B34FB}"
  uint8_t Channel = 0;
  std::string Name;
};

// One line per device: "(00:1A:7D:DA:71:13)  paired    Pocket" ("unpaired" otherwise).
std::string FormatDevicesText(const std::vector<TCliDevice>& Devices);
// [{"address":"(00:1A:7D:DA:71:13)","name":"Pocket","paired":true}] and a newline.
std::string FormatDevicesJson(const std::vector<TCliDevice>& Devices);
// One line per service: "{00001106-0000-1000-8000-00805F9B34FB}  10  OBEX File Transfer"
// (channel "-" when the stack reported none).
std::string FormatServicesText(const std::vector<TCliService>& Services);
// [{"uuid":"{...}","channel":10,"name":"OBEX File Transfer"}] and a newline; channel null when none.
std::string FormatServicesJson(const std::vector<TCliService>& Services);

// One object of a push and what became of it.
struct TCliPushed {
  std::string File;  // the local path given
  std::string Name;  // the name it was sent under
  std::string Type;  // the Type it went with; empty: none
  uint64_t Size = 0;
  int32_t Error = 0;  // 0: the phone took it
  std::string Message;  // the error's text; empty when taken
};
// [{"file":"a.jpg","name":"a.jpg","type":"image/jpeg","size":3,"sent":true,"error":0,
//   "message":""}] and a newline; type null when none went.
std::string FormatPushJson(const std::vector<TCliPushed>& Objects);

// What the API manager reports after load: each API kind and each Bluetooth
// stack, by the names status prints, in the order given.
struct TCliPresence {
  std::string Name;  // "rapi", "irda", ...; "microsoft", "bluez", ...
  bool Present = false;
};
struct TCliStatus {
  std::vector<TCliPresence> Kinds;
  std::vector<TCliPresence> Stacks;
};
// "kinds" and "stacks", each followed by one line per entry: "  irda        present" ("absent").
std::string FormatStatusText(const TCliStatus& Status);
// {"kinds":{"rapi":false,...},"stacks":{"microsoft":true,...}} and a newline.
std::string FormatStatusJson(const TCliStatus& Status);

// Text safe to print on a terminal: C0 and C1 control characters and DEL become '?'.
std::string TerminalSafe(std::string_view Text);

}  // namespace ozr::cli
