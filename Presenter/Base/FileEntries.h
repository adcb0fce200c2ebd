#pragma once
// Files of messages in the lists that show them (the history's file list, my files) and in the chat
// view's file items: the display state, percent, failure and kind texts and the icon, from the message
// controller's transfer record. Never starts a transfer. User-interface thread.
#include "Module/Component/ImFileInfo.h"
#include "Module/Component/ImMsg.h"
#include "Presenter/Base/ListItems.h"
#include "Presenter/Base/MyFileItem.h"
#include "base/CString.h"

// How a list shows a transfer, first rule that holds.
namespace TransferDisplayState {
inline constexpr int kHidden = 0;        // a peer offers the file and it has not ended: not listed
inline constexpr int kWaiting = 1;       // waiting for a slot or preparing
inline constexpr int kTransferring = 2;  // progress with the percent text
inline constexpr int kDone = 3;
inline constexpr int kFailed = 4;
inline constexpr int kNone = 5;  // any other state, or no transfer record
}  // namespace TransferDisplayState

namespace CommonCall {

int GetTransferDisplayState(const ImFileInfo& info);
// "%2d" of the done part in percent (" 0" … "100"); " 0" while the total is unknown (0).
CString GetPercentText(const ImFileInfo& info);
// False only when the entry is not listed (display state 0).
bool ImToHistoryFileItem(const ImMsg& msg, HistoryFileItem& item);
// False without a content item (only the message's fields written) or when not listed.
bool ImToFileEntry(const ImMsg& msg, MyFileItem& item);
// Refreshes the transfer fields of an entry; false when it is no longer listed.
bool FillFileItemProgress(MyFileItem& item);
// "folder", else the text after the last dot of the item's "Name" (empty without a dot).
CString GetFileKindText(const ImItem& item);
// "FileRemoved", "FileNotFound" or "Canceled".
CString GetFileFailReason(const ImFileInfo& info);
// The server's offline-file expiry as decimal text.
CString GetOfflineExpireText();
// The icon of a file item from res/image/fileicon/config.xml (extensions matched exactly);
// "unknown.png" without a match, "folder.png" for folders.
CString GetFileIconPath(const ImItem& item);

}  // namespace CommonCall
