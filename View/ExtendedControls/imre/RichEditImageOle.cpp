/*
 * Draws pictures and short videos as objects of the rich edit and loads what they show. A picture
 * is taken from the skin pool by its id when it is there; otherwise its path is resolved, an http
 * address being downloaded on a worker thread first, and ImageCache loads the file and reports to
 * OnImageLoaded. Results that arrive later find their object through its window handle, as it may
 * be gone by then. The video derives from the image and shares its sizing and m_player, but its
 * own InitOleWindow shows a preview and leaves the image loading out.
 */
#include "View/ExtendedControls/imre/RichEditImageOle.h"

#include <filesystem>

#include "Module/Service/DispatchTask.h"
#include "View/ExtendedControls/SAntialiasSkin.h"
#include "View/ExtendedControls/SImageView.h"
#include "View/ExtendedControls/imre/HttpFileDownload.h"
#include "View/ExtendedControls/imre/RichEditElements.h"
#include "View/ExtendedControls/imre/RichEditOleHelpers.h"
#include "View/UICommon/ImageCache.h"
#include "View/UICommon/UIHelper.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "base/media/ImageHelper.h"
#include "common/Utility/FileUrl.h"
#include "platform/soui/SApplication.h"

namespace SOUI {
namespace {

constexpr char kImageTag[] = "ImageOle";

bool Named(const SStringW& name, const char16_t* attribute) { return name.CompareNoCase(attribute) == 0; }

SAntialiasSkin* PoolAntialias(const SStringW& id) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app || id.IsEmpty()) return nullptr;
    return dynamic_cast<SAntialiasSkin*>(app->GetSkin(id, 100));
}

bool FileExists(const SStringW& path) {
    std::error_code ec;
    return !path.IsEmpty() && std::filesystem::is_regular_file(StringHelper::CStringToUtf8(path), ec);
}

// The object behind a window handle of its tree, null when the object is gone.
template <class T>
T* ObjectOfWindow(SWND handle) {
    auto* window = dynamic_cast<OleWindow*>(SWindow::FromSwnd(handle));
    return window ? dynamic_cast<T*>(window->GetOwner()) : nullptr;
}

// A picture behind an http address, fetched on a worker thread.
struct DownloadContext {
    // The worker fills local and ok, and the UI step reads them afterwards. The object is held as
    // a window handle rather than a pointer, since it may be closed during the download.
    SStringW url, local, skinId;
    SWND window = 0;
    bool ok = false;
};

}  // namespace

// --- the image

RichEditImageOle::RichEditImageOle() {
    m_type = u"RichEditImageOle";
    m_layout = u"LAYOUT:ImageOleLayout";
    m_maxWidth = m_maxHeight = 180 * OleScale() / 100;
}

bool RichEditImageOle::SetAttribute(const SStringW& name, const SStringW& raw) {
    const SStringW value = ResolveString(raw);
    if (Named(name, u"max-size")) {
        int size[2] = {0, 0};
        // Needs two numbers, as in "40,30"; otherwise the attribute is refused and the earlier
        // limits stay.
        if (StringHelper::ScanCommaInts(value, size, 2) != 2) return false;
        m_maxWidth = size[0];
        m_maxHeight = size[1];
    } else if (Named(name, u"path")) {
        m_path = value;
    } else if (Named(name, u"subid")) {
        m_subId = value;
    } else if (Named(name, u"type")) {
        m_imageType = value;
    } else if (Named(name, u"skin")) {
        m_skinId = value;
    } else if (Named(name, u"encoding")) {
        m_encoding = value;
    } else {
        return RichEditOleBase::SetAttribute(name, raw);
    }
    return true;
}

SStringW RichEditImageOle::GetContentXml() {
    // m_path is empty while a download runs and after one that failed, so the object has no markup
    // then.
    if (m_path.IsEmpty()) return SStringW();
    return MakeImageXml(u"imageOle", m_id, m_subId, m_imageType, m_skinId, m_path, m_encoding);
}

