// The message controller's doors to the file parts of messages: the transfer state of an item's file as
// the windows read it, the transfers started, resumed, cancelled and reset, the road switches asked of
// peers, and the image and emoticon settings.
#include "Module/Service/Ctrl_/Ctrl_Im.h"

#include "Module/File/FileInfo.h"
#include "Module/File/IFileProto.h"
#include "Module/Im/Component/ImFileHandler.h"

namespace {

// Download steps 0..6, upload steps 7..15.
int StateOf(int step) {
    // Steps 2, 3 and 9 to 13 share the default, as does a number outside 0 to 15, so state 2 also
    // covers values this table doesn't know. Step 5 of a download and step 14 of an upload both
    // give 3.
    switch (step) {
        case 0:
        case 7: return 0;
        case 1:
        case 8: return 1;
        case 4:
        case 5:
        case 14: return 3;
        case 6:
        case 15: return 4;
        default: return 2;
    }
}

}  // namespace

// With `full` false, FileId and Name keep whatever the caller had in `info`; they are not cleared.
void CCtrl_Im::FillFileInfo(const FileInfo& file, bool full, ImFileInfo& info) {
    info.Id = file.Id;
    info.IsOnline = file.Online;
    info.IsRemote = file.Extra;
    // This range has to match the upload half of StateOf. Steps 0 and 7 both become state 0, and
    // this flag is what tells them apart.
    info.IsUpload = file.Process.Step >= 7 && file.Process.Step <= 15;
    info.State = StateOf(file.Process.Step);
    // The order matters: a finished transfer gives 0 even if an error value is still set. The
    // final 2 takes everything else, including a transfer still under way without an error, so it
    // is to be read together with State.
    if (file.Process.Finished) info.Result = 0;
    else if (file.Process.Error == ImFileHandler::kReasonReset) info.Result = 1;
    else if (full && file.Process.Error == IFileCtrl::kErrorNotFound) info.Result = 3;
    else info.Result = 2;
    info.Path = file.Path;
    info.TransferSize = static_cast<std::int64_t>(file.Process.Transferred);
    info.TotalSize = static_cast<std::int64_t>(file.Process.Total);
    info.Speed = file.Process.Speed;
    if (!full) return;
    info.FileId = file.Process.ServerFileId;
    info.Name = file.Name;
}

// On false, `info` is left untouched.
bool CCtrl_Im::GetFileInfo(const CString& itemId, bool thumbnail, ImFileInfo& info) {
    const FileInfo* file = m_files ? m_files->FindFile(itemId, thumbnail) : nullptr;
    if (!file) return false;
    FillFileInfo(*file, true, info);
    return true;
}

// Not the same as GetFileInfo with `thumbnail` true: here a not-found error is reported as 2
// instead of 3, and FileId and Name are not filled.
bool CCtrl_Im::GetThumbnailInfo(const CString& itemId, ImFileInfo& info) {
    const FileInfo* file = m_files ? m_files->FindFile(itemId, true) : nullptr;
    if (!file) return false;
    FillFileInfo(*file, false, info);
    return true;
}

namespace {

// The file parts' operation on the item's file or thumbnail; without them a failure at once.
void Forward(ImFileHandler* files, void (ImFileHandler::*op)(const ItemFileRequest&, ImFileHandler::ReplyFn, AsyContext*),
             const ItemFileRequest& request, ICtrl_Im::FileDoneFn done, AsyContext* context) {
    // The member pointer below is called through `files`, so the null case has to end here.
    if (!files) {
        int unknown = -1;
        return CompleteRequest(done, context, &unknown);
    }
    (files->*op)(request, done, context);
}

}  // namespace

void CCtrl_Im::ReceiveFile(const CString& itemId, bool thumbnail, const CString& path, FileDoneFn done,
                           AsyContext* context) {
    Forward(m_files.get(), &ImFileHandler::ReceiveFile, ItemFileRequest{itemId, thumbnail, path, false}, done, context);
}

// The last request field is true here and false in the other requests. With an empty callback, no
// one is told how the fetch ends.
void CCtrl_Im::ReceiveThumbnail(const CString& itemId, const CString& path) {
    Forward(m_files.get(), &ImFileHandler::ReceiveFile, ItemFileRequest{itemId, true, path, true}, FileDoneFn(), nullptr);
}

void CCtrl_Im::ResumeFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) {
    // An own file that never reached the file service: its message is being sent again (a received one
    // is only fetched again, never sent).
    const ImMsg* kept = m_files ? m_files->FindMsg(itemId, thumbnail) : nullptr;
    // The emptiness test must come before front().
    if (kept && !kept->CItems.empty() && kept->CItems.front().GetUrl().IsEmpty() &&
        kept->GetDirection(OwnJid()) == ImMsg::kSent) {
        // A copy, so that the id and session stay valid whatever SetSendState does to the message
        // behind `kept`.
        const ImMsg msg = *kept;
        SetSendState(msg.Id, msg.SessionId, 2);
        // Overwrites a count already held for this message, or creates the entry.
        m_sendCounts[msg.Id] = -1;
    }
    // Runs whether or not the message was marked above, and after the marking, so the new send
    // state is in place before the transfer resumes.
    Forward(m_files.get(), &ImFileHandler::ResumeFile, ItemFileRequest{itemId, thumbnail, CString(), false}, done, context);
}

void CCtrl_Im::CancelFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) {
    Forward(m_files.get(), &ImFileHandler::CancelFile, ItemFileRequest{itemId, thumbnail, CString(), false}, done, context);
}

void CCtrl_Im::ResetFile(const CString& itemId, bool thumbnail, FileDoneFn done, AsyContext* context) {
    Forward(m_files.get(), &ImFileHandler::ResetFile, ItemFileRequest{itemId, thumbnail, CString(), false}, done, context);
}

void CCtrl_Im::ToOnlineFile(const CString& itemId, const CString& path, FileDoneFn done, AsyContext* context) {
    // Forward doesn't fit here: the operation takes the id and path directly, and the failure is
    // answered with a default FilePlainResult instead of an int.
    if (!m_files) {
        FilePlainResult unknown;
        return CompleteRequest(done, context, &unknown);
    }
    m_files->ToOnline(itemId, path, done, context);
}

void CCtrl_Im::ToOfflineFile(const CString& itemId, FileDoneFn done, AsyContext* context) {
    if (!m_files) {
        FilePlainResult unknown;
        return CompleteRequest(done, context, &unknown);
    }
    m_files->ToOffline(itemId, done, context);
}

bool CCtrl_Im::GetImageConfig(ImageConfig& config) {
    // Without the file parts the caller gets the default settings and still true, so the result
    // doesn't tell the two cases apart.
    const ImageSettings settings = m_files ? m_files->Settings() : ImageSettings();
    config.ThumbnailSize = settings.thumbnailSize;
    config.AsFileLimit = settings.asFileLimit;
    return true;
}
