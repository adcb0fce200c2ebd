/*
 * Runs the image viewer for five kinds of request: a file, a message's picture, a conversation's
 * pictures, an avatar and web pictures. Each request becomes a list of entries for ShowImages,
 * which shows the chosen one with whatever file is at hand and then asks for the full picture.
 * Answers come back through the completions or the message controller's change signal, and
 * UpdateImage puts the better file into the list. The completions compare the token of their
 * request with the current one, so late answers are dropped. Once a request has been shown, the
 * list is never empty and m_current stays inside it.
 */
#include "Presenter/Image/ImagePresenter.h"

#include <algorithm>
#include <cstdint>

#include "Module/Avatar/IAvatarCtrl.h"
#include "Module/Component/ImFileInfo.h"
#include "Module/File/IFileCtrl.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/Watermark.h"
#include "Presenter/Image/IImageView.h"
#include "UI/UIApplication.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/UrlHelper.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "platform/win32/Files.h"

namespace {

ImagePresenter* g_imagePresenter = nullptr;
// While set, it takes the place of the real instance in GetInstance and Existing; DestroyInstance
// leaves it alone, so the test keeps ownership.
ImagePresenter* g_testPresenter = nullptr;

constexpr std::int64_t kDefaultImageLimit = 10485760;
constexpr std::int64_t kMaxViewerPixels = 64000000;
constexpr char16_t kZoomedKey[] = u"User_Profile.ImageViewZoomed";
constexpr int kFileReceiveUrl = 8;  // FileReceiveRequest type of a plain URL download

std::int64_t ImageLimit() {
    ImageConfig config;
    ICtrl_Im* im = GetModule<ICtrl_Im>();
    // A missing module, a failed read and a limit of zero or less all fall back to the default of
    // 10 MB (10 * 1024 * 1024 bytes).
    if (!im || !im->GetImageConfig(config) || config.AsFileLimit <= 0) return kDefaultImageLimit;
    return config.AsFileLimit;
}

// An extension taken from a URL is kept only when it is a plain word: no dots, separators or other
// characters that could leave the cache folder or make a strange name.
bool IsPlainExtension(const CString& ext) {
    if (ext.IsEmpty() || ext.GetLength() > 10) return false;
    for (int i = 0; i < ext.GetLength(); ++i) {
        const char16_t c = ext[i];
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
    }
    return true;
}

}  // namespace

ImagePresenter* ImagePresenter::GetInstance() {
    if (g_testPresenter) return g_testPresenter;
    if (!g_imagePresenter) {
        // The pointer is set before Start runs, so a call to GetInstance from within Start finds
        // this presenter instead of making a second one.
        g_imagePresenter = new ImagePresenter;
        g_imagePresenter->Start();
    }
    return g_imagePresenter;
}

ImagePresenter* ImagePresenter::Existing() { return g_testPresenter ? g_testPresenter : g_imagePresenter; }

void ImagePresenter::DestroyInstance() {
    // The global is cleared before the delete, so Existing no longer hands out a presenter whose
    // destructor is running. Without an instance this does nothing.
    ImagePresenter* presenter = std::exchange(g_imagePresenter, nullptr);
    delete presenter;
}

void ImagePresenter::SetInstanceForTesting(ImagePresenter* presenter) { g_testPresenter = presenter; }

bool ImagePresenter::IsImageTooLarge(const CString& path) {
    // a file that cannot be opened is no picture too large
    if (path.IsEmpty() || FileHelper::IsDirectory(path) || !PathFileExistsW(path)) return false;
    const std::int64_t size = FileHelper::GetFileSize(path);
    int width = 0, height = 0;
    // A file that exists but whose dimensions can't be read counts as too large, which keeps it
    // out of the viewer.
    if (!ImageHelper::GetImageSize(path, width, height)) return true;
    if (size > ImageLimit()) return true;
    // Widened before multiplying, since 50000 x 50000 is 2,500,000,000 and overflows an int. A
    // picture of 8000 x 8000 is exactly at the limit and still passes.
    return std::int64_t{width} * height > kMaxViewerPixels;
}

CString ImagePresenter::GetWebImagePath(const CString& url) {
    // The path depends on nothing but the URL and the current user's folder. OpenWebImages looks
    // for the file here and FetchOriginal downloads to the same place, so a picture fetched once
    // is found the next time.
    CString name = UrlHelper::CacheFileName(url);
    const int at = url.Find(u"&ext=");
    if (at >= 0) {
        // Steps over the five characters of "&ext=": for "&ext=png&w=2" the word up to the next
        // separator is png, and ".png" is appended to the cache name.
        const int start = at + 5;
        const int end = url.Find(u'&', start);
        if (end > start) {
            const CString ext = url.Mid(start, end - start);
            if (IsPlainExtension(ext)) name += u"." + ext;
        }
    }
    return CurrentUserOrEmpty().imageTempFolder + name;
}