// Turns a path into a local file name: http is downloaded to a new temporary file, a file: address
// is converted, and another path is returned unchanged without a check that it exists. The http
// case blocks until the transfer ends, which is why SetImagePath runs it on a worker.
bool RichEditImageOle::ResolveImagePath(const SStringW& path, SStringW& local) {
    if (path.IsEmpty()) return false;
    local = path;
    // Tested before http, which is a prefix of it; https addresses are refused and not fetched.
    if (path.Left(5).CompareNoCase(u"https") == 0) return false;
    if (path.Left(4).CompareNoCase(u"http") == 0) {
        const SStringW folder = FileHelper::GetTempDir();
        const SStringW name = UIHelper::NewGuidName();
        if (folder.IsEmpty() || name.IsEmpty()) return false;
        local = folder + name + u".tmp";
        HttpFileDownload download;
        int status = 0;
        const bool ok = download.Open(path) == 0 && download.GetStatusCode(status) && status == 200 &&
                        download.SaveToFile(local) == 0;
        download.Close();
        return ok;
    }
    if (local.Left(5).CompareNoCase(u"file:") == 0) local = UrlToFilePath(local);
    return true;
}

// For http the result says that a download was queued, not that the picture is there. The task's
// last step calls this method again with the local file, which then takes the lower half.
bool RichEditImageOle::SetImagePath(const SStringW& path, const SStringW& skinId) {
    if (path.Left(4).CompareNoCase(u"http") == 0 && path.Left(5).CompareNoCase(u"https") != 0) {
        // fetched off the UI thread, with the client's HTTP deadline and limits; measured when it is here
        ImageCache* cache = ImageCache::GetInstance();
        auto context = std::make_unique<DownloadContext>();
        context->url = path;
        context->skinId = skinId;
        context->window = m_window.GetSwnd();
        m_path.Empty();
        m_downloading = true;
        const int task = DispatchTask(
            cache ? cache->GetDispatcher() : nullptr, LogicalThread::Temporary, std::move(context),
            [](DownloadContext& c) { c.ok = ResolveImagePath(c.url, c.local); },
            LogicalThread::UI, [](DownloadContext& c) {
                auto* self = ObjectOfWindow<RichEditImageOle>(c.window);
                if (!self) {
                    if (c.ok) std::filesystem::remove(StringHelper::CStringToUtf8(c.local));
                    return;
                }
                self->m_downloading = false;
                if (!c.ok) {
                    KLOG_WARN(kImageTag, u"image download failed:%s", c.url);
                    return;
                }
                self->SetImagePath(c.local, c.skinId);
                if (self->m_host) self->m_host->UpdateRichObj(self);
            });
        // Without a task no callback would come to clear the flag.
        if (!task) m_downloading = false;
        return task != 0;
    }
    SStringW local;
    if (!ResolveImagePath(path, local)) {
        m_path.Empty();
        return false;
    }
    int width = 0, height = 0;
    // An unreadable size counts as 0 by 0; the size is set again when the loaded skin reaches
    // ApplyImageSkin.
    if (!ImageHelper::GetImageSize(local, width, height)) width = height = 0;
    FitToMaxSize(width, height);
    m_path = local;
    m_skinId = skinId;
    KLOG_INFO(kImageTag, u"set image ole path:%s", m_path);
    if (m_skinId.IsEmpty()) {
        // The id is the key under which the cache loads the picture and OnImageLoaded looks it up,
        // so it cannot stay empty.
        m_skinId = Utility::NewGuidString();
        KLOG_WARN(kImageTag, u"image skin id is NULL, re gen id:%s", m_skinId);
    }
    if (ImageCache* cache = ImageCache::GetInstance()) {
        auto image = std::make_unique<ImageAttr>(m_skinId, m_path);
        // The handle travels as the user value, by which OnImageLoaded checks that the object
        // still exists.
        const SWND window = m_window.GetSwnd();
        cache->AddTask1(std::move(image), [this](EventArgs* e) { return OnImageLoaded(e); }, static_cast<int>(window));
    }
    return true;
}

