// The OBEX clients: Object Push (TozrOPPClient) and File Transfer (TozrFTPClient), both
// client connections that run an OBEX session (ozrOBEXClient.h). This is the header an
// application includes.
//
// A File Transfer session, in outline (owning thread, its message loop running):
//   TozrFTPClient Client;                      // folder-browsing Target, FTP service class
//   Client.SetTransport(ctSerial); ...         // or the Bluetooth parameters
//   Client.OnConnect = [&](auto*, TozrError E) { if (!E) Client.OBEXConnect(); };
//   Client.OnOBEXConnect = [&](auto*, TozrError E) { if (!E) Client.Dir(); };
//   Client.OnOBEXDirComplete = [&](auto*, TozrFileSystemObjects* List, TozrError E) {...};
//   Client.Connect();
#pragma once

#include "ozrFileSystemObjects.h"
#include "ozrOBEXClient.h"
#include "ozrOBEXParams.h"
#include "ozrOBEXStreams.h"

namespace ozr {

// The Object Push service class {00001105-0000-1000-8000-00805F9B34FB}.
constexpr TGUID OBEXObjectPushUUID{0x00001105, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
// The File Transfer service class {00001106-0000-1000-8000-00805F9B34FB}.
constexpr TGUID OBEXFileTransferUUID{0x00001106, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

// Object Push: no Target, so the peer's default inbox; Get, Put and Abort.
class TozrOPPClient : public TozrCustomOBEXClient {
 public:
  // Service class Object Push, no authentication, IrDA service "OBEX".
  TozrOPPClient();

  using TozrCustomOBEXClient::Abort;
  using TozrCustomOBEXClient::Get;
  using TozrCustomOBEXClient::Put;

  using TozrCustomOBEXClient::OnOBEXGetComplete;
  using TozrCustomOBEXClient::OnOBEXProgress;
  using TozrCustomOBEXClient::OnOBEXPutComplete;
};

// File Transfer: the folder-browsing Target; adds Delete, Dir, MakeDir and SetPath.
class TozrFTPClient : public TozrOPPClient {
 public:
  // Service class File Transfer, authentication on, Target the folder-browsing service.
  TozrFTPClient();

  using TozrCustomOBEXClient::Delete;
  using TozrCustomOBEXClient::Dir;
  using TozrCustomOBEXClient::MakeDir;
  using TozrCustomOBEXClient::SetPath;

  using TozrCustomOBEXClient::OnOBEXDeleteComplete;
  using TozrCustomOBEXClient::OnOBEXDirComplete;
  using TozrCustomOBEXClient::OnOBEXMakeDirComplete;
  using TozrCustomOBEXClient::OnOBEXSetPathComplete;
};

}  // namespace ozr