// ---- life

void ImagePresenter::Start() {
    m_started = true;
    m_view = NewView<IImageView>();
    if (m_view) {
        // Both signals are connected before CreateView below, because ReadySignal fires once the
        // window exists and a later connection could miss it.
        m_view->ReadySignal.Connect(this, &ImagePresenter::OnViewCreated);
        m_view->Event.Connect(this, &ImagePresenter::OnViewEvent);
    }
    m_avatarCtrl = GetModule<IAvatarCtrl>();
    m_imCtrl = GetModule<ICtrl_Im>();
    if (m_imCtrl) m_imCtrl->ImChanged.Connect(this, &ImagePresenter::OnMsgChanged);
    m_fileCtrl = GetModule<IFileCtrl>();
    IniSettings* config = GetUserConfig();
    const int zoomed = config ? config->GetInt(kZoomedKey, 0) : 0;
    if (m_view) {
        // The window has to exist before it can be maximised; the stored flag is the one
        // OnViewEvent wrote when the viewer was last closed.
        m_view->CreateView(0, 100);
        if (zoomed != 0) m_view->Maximize();
    }
    LivePresenterSet::Add(this);
}

ImagePresenter::~ImagePresenter() {
    // A presenter that was never started has connected and registered nothing, so there is nothing
    // to undo.
    if (!m_started) return;
    if (m_imCtrl) m_imCtrl->ImChanged.Disconnect(this, &ImagePresenter::OnMsgChanged);
    if (m_view) {
        // Disconnected before CloseView, so that the closing window can't raise its closed event
        // into a presenter being destroyed.
        m_view->ReadySignal.Disconnect(this, &ImagePresenter::OnViewCreated);
        m_view->Event.Disconnect(this, &ImagePresenter::OnViewEvent);
        CommonCall::UnregisterViewWatermark(m_view);
        // the window deletes itself once it is gone
        m_view->CloseView();
        m_view = nullptr;
    }
    LivePresenterSet::Remove(this);
}

void ImagePresenter::OnViewCreated() {
    // registration hands the view the current text
    CommonCall::RegisterViewWatermark(m_view);
}

// ---- the five requests

ViewerImage ImagePresenter::MessageImage(const CString& imageId) const {
    // Tries the full picture first, then the thumbnail. When neither file is readable the path
    // stays empty and IsOriginal false, which makes FetchOriginal ask for the picture.
    ViewerImage entry{imageId, CString(), false};
    ImFileInfo info;
    if (m_imCtrl && m_imCtrl->GetFileInfo(imageId, false, info) && CommonCall::IsFileReadable(info.Path)) {
        entry.Path = info.Path;
        entry.IsOriginal = true;
    } else if (m_imCtrl && m_imCtrl->GetFileInfo(imageId, true, info) && CommonCall::IsFileReadable(info.Path)) {
        entry.Path = info.Path;
    }
    return entry;
}

void ImagePresenter::OpenImageFile(const CString& path) {
    ShowImages({LocalImage, {ViewerImage{CString(), path, true}}, 0, CString()});
}

void ImagePresenter::OpenMessageImage(const CString& path, const CString& imageId) {
    // The given path is taken as a full picture and is used when the id is empty or yields no
    // readable file. A file found by id wins even if it is a thumbnail, since the full picture is
    // then requested.
    ViewerImage entry{imageId, path, true};
    if (!imageId.IsEmpty()) {
        const ViewerImage found = MessageImage(imageId);
        if (!found.Path.IsEmpty()) entry = found;
    }
    ShowImages({LocalImage, {entry}, 0, CString()});
}

void ImagePresenter::OpenSessionImage(const CString& sessionId, const CString& imageId) {
    // Starts with a list of one, so the picture is visible at once; the conversation's other
    // pictures join it in DoneGetFullImageIms.
    ShowImages({SessionImages, {MessageImage(imageId)}, 0, sessionId});
}

void ImagePresenter::OpenAvatar(const CString& userId) {
    CString small;
    CommonCall::GetSessionAvatarPath(userId, small);
    // The small avatar is marked as not original, so that ShowImages goes on to fetch the big one.
    ShowImages({Avatar, {ViewerImage{userId, small, false}}, 0, CString()});
}

void ImagePresenter::OpenWebImages(const std::vector<CString>& urls, int index) {
    ImageViewRequest request{WebImages, {}, index, CString()};
    // Each URL gives one entry, downloaded or not, so the caller's index still points at the
    // picture it meant. The URL serves as the entry's id, by which DoneDownloadUrl finds it again.
    for (const CString& url : urls) {
        const CString path = GetWebImagePath(url);
        if (PathFileExistsW(path)) request.Images.push_back({url, path, true});
        else request.Images.push_back({url, CString(), false});
    }
    ShowImages(std::move(request));
}