void RichEditImageOle::FitToMaxSize(int width, int height) {
    m_size = width > 0 && height > 0 ? FitPictureSize(width, height, m_maxWidth, m_maxHeight) : SIZE{0, 0};
    UpdateExtent(m_size);
}

bool RichEditImageOle::SetImageSkin(const SStringW& skinId) {
    SAntialiasSkin* skin = PoolAntialias(skinId);
    // The id changes only once the skin is in place, so a failure leaves the former one.
    if (!ApplyImageSkin(skin)) return false;
    m_skinId = skinId;
    return true;
}

bool RichEditImageOle::ApplyImageSkin(SAntialiasSkin* skin) {
    if (!m_player || !skin) return false;
    // drawn within the object's largest size (an emoji at its text's size), whatever the picture's own
    const SIZE own = skin->GetSkinSize();
    m_size = own.cx > 0 && own.cy > 0 && m_maxWidth > 0 && m_maxHeight > 0 ? FitPictureSize(own.cx, own.cy, m_maxWidth, m_maxHeight)
                                                                           : own;
    UpdateExtent(m_size);
    m_player->SetSkin(skin);
    m_player->Invalidate();
    UpdateImageSize();
    return true;
}

void RichEditImageOle::UpdateImageSize() {
    SAntialiasSkin* skin = m_player ? m_player->GetImageSkin() : nullptr;
    m_window.SetBatchedRedraw(skin && skin->GetFrameCount() > 1);
    m_window.SetContainerRect(RECT());
    m_window.Place(MakeRect(0, 0, m_size.cx, m_size.cy));
    if (m_site) m_site->OnObjectViewChange(this);
}

bool RichEditImageOle::InitOleWindow(IRichEditObjHost* host) {
    RichEditOleBase::InitOleWindow(host);
    if (!m_player) m_player = m_window.FindChildByName2<SImageView>(u"player");
    // A skin already in the pool is used without reading m_path; the file is loaded only when the
    // pool gives none for this id.
    if (SAntialiasSkin* shared = PoolAntialias(m_skinId)) {
        SAntialiasSkin* skin = shared;
        SAntialiasSkin* clone = nullptr;
        if (shared->GetFrameCount() > 1) {
            // its own frame counter: a clone under an id of its own
            clone = shared->Clone();
            const SStringW id = Utility::NewGuidString();
            ImageCache* cache = ImageCache::GetInstance();
            // The object switches to the clone's id only after the pool has accepted it; if it has
            // not, the shared skin is drawn.
            if (cache && cache->AddImage(id, clone, true)) {
                m_skinId = id;
                skin = clone;
            } else {
                KLOG_ERROR("SessionView", u"can not set image:%s", id);
            }
        }
        ApplyImageSkin(skin);
        if (clone) clone->Release();  // the pool and the player hold it now
    } else if (!m_path.IsEmpty()) {
        SetImagePath(m_path, m_skinId);
    }
    return true;
}

bool RichEditImageOle::OnImageLoaded(EventArgs* evt) {
    auto* e = static_cast<EventImgCacheNotify*>(evt);
    auto* self = ObjectOfWindow<RichEditImageOle>(static_cast<SWND>(e->userValue));
    // A mismatch means the handle no longer leads to this object, so members must not be touched
    // before this test.
    if (self != this) {
        KLOG_WARN(kImageTag, u"NOT FOUND ole:%08x", static_cast<unsigned>(e->userValue));
        return true;
    }
    // Read before the new size moves the end of the text, or a view that followed the chat would
    // no longer count as at the bottom.
    const bool atBottom = m_host && m_host->IsScrollAtBottom();
    SetImageSkin(m_skinId);
    if (m_host) {
        // An image may sit inside other objects; the host is asked to update the outermost one.
        RichEditObj* outer = this;
        while (outer->GetParent()) outer = outer->GetParent();
        m_host->UpdateRichObj(outer);
        if (atBottom) m_host->ScrollToBottom();
    }
    return true;
}

