#pragma once
// Starting the browser engine once per process, before any window exists.
#include <string>
#include <vector>

#include "base/CString.h"

struct AppPaths;

// The result of the start: 1 started, 0 failed; a browser sub-process gets its exit code instead.
int InitializeCef(const CString& version);
// A debugging port between 2001 and 32767.
int GetRandomDebugPort();
// What the client adds to the engine's own browser identification of every request, so that company web
// applications recognise it: " (/QRN/<version>)".
CString BuildUserAgent(const CString& version);
// The folders of users' pictures that pages may read besides the web folder: the emoticons of the
// program, the copies of the users' own pictures, and each account's avatar cache and emoticons.
std::vector<std::u16string> PictureFolders(const AppPaths& paths);