void ImagePresenter::ShowImages(ImageViewRequest request) {
    // An empty request leaves the current pictures and token untouched.
    if (request.Images.empty()) return;
    // From here on, completions of earlier requests no longer match and are ignored, so an old
    // avatar or download can't land in the new list.
    m_requestToken = Utility::NewGuidString();
    m_mode = request.Mode;
    m_images = std::move(request.Images);
    // an index from a page may point anywhere
    m_current = std::clamp(request.Index, 0, static_cast<int>(m_images.size()) - 1);
    // Shown before anything is fetched, so the window doesn't wait for the network.
    ShowImage(true);
    FetchOriginal(m_images[m_current]);
    if (m_mode == SessionImages) GetFullImageIms(request.SessionId);
}

void ImagePresenter::ShowImage(bool first) {
    const ViewerImage& entry = m_images[m_current];
    if (m_view) {
        if (first) m_view->InitCurImage(entry.Path, entry.IsOriginal);
        else m_view->UpdateCurImage(entry.Path, entry.IsOriginal);
    }
    UpdateButtons();
}

void ImagePresenter::UpdateButtons() {
    if (!m_view) return;
    // With three pictures, the first enables just the down button, the middle one both and the
    // last just the up button; a single picture disables both.
    m_view->SetUpButtonState(m_current > 0);
    m_view->SetDownButtonState(m_current < static_cast<int>(m_images.size()) - 1);
}

// ---- the conversation's pictures

void ImagePresenter::GetFullImageIms(const CString& sessionId) {
    if (!m_imCtrl) return;
    auto* context = LivePresenterSet::Stamp(new GetFullImageImsContext, this);
    // The context carries the token of this moment, for comparison when the messages arrive.
    context->Token = m_requestToken;
    m_imCtrl->GetAllTypeMsg(sessionId, ImType::kImage, PresenterCompletion(this, &ImagePresenter::DoneGetFullImageIms),
                            context);
}

void ImagePresenter::DoneGetFullImageIms(AsyContext* context, std::vector<ImMsg>& msgs) {
    if (static_cast<GetFullImageImsContext*>(context)->Token != m_requestToken) return;
    if (msgs.empty()) {
        KLOG_ERROR("imageViewer", u"ims is null when get full image ims");
        return;
    }
    // Copied before the list is cleared: its id finds the new position, and the copy itself is put
    // back if no picture turns up.
    const ViewerImage shown = m_images[m_current];
    m_images.clear();
    for (const ImMsg& msg : msgs) {
        for (const ImItem& item : msg.CItems) {
            if (item.GetType() != ImType::kImage) continue;
            m_images.push_back(MessageImage(item.GetId()));
            // The position moves from the one-entry list to the full one: if the shown picture is
            // third of five, m_current goes from 0 to 2. Should an id occur twice, the later
            // position wins.
            if (item.GetId() == shown.Id) m_current = static_cast<int>(m_images.size()) - 1;
        }
    }
    if (m_images.empty()) {
        // none of the messages held a picture after all: keep the one shown
        m_images.push_back(shown);
        m_current = 0;
    }
    // the shown picture may be missing from the new list: stay inside it
    m_current = std::clamp(m_current, 0, static_cast<int>(m_images.size()) - 1);
    // Passes false because the window already shows this picture; the call also brings the paging
    // buttons in line with the longer list.
    ShowImage(false);
}

// ---- full pictures

void ImagePresenter::FetchOriginal(const ViewerImage& entry) {
    // Full pictures end here, so paging back and forth doesn't request them again.
    if (entry.IsOriginal) return;
    if (m_mode == Avatar) {
        if (!m_avatarCtrl) return;
        auto* context = LivePresenterSet::Stamp(new GetBigAvatarContext, this);
        context->Token = m_requestToken;
        context->UserId = entry.Id;
        m_avatarCtrl->GetOriginalAvatar(entry.Id, PresenterCompletion(this, &ImagePresenter::DoneGetBigAvatar), context);
    } else if (m_mode == WebImages) {
        if (!m_fileCtrl) return;
        FileReceiveRequest request;
        request.Id = Utility::NewGuidString();
        request.Type = kFileReceiveUrl;
        request.Url = entry.Id;
        request.Path = GetWebImagePath(entry.Id);
        auto* context = LivePresenterSet::Stamp(new DownloadUrlContext, this);
        context->Token = m_requestToken;
        context->Url = entry.Id;
        m_fileCtrl->Receive(&request, PresenterCompletion(this, &ImagePresenter::DoneDownloadUrl), context);
    } else {
        if (!m_imCtrl || entry.Id.IsEmpty()) return;
        ImFileInfo info;
        // No second request is made in these states: OnMsgChanged reads 3 as a transfer in
        // progress and 4 as its outcome, so a running transfer reports through there anyway.
        if (m_imCtrl->GetFileInfo(entry.Id, false, info) && info.State >= 1 && info.State <= 3) return;
        // No completion is passed; progress and outcome arrive through ImChanged and are handled
        // in OnMsgChanged.
        m_imCtrl->ReceiveFile(entry.Id, false, CString(), ICtrl_Im::FileDoneFn(), nullptr);
    }
}

