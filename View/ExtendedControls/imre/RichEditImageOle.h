#pragma once
// The picture objects of the IM rich edit: an image of a message, an emoticon or a pasted picture
// ("img"), and the preview of a short video with its length, play icon and download animation
// ("shortvideo"). A picture is fitted into the object's maximum size, decoded by the image cache in the
// background and shown once registered; an animated picture gets a clone of its own, so that two
// messages with the same GIF animate apart. A picture behind an http address is downloaded on a worker
// thread through the client's HTTP layer before it is measured. UI thread only.
#include "View/ExtendedControls/imre/RichEditOle.h"

namespace SOUI {

class SAntialiasSkin;
class SImageView;
class EventArgs;

class RichEditImageOle : public RichEditOleBase {
    SOUI_CLASS_NAME(RichEditImageOle, u"img")

public:
    RichEditImageOle();

    bool IsClass(const SStringW& name) const override { return name == u"img"; }
    // "max-size" ("%d,%d", pixels), "path", "subid", "type", "skin", "encoding"; names without case.
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitOleWindow(IRichEditObjHost* host) override;
    // Empty without a path; else the "img" element of the object.
    SStringW GetContentXml() override;
    // A double-click raises code 0.
    LRESULT ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    // The rich edit closes the object: the animation stops and starts again at the next drawing.
    void Close() override;
    void Draw(SRenderTarget* rt, const RECT& rc) override;

    // Resolves the path, fits the object to the picture and queues the picture in the image cache under
    // the skin id (a new one when empty). False, with the path emptied, for an empty or "https" path; an
    // http address answers true and goes on when its download ends (a failed one empties the path).
    bool SetImagePath(const SStringW& path, const SStringW& skinId);
    // Applies the "antialias" skin of the pool's id; false for none (or another class).
    bool SetImageSkin(const SStringW& skinId);
    bool ApplyImageSkin(SAntialiasSkin* skin);
    void UpdateImageSize();
    void FitToMaxSize(int width, int height);

    SStringW GetImagePath() const { return m_path; }
    SStringW GetSkinId() const { return m_skinId; }
    SStringW GetImageType() const { return m_imageType; }
    SImageView* GetPlayer() const { return m_player; }
    SIZE GetMaxSize() const { return SIZE{m_maxWidth, m_maxHeight}; }

    // The local file of a path: false for an empty or "https" path and for a failed download (http
    // addresses block: call it off the UI thread); a "file:" URL becomes its path.
    static bool ResolveImagePath(const SStringW& path, SStringW& local);

protected:
    bool OnImageLoaded(EventArgs* e);

    SImageView* m_player = nullptr;
    int m_maxWidth, m_maxHeight;
    SStringW m_path, m_skinId, m_imageType, m_encoding, m_subId;
    bool m_restartAnimation = false;
    bool m_downloading = false;
};

class RichEditVideoOle : public RichEditImageOle {
    SOUI_CLASS_NAME(RichEditVideoOle, u"shortvideo")

public:
    RichEditVideoOle();
    ~RichEditVideoOle() override;

    bool IsClass(const SStringW& name) const override { return name == u"shortvideo" || name == u"img"; }
    // "previewpath", "path", "length", "imageWidth", "imageHeight"; the rest as an image's.
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitOleWindow(IRichEditObjHost* host) override;
    // A press raises code 12 unless clicks are blocked.
    LRESULT ProcessMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    void UpdatePosition() override {}

    void ShowProgressText(const SStringW& text);
    void ShowStartIcon();
    void ShowLoading();
    // Progress 1 to 99: the loading frames and "n%"; anything else the preview (`previewPath`, else the
    // one it has) and the play icon.
    void ShowProgress(int progress, const SStringW& previewPath = SStringW());
    void SetPreviewImage(const SStringW& path);
    void UpdateHostLayout();
    void SetClickBlocked(bool blocked) { m_clickBlocked = blocked; }
    bool IsClickBlocked() const { return m_clickBlocked; }
    int GetLength() const { return m_length; }
    SStringW GetPreviewPath() const { return m_previewPath; }
    SAntialiasSkin* GetLoadingSkin() const { return m_loadingSkin; }

    // "%02d:%02d" of whole minutes and seconds.
    static SStringW FormatLength(int seconds);

private:
    SStringW m_previewPath, m_videoPath;
    int m_length = 0, m_imageWidth = 0, m_imageHeight = 0;
    bool m_clickBlocked = false;
    SAntialiasSkin* m_previewSkin = nullptr;
    SAntialiasSkin* m_loadingSkin = nullptr;
    SWindow* m_alignLeft = nullptr;
};

}  // namespace SOUI