LRESULT RichEditImageOle::ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    LRESULT result = RichEditOleBase::ProcessMessage(msg, wParam, lParam, handled);
    if (msg == WM_LBUTTONDBLCLK && m_host) {
        m_host->NotifyObjEvent(this, kReObjImageDblClick, 0, 0);
        handled = true;
    }
    return result;
}

void RichEditImageOle::Close() {
    if (m_player) m_player->StopAnimation();
    // The animation is restarted by the next Draw and not at once, so it stays stopped while the
    // object is not painted.
    m_restartAnimation = true;
}

void RichEditImageOle::Draw(SRenderTarget* rt, const RECT& rc) {
    RichEditOleBase::Draw(rt, rc);
    if (m_restartAnimation) {
        m_restartAnimation = false;
        if (m_player) m_player->StartAnimation();
    }
}

// --- the short video

RichEditVideoOle::RichEditVideoOle() {
    m_type = u"RichEditVideoOle";
    m_layout = u"LAYOUT:VideoOleLayout";
    const int scale = OleScale();
    // A portrait frame until the preview's size is known; at 150 percent it is 202 by 337 in a box
    // of 337 a side.
    m_size = SIZE{135 * scale / 100, 225 * scale / 100};
    m_maxWidth = m_maxHeight = 225 * scale / 100;
    m_selectable = false;
    UpdateExtent(m_size);
}

RichEditVideoOle::~RichEditVideoOle() {
    if (m_loadingSkin) m_loadingSkin->Release();
    if (m_previewSkin) m_previewSkin->Release();
}

// Here path means the video, so it goes to m_videoPath and not to the image's m_path. Names not
// listed go to the image class and from there to the base.
bool RichEditVideoOle::SetAttribute(const SStringW& name, const SStringW& raw) {
    const SStringW value = ResolveString(raw);
    if (Named(name, u"previewpath")) m_previewPath = value;
    else if (Named(name, u"path")) m_videoPath = value;
    else if (Named(name, u"length")) m_length = OleInt(value);
    else if (Named(name, u"imageWidth")) m_imageWidth = OleInt(value);
    else if (Named(name, u"imageHeight")) m_imageHeight = OleInt(value);
    else if (Named(name, u"click-blocked")) SetClickBlocked(value == u"1");  // while the video downloads
    else return RichEditImageOle::SetAttribute(name, raw);
    return true;
}