void ImagePresenter::DoneGetBigAvatar(AsyContext* context, const CodeAndPath* result) {
    auto* c = static_cast<GetBigAvatarContext*>(context);
    if (c->Token != m_requestToken) return;
    CString path;
    if (result && result->code == 0) path = result->path;
    else CommonCall::GetSessionAvatarPath(c->UserId, path);
    UpdateImage({c->UserId, path, true});
}

void ImagePresenter::DoneDownloadUrl(AsyContext* context, FileResult* result) {
    auto* c = static_cast<DownloadUrlContext*>(context);
    if (c->Token != m_requestToken) return;
    if (FileSucceeded(result)) {
        UpdateImage({c->Url, result->file->Path, true});
        return;
    }
    // A result without a file can't tell why it failed, so it gets the general failure text.
    const bool missing = result && result->file && result->file->Process.Error == IFileCtrl::kErrorNotFound;
    ShowTip(missing ? u"imageNotFound" : u"downloadFileFailure");
}

void ImagePresenter::OnMsgChanged(const ImMsg& msg) {
    if (msg.CItems.empty()) return;
    const ImItem& item = msg.CItems.front();
    // The signal isn't tied to a request and carries no token, so the picture's id decides whether
    // the change concerns the list on display.
    if (item.GetType() != ImType::kImage || !ContainsImage(item.GetId())) return;
    ImFileInfo info;
    if (!m_imCtrl || !m_imCtrl->GetFileInfo(item.GetId(), false, info)) return;
    // State 4 ends the transfer: a readable file replaces the thumbnail, and otherwise a tip is
    // shown. State 3 reports progress for the current picture alone. The percentage multiplies
    // before it divides, since in whole numbers 300 of 1200 gives 25 that way but 0 the other way
    // round.
    if (info.State == 4) {
        if (CommonCall::IsFileReadable(info.Path)) UpdateImage({item.GetId(), info.Path, true});
        else ShowTip(info.Result == 3 ? u"imageNotFound" : u"downloadFileFailure");
    } else if (info.State == 3 && m_images[m_current].Id == item.GetId()) {
        // an unknown total shows no percentage
        if (info.TotalSize > 0 && m_view) m_view->UpdateImageProgress(static_cast<int>(info.TransferSize * 100 / info.TotalSize));
    }
}

void ImagePresenter::UpdateImage(const ViewerImage& entry) {
    for (std::size_t i = 0; i < m_images.size(); ++i) {
        ViewerImage& listed = m_images[i];
        if (listed.Id != entry.Id) continue;
        // Nothing changed, so the window isn't made to load the same file again.
        if (listed.Path == entry.Path && listed.IsOriginal == entry.IsOriginal) return;
        listed.Path = entry.Path;
        listed.IsOriginal = entry.IsOriginal;
        // An entry that isn't on display is still updated in the list, so paging to it later shows
        // the full picture without another fetch.
        if (static_cast<int>(i) == m_current && m_view) m_view->UpdateCurImage(listed.Path, listed.IsOriginal);
        return;
    }
}

bool ImagePresenter::ContainsImage(const CString& id) const {
    return std::any_of(m_images.begin(), m_images.end(), [&](const ViewerImage& e) { return e.Id == id; });
}

void ImagePresenter::ShowTip(const char16_t* key) {
    if (m_view) m_view->ShowImageTips(UIApplication::TranslateOrKey(key, u"ModuleCtx"));
}

// ---- the window's events

void ImagePresenter::OnViewEvent(int code, int argument) {
    const int count = static_cast<int>(m_images.size());
    if (code == IImageView::kClosed) {
        // Stored for the next Start, which maximises the window when this is not 0.
        if (IniSettings* config = GetUserConfig()) config->SetInt(kZoomedKey, argument);
        // the window raised this from its own handler: destroy after it returned
        if (this == g_imagePresenter) DestroyInstance();
        return;
    }
    // At either end of the list, or with an unknown code, the method returns without redrawing or
    // fetching: with three pictures, next does nothing at position 2.
    if (code == IImageView::kPrevious && m_current >= 1) --m_current;
    else if (code == IImageView::kNext && m_current < count - 1) ++m_current;
    else return;
    ShowImage(false);
    // The neighbour may have just a thumbnail or no file yet, so full pictures are fetched one by
    // one as the user reaches them.
    FetchOriginal(m_images[m_current]);
}
