#pragma once
// The facts about this computer that the own presence carries, read through the platform's network-adapter
// and system-information functions.
#include "base/CString.h"

namespace DeviceFacts {

// From the first adapter the system lists: network "WIFI" for a wireless adapter, else "WiredNetwork";
// the device id is its six-byte hardware address as "%02X" joined by "-" (00-1A-2B-3C-4D-5E), empty for
// another length. Both empty when no adapter can be read.
void ReadNetwork(CString& network, CString& deviceId);
// The computer's name; empty when it cannot be read.
CString DeviceName();
// The operating system's name; "Unknown" when it cannot be read.
CString SystemName();

}  // namespace DeviceFacts
