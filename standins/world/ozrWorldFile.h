// The world file: JSON text in, the world's radios and devices out, or one
// message naming the place of the first problem. No I/O: checking that served
// folders exist is the loader's business.
//
// Any thread; the text is never trusted.
#pragma once

#include <string>
#include <vector>

#include "ozrWorld.h"

namespace ozr {

struct TozrWorldModel {
  std::vector<TozrWorldRadio> Radios;
  double InquirySeconds = 0;
  std::vector<TozrWorldDevice> Devices;  // service records and handles filled in
  std::vector<TozrWorldIrDAAdapter> IrDAAdapters;
  std::vector<TozrWorldIrDADevice> IrDADevices;
  bool HandheldConnected = false;
};

// Parses Json. Relative served folders are taken from BaseFolder. On failure
// Error reads "SOURCE: at PLACE: WHAT" (PLACE a JSON pointer such as
// /devices/1/address, or "line L, column C" for broken JSON) and Out is left
// as it was.
bool ParseWorldFile(const std::string& Json, const std::string& BaseFolder, const std::string& SourceName,
                    TozrWorldModel& Out, std::string& Error);

// The SDP bytes of a service record: handle, service class list, RFCOMM
// protocol list with the channel, browse group, language base (UTF-8),
// profile descriptor (for 16-bit classes) and service name.
std::vector<uint8_t> BuildWorldServiceRecord(const TozrWorldService& Service);

// Every UUID the record built for Service holds, for service searches.
std::vector<TozrWorldUUID> WorldServiceRecordUUIDs(const TozrWorldService& Service);

}  // namespace ozr
