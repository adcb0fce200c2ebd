#pragma once
// Starting the browser engine once per process, before any window exists.
#include "base/CString.h"

// The result of the start: 1 started, 0 failed; a browser sub-process gets its exit code instead.
int InitializeCef(const CString& version);
// A debugging port between 2001 and 32767.
int GetRandomDebugPort();
// The browser identification of every request: a fixed browser text followed by the version.
CString BuildUserAgent(const CString& version);
