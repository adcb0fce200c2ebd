#pragma once
// The switches and limits the server publishes and the one local option, each read with the same key,
// default and comparison by every window; whether a local file can be used, and opening one. User-interface thread,
// no state; without the configuration modules each gives its default.
#include <cstdint>

#include "base/CString.h"
#include "common/Utility/RunnableFiles.h"

namespace CommonCall {

// The general value "onlinePreview.enable" and then the property "custom.desktop.onlinePreview" are
// both exactly "true".
bool IsOnlinePreviewEnabled();
// Leading decimal numbers of the properties; an empty text gives the default named.
int GetOfflineFileExpireTime();                // 0
std::int64_t GetImageMaxUploadSize();          // 52428800
std::int64_t GetOfflineFileMaxUploadSize();    // 1610612736
int GetSendAbortFileNumber();                  // 500
// "Options.CustomFunc" of the application configuration, a bit set its readers test; 0 by default.
int GetCustomFuncOption();

// The file exists and is not empty.
bool IsFileReadable(const CString& path);

// Results of OpenFileOrFolder.
enum OpenFileResult : unsigned {
    kOpened = 0,
    kEmptyPath = 1,
    kNoFileManager = 2,
    kFileMissing = 3,
    kNoProgram = 4,      // also for a file without extension
    kProgramFailed = 5,
};
// A folder in the desktop's file manager; a file that would run (WouldRunIfOpened) only shown in its
// folder (kOpened, or kNoFileManager); a picture fit for the image viewer there; any other file in the
// program associated with its type. Every opener of a received file goes through here.
unsigned OpenFileOrFolder(const CString& path);
// The file selected in the desktop's file manager, else its folder opened: 0 shown, 1 an empty path, 2
// no file manager could be started.
int ShowFileInFolder(const CString& path);

}  // namespace CommonCall
