/*
 * Checks each file a message refers to against the controller's record and the disk, and starts a
 * download where the rules for its kind call for one. Pictures, videos and link pictures differ in
 * what a failed or unrecorded transfer leads to. Without the message controller no request is
 * made. The voice functions read and set the "IsRead" field on the items themselves.
 */
#include "Presenter/Base/MessageFiles.h"

#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IApp.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/UserTexts.h"
#include "base/FileHelper.h"
#include "platform/win32/Files.h"

namespace {

constexpr int kEnded = 4;

// Every request starts a download to the controller's own place and wants no answer.
void Receive(ICtrl_Im* im, const CString& id, bool thumbnail) {
    im->ReceiveFile(id, thumbnail, CString(), ICtrl_Im::FileDoneFn(), nullptr);
}

// Asks when the controller has no record, or when the transfer ended well (Result 0) but the file
// is gone; a running or failed one is left alone.
void ResolveImage(ICtrl_Im* im, const CString& id, bool thumbnail) {
    ImFileInfo info;
    if (!im->GetFileInfo(id, thumbnail, info) ||
        (info.State == kEnded && info.Result == 0 && !CommonCall::IsFileReadable(info.Path)))
        Receive(im, id, thumbnail);
}

// With a record, the result of the ended transfer does not count, only whether the file is
// readable. Without one, a thumbnail found in the user's own folder is enough to skip the request.
void ResolveVideo(ICtrl_Im* im, const CString& id) {
    ImFileInfo info;
    if (im->GetThumbnailInfo(id, info)) {
        if (info.State == kEnded && !CommonCall::IsFileReadable(info.Path)) Receive(im, id, true);
    } else if (CommonCall::GetVideoThumbnailPath(id).IsEmpty()) {
        im->ReceiveThumbnail(id, CString());
    }
}

// A link picture that failed is asked again each time.
void ResolveLinkPicture(ICtrl_Im* im, const CString& id) {
    ImFileInfo info;
    if (!im->GetFileInfo(id, false, info) ||
        (info.State == kEnded && (info.Result != 0 || !CommonCall::IsFileReadable(info.Path))))
        Receive(im, id, false);
}

CString VideoThumbnailIn(CString folder, const CString& videoId) {
    return GetAppPaths().accountsFolder + FileHelper::SafeFileName(folder) + u"/" + UserFolders::kVideoTemp +
           FileHelper::SafeFileName(videoId + u"_thumbnail.png");
}

}  // namespace

namespace CommonCall {

void ResolveImFiles(const ImMsg& msg, bool thumbnail) {
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    if (!im) return;
    for (const ImItem& item : msg.CItems) {
        const CString& type = item.GetType();
        if (type == ImType::kImage) ResolveImage(im, item.GetId(), thumbnail);
        else if (type == ImType::kShortVideo) ResolveVideo(im, item.GetId());
        else if (type == ImType::kFunction && !item.GetField(ImField::kPicUrl).IsEmpty())
            ResolveLinkPicture(im, item.GetId());
    }
    for (const ImNews& news : msg.NewsItems)
        for (const ImItem& entry : news.Items)
            if (!entry.GetField(ImField::kPicUrl).IsEmpty()) ResolveLinkPicture(im, entry.GetId());
}

void ResolveImsFiles(bool thumbnail, std::vector<ImMsg> msgs) {
    for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) ResolveImFiles(*it, thumbnail);
}

// The second try replaces every "_", also those that were in the id: "a_b@c" gives "a_b_c" first,
// then "a#b#c".
CString GetVideoThumbnailPath(const CString& videoId) {
    CString folder = GetCurrentUserId();
    folder.Replace(u'@', u'_');
    CString path = VideoThumbnailIn(folder, videoId);
    if (PathFileExistsW(path)) return path;
    folder.Replace(u'_', u'#');
    path = VideoThumbnailIn(folder, videoId);
    return PathFileExistsW(path) ? path : CString();
}

bool IsVoiceUnread(const ImMsg& msg) {
    for (const ImItem& item : msg.CItems)
        if (item.GetField(ImField::kIsRead) == kImFalse) return true;
    return false;
}

// The caller's message is changed even when there is no controller to save it.
int MarkVoiceRead(ImMsg& msg) {
    for (ImItem& item : msg.CItems) item[ImField::kIsRead] = kImTrue;
    if (ICtrl_Im* im = GetModule<ICtrl_Im>()) im->SaveMsg(msg, true, ICtrl_Im::DoneFn(), 0);
    return 1;
}

}  // namespace CommonCall
