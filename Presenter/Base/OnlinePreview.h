#pragma once
// Viewing a chat file without downloading it: the server's preview page in a window of the browser host.
// User-interface thread.
#include "base/CString.h"

namespace CommonCall {

// Opens (or brings to the front) the window of the key messageId + "_" + fileId at once; connected, it
// goes to the server's preview page of the file with the user's identity once the identity is there;
// offline, to the local error page of the interface's language.
void OpenOnlinePreview(const CString& messageId, const CString& fileId, const CString& fileName);

}  // namespace CommonCall
