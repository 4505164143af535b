/*
 * Sets connection defaults; TozrFTPClient's constructor runs after its base's, replacing the UUID
 * and authentication but keeping the IrDA service.
 */
#include "ozrOBEX.h"

namespace ozr {

TozrOPPClient::TozrOPPClient() {
  BluetoothParams()->SetUUID(OBEXObjectPushUUID);
  BluetoothParams()->SetAuthentication(false);
  IrDAParams()->SetService("OBEX");
}

TozrFTPClient::TozrFTPClient() {
  BluetoothParams()->SetUUID(OBEXFileTransferUUID);
  BluetoothParams()->SetAuthentication(true);
  OBEXParams()->SetTarget(std::string(OBEX_FOLDER_BROWSING_TARGET));
}

}  // namespace ozr