SStringW RichEditVideoOle::FormatLength(int seconds) {
    SStringW text;
    // Minutes are not split into hours: 75 gives 01:15 and 3661 gives 61:01.
    text.Format(u"%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

bool RichEditVideoOle::InitOleWindow(IRichEditObjHost* host) {
    // Calls the image class's base directly, so the pool lookup and loading of
    // RichEditImageOle::InitOleWindow do not run.
    RichEditOleBase::InitOleWindow(host);
    SWindow* parent = m_window.FindChildByName(u"WndParent");
    m_alignLeft = m_window.FindChildByName(u"WndAlignLeft");
    if (FileExists(m_previewPath)) {
        int width = 0, height = 0;
        if (ImageHelper::GetImageSize(m_previewPath, width, height)) {
            FitToMaxSize(width, height);
            UpdateImageSize();
        }
        auto* skin = new SAntialiasSkin;
        skin->SetMaxSize(m_maxWidth, m_maxHeight);
        skin->LoadFromFile(m_previewPath);
        if (m_previewSkin) m_previewSkin->Release();
        m_previewSkin = skin;
        if (auto* background = m_window.FindChildByName2<SImageView>(u"ImgBackground")) background->SetSkin(skin);
    }
    // The inherited m_player is the start icon here, so the image class's Close and Draw act on
    // it.
    m_player = m_window.FindChildByName2<SImageView>(u"imgStart");
    if (parent) {
        if (SWindow* label = m_alignLeft ? m_alignLeft->FindChildByName(u"LbVideoLength") : nullptr)
            label->SetWindowText(FormatLength(m_length));
        RelayoutWindow(parent);
    }
    return true;
}

LRESULT RichEditVideoOle::ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    if (msg == WM_LBUTTONDOWN && !m_clickBlocked && m_host) m_host->NotifyObjEvent(this, kReObjShortVideo, 0, 0);
    return RichEditOleBase::ProcessMessage(msg, wParam, lParam, handled);
}

void RichEditVideoOle::ShowProgressText(const SStringW& text) {
    if (SWindow* label = m_window.FindChildByName(u"progressText")) {
        label->SetWindowText(text);
        label->SetVisible(true);
    }
}

void RichEditVideoOle::ShowStartIcon() {
    if (m_player) m_player->SetSkin(PoolAntialias(u"skin.re.video.start"));
    if (SWindow* label = m_window.FindChildByName(u"progressText")) label->SetVisible(false);
}

void RichEditVideoOle::ShowLoading() {
    if (!m_player) return;
    if (!m_loadingSkin) {
        // the frames read once a video first downloads, not for every video of every page shown
        m_loadingSkin = new SAntialiasSkin;
        m_loadingSkin->SetFit(false);
        const std::string folder = StringHelper::CStringToUtf8(GetAppPaths().rootFolder + u"res/image/loading/");
        std::error_code ec;
        std::vector<std::string> frames;
        // A folder that cannot be opened sets ec and the loop runs zero times, leaving a skin
        // without frames.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".png") frames.push_back(entry.path().string());
        // Directory order is unspecified, so the names decide the order of the frames. They
        // compare as text: 10.png would come before 2.png, so numbers need leading zeros.
        std::sort(frames.begin(), frames.end());
        for (const std::string& frame : frames) m_loadingSkin->AddFrame(StringHelper::Utf8ToCString(frame.c_str()), 30);
    }
    m_player->SetSkin(m_loadingSkin);
    m_player->Invalidate();
}

void RichEditVideoOle::ShowProgress(int progress, const SStringW& previewPath) {
    // Values outside 1 to 99, such as 0 and 100, count as no transfer running: the preview and the
    // start icon return. An empty path falls back to the preview already known.
    if (progress >= 1 && progress <= 99) {
        ShowLoading();
        SStringW text;
        text.Format(u"%d%%", progress);
        ShowProgressText(text);
    } else {
        SetPreviewImage(previewPath.IsEmpty() ? m_previewPath : previewPath);
        ShowStartIcon();
    }
}

void RichEditVideoOle::SetPreviewImage(const SStringW& path) {
    auto* background = m_window.FindChildByName2<SImageView>(u"ImgBackground");
    // The path alone is not enough, since an attribute may have set it before a skin was loaded
    // for it.
    if (path == m_previewPath && m_previewSkin) {
        if (background) background->SetSkin(m_previewSkin);
        return;
    }
    if (!background || !FileExists(path)) return;
    auto* skin = new SAntialiasSkin;
    skin->SetMaxSize(m_maxWidth, m_maxHeight);
    skin->LoadFromFile(path);
    background->SetSkin(skin);
    if (m_previewSkin) m_previewSkin->Release();
    m_previewSkin = skin;
    m_previewPath = path;
    int width = 0, height = 0;
    if (ImageHelper::GetImageSize(path, width, height)) {
        FitToMaxSize(width, height);
        UpdateImageSize();
        UpdateHostLayout();
    }
}

// Called after the size has changed. The scroll position is read before UpdateRichObj, so that a
// view at the bottom is brought back there afterwards.
void RichEditVideoOle::UpdateHostLayout() {
    if (!m_host) return;
    const bool atBottom = m_host->IsScrollAtBottom();
    RichEditObj* outer = this;
    while (outer->GetParent()) outer = outer->GetParent();
    m_host->UpdateRichObj(outer);
    if (atBottom) m_host->ScrollToBottom();
}

}  // namespace SOUI
