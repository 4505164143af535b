// A File Transfer client for tests that run a whole session: its events kept
// as text in order ("transport 0", "session 0", "dir 0", "get 47",
// "obexdisconnect", "disconnect"), the last listing and Get, and one
// operation at a time run to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ozrOBEX.h"
#include "ozrTestLoop.h"

namespace ozr::test {

class TTestSession {
 public:
  TTestSession() {
    C.OnConnect = [this](TozrCustomClientConnection*, TozrError E) { Complete("transport", E); };
    C.OnDisconnect = [this](void*) { Events.push_back("disconnect"); };
    C.OnOBEXDisconnect = [this](void*) { Events.push_back("obexdisconnect"); };
    C.OnOBEXConnect = [this](TozrCustomOBEXClient*, TozrError E) { Complete("session", E); };
    C.OnOBEXPutComplete = [this](TozrCustomOBEXClient*, TozrError E) { Complete("put", E); };
    C.OnOBEXProgress = [this](TozrCustomOBEXClient*, uint64_t P, uint64_t S) {
      if (Progress) Progress(P, S);
    };
    C.OnOBEXGetComplete = [this](TozrCustomOBEXClient*, TozrError E, TozrStream* S) {
      Data.clear();
      if (S) {
        Data.resize(S->Size());
        S->Read(Data.data(), Data.size());
      }
      Complete("get", E);
    };
    C.OnOBEXDirComplete = [this](TozrCustomOBEXClient*, TozrFileSystemObjects* L, TozrError E) {
      Listing.clear();
      for (int I = 0; L && I < L->Count(); ++I) Listing.push_back(L->Items(I)->Name());
      Complete("dir", E);
    };
  }

  // Starts an operation and runs the loop until it completes: its result, the
  // error Start returned, or -1 when nothing completed within Ms.
  TozrError Run(const std::function<TozrError()>& Start, int Ms = 30000) {
    Done = false;
    if (TozrError E = Start()) return E;
    if (!RunUntil([&] { return Done; }, Ms)) return -1;
    return Result;
  }

  // The round a phone test makes once the link is up: opens the session, lists
  // a folder holding only "photo.jpg", gets it back byte-exact as Stored and
  // puts Upload as UploadName. Call it inside ASSERT_NO_FATAL_FAILURE.
  void OpenListGetPut(const std::string& Stored, const std::string& UploadName, const std::string& Upload) {
    ASSERT_EQ(Run([&] { return C.OBEXConnect(); }), 0);
    ASSERT_EQ(Run([&] { return C.Dir(); }), 0);
    EXPECT_EQ(Listing, std::vector<std::string>{"photo.jpg"});
    ASSERT_EQ(Run([&] { return C.Get("photo.jpg", ""); }), 0);
    EXPECT_TRUE(Data == Stored) << Data.size() << " bytes";
    TozrMemoryStream Stream;
    Stream.Write(Upload.data(), static_cast<uint32_t>(Upload.size()));
    ASSERT_EQ(Run([&] { return C.Put(UploadName, &Stream, ""); }), 0);
  }

  TozrFTPClient C;
  std::vector<std::string> Events;
  std::vector<std::string> Listing;  // names of the last listing
  std::string Data;                  // the object of the last Get
  std::function<void(uint64_t, uint64_t)> Progress;

 private:
  void Complete(const std::string& What, TozrError E) {
    Events.push_back(What + " " + std::to_string(E));
    Result = E;
    Done = true;
  }

  bool Done = false;
  TozrError Result = 0;
};

}  // namespace ozr::test
