#pragma once
// Starting the browser engine once per process, before any window exists.
#include "base/CString.h"

// The result of the start: 1 started, 0 failed; a browser sub-process gets its exit code instead.
int InitializeCef(const CString& version);
// A debugging port between 2001 and 32767.
int GetRandomDebugPort();
// What the client adds to the engine's own browser identification of every request, so that company web
// applications recognise it: " (/QRN/<version>)".
CString BuildUserAgent(const CString& version);
