/*
 * Fills the entries of file lists from a message's first content item and the controller's
 * transfer record, which is looked up by that item's id. ImToHistoryFileItem and ImToFileEntry
 * build a whole entry; FillFileItemProgress later refreshes only the transfer fields, so it relies
 * on the fileItemId that ImToFileEntry stored. All three take the state from
 * GetTransferDisplayState when a record exists and return false for kHidden. Nothing is kept
 * between calls.
 */
#include "Presenter/Base/FileEntries.h"

#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/MessageItems.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/TimeTexts.h"
#include "Presenter/Base/UserTexts.h"
#include "View/UICommon/UIHelper.h"
#include "base/StringHelper.h"

namespace {

// False without the controller as well as without a record; the callers treat both as a file that
// never moved and leave `info` unread.
bool FindFileInfo(const CString& itemId, ImFileInfo& info) {
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    return im && im->GetFileInfo(itemId, false, info);
}

// The transfer fields of a my-files entry; without a record, those of a file that never moved. A new
// entry shows "0" until its progress is asked for.
void FillEntryTransfer(const ImFileInfo* info, bool withPercent, MyFileItem& item) {
    if (!info) {
        item.isOffline = 1;
        item.notLanOrPeer = 1;
        item.percent = u"0";
        item.displayState = TransferDisplayState::kNone;
        return;
    }
    item.isOffline = info->IsOnline ? 0 : 1;
    // Set only when the record is neither online nor remote: an online record clears both flags,
    // an offline remote one has isOffline 1 and this 0.
    item.notLanOrPeer = !info->IsOnline && !info->IsRemote ? 1 : 0;
    item.percent = withPercent ? CommonCall::GetPercentText(*info) : CString(u"0");
    item.displayState = CommonCall::GetTransferDisplayState(*info);
}

}  // namespace

namespace CommonCall {

int GetTransferDisplayState(const ImFileInfo& info) {
    // Tested first, so that a remote record in state 3 is hidden rather than shown as
    // transferring; in state 4 it falls through and is listed as done or failed.
    if (info.IsRemote && info.State != 4) return TransferDisplayState::kHidden;
    if (info.State == 1 || info.State == 2) return TransferDisplayState::kWaiting;
    if (info.State == 3) return TransferDisplayState::kTransferring;
    if (info.State == 4) return info.Result == 0 ? TransferDisplayState::kDone : TransferDisplayState::kFailed;
    return TransferDisplayState::kNone;
}

CString GetPercentText(const ImFileInfo& info) {
    // a record without its size yet (or a bad one) shows 0 rather than dividing by it
    std::uint64_t percent = 0;
    // The product is formed in 128 bits because a size times 100 can overflow 64; 50 of 200 bytes
    // gives 5000 / 200 = 25.
    if (info.TotalSize > 0 && info.TransferSize > 0)
        percent = static_cast<std::uint64_t>(static_cast<unsigned __int128>(info.TransferSize) * 100 /
                                             static_cast<std::uint64_t>(info.TotalSize));
    CString text;
    // The cap keeps the cast within int.
    text.Format(u"%2d", static_cast<int>(percent > 100000 ? 100000 : percent));
    return text;
}

bool ImToHistoryFileItem(const ImMsg& msg, HistoryFileItem& item) {
    item.msgId = msg.Id;
    item.sender = GetSessionName(msg.From);
    item.time = FormatImTime(msg.DateTime, 0);
    // A message without content still makes an entry here, from a default item, whereas
    // ImToFileEntry refuses it.
    const ImItem first = msg.CItems.empty() ? ImItem() : msg.CItems.front();
    ImItem display;
    FileItemToDisplay(first, display);
    display[u"ExpireTime"] = GetOfflineExpireText();
    item.size = StringHelper::CStringToInt64(display.GetField(ImField::kSize));
    // `display` is given away here, so the size is read before, and the lookup below takes the id
    // from `first`. This appends: filling the same entry twice would leave two items in it.
    item.items.push_back(std::move(display));
    ImFileInfo info;
    if (!FindFileInfo(first.GetId(), info)) {
        item.isOffline = 1;
        item.percent = u"0";
        item.displayState = TransferDisplayState::kNone;
        return true;
    }
    item.isOffline = info.IsOnline ? 0 : 1;
    item.percent = GetPercentText(info);
    item.displayState = GetTransferDisplayState(info);
    return item.displayState != TransferDisplayState::kHidden;
}

bool ImToFileEntry(const ImMsg& msg, MyFileItem& item) {
    item.msgId = msg.Id;
    item.sessionId = msg.SessionId;
    item.received = msg.From != GetCurrentUserId() ? 1 : 0;
    item.sessionName = GetSessionName(msg.SessionId);
    item.time = msg.DateTime;
    if (msg.CItems.empty()) return false;
    const ImItem& first = msg.CItems.front();
    item.fileItemId = first.GetId();
    item.name = first.GetField(ImField::kName);
    item.sizeText = first.GetField(ImField::kSize);
    item.size = StringHelper::CStringToInt64(item.sizeText);
    item.kindText = GetFileKindText(first);
    item.fileId = first.GetField(ImField::kFileId);
    ImFileInfo info;
    const bool found = FindFileInfo(item.fileItemId, info);
    FillEntryTransfer(found ? &info : nullptr, false, item);
    return item.displayState != TransferDisplayState::kHidden;
}

// When the record is gone, the entry falls back to kNone and stays listed.
bool FillFileItemProgress(MyFileItem& item) {
    ImFileInfo info;
    const bool found = FindFileInfo(item.fileItemId, info);
    FillEntryTransfer(found ? &info : nullptr, true, item);
    return item.displayState != TransferDisplayState::kHidden;
}

CString GetFileKindText(const ImItem& item) {
    // The type goes first, so that a folder called "v1.2" yields "folder" and not "2". For files
    // "a.tar.gz" yields "gz", and a name ending in a dot yields an empty text.
    if (item.GetType() == ImType::kFolder) return u"folder";
    const CString& name = item.GetField(ImField::kName);
    const int dot = name.ReverseFind(u'.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}

// Results other than 1 and 3 read as canceled, even 0, so the text only makes sense for a transfer
// that failed.
CString GetFileFailReason(const ImFileInfo& info) {
    if (info.Result == 1) return u"FileRemoved";
    if (info.Result == 3) return u"FileNotFound";
    return u"Canceled";
}

CString GetOfflineExpireText() {
    CString text;
    text.Format(u"%d", GetOfflineFileExpireTime());
    return text;
}

CString GetFileIconPath(const ImItem& item) {
    // Asks the type rather than the kind text, because a file named "x.folder" has the kind text
    // "folder" too.
    if (item.GetType() == ImType::kFolder) return GetAppPaths().rootFolder + u"res/image/fileicon/folder.png";
    return UIHelper::GetFileIconOfExtension(GetFileKindText(item));
}

}  // namespace CommonCall
