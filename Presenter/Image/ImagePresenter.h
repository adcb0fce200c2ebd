#pragma once
// The image viewer's presenter: the process-wide object that exists while the viewer is open (the first
// request makes it, closing the viewer destroys it). Five requests open the viewer: a local file, one
// picture of a message, one picture of a message with paging through every picture of its conversation,
// a user's large avatar, and a list of web pictures. It keeps the list paged through, picks the file to
// show for each (the full picture, or a thumbnail while the full one downloads), follows the downloads,
// and remembers whether the viewer was closed maximised ("User_Profile.ImageViewZoomed").
//
// Every request gets a new token; replies started for an older request are dropped, so a second
// request replaces the list at once. User-interface thread only.
//
// Callers reach it as ImagePresenter::GetInstance()->Open…(…); tests put a recorder in its place
// (SetInstanceForTesting with a subclass overriding the Open operations).
#include <cstdint>
#include <vector>

#include "base/AsyContext.h"
#include "base/CString.h"

class IImageView;
class IAvatarCtrl;
class ICtrl_Im;
class IFileCtrl;
struct ImMsg;
struct FileResult;
struct CodeAndPath;

struct ViewerImage {
    CString Id;    // the message item's "Id", the user id, the URL; empty for a plain local file
    CString Path;  // the local file shown; empty while none is on disk
    bool IsOriginal = false;  // Path is the full picture (not a thumbnail or small avatar)
    bool operator==(const ViewerImage&) const = default;
};

enum ImageViewMode { LocalImage = 0, SessionImages = 1, Avatar = 2, WebImages = 3 };

struct ImageViewRequest {
    int Mode = LocalImage;
    std::vector<ViewerImage> Images;
    int Index = 0;
    CString SessionId;  // SessionImages: the conversation whose pictures are fetched afterwards
};

class ImagePresenter {
public:
    // The process's presenter, made (with its window) on first use; or the one a test put in place.
    static ImagePresenter* GetInstance();
    // Closes the viewer's window and forgets the presenter; nothing when none exists.
    static void DestroyInstance();
    // Null puts the process's own back. Not owned.
    static void SetInstanceForTesting(ImagePresenter* presenter);
    // The presenter if one exists (no window is made).
    static ImagePresenter* Existing();

    // True when the picture is not for the viewer: it cannot be loaded, its file is larger than the
    // message service's image limit (10485760 bytes when that is 0), or it has more than 64000000 pixels.
    // False when the file cannot be opened at all.
    static bool IsImageTooLarge(const CString& path);
    // Where a web picture is cached: the user's image cache folder, the lower-case MD5 of the URL (in the
    // ANSI code page), and the extension given by "&ext=<ext>&" in the URL (made a safe name), if any.
    static CString GetWebImagePath(const CString& url);

    // The five requests. A viewer already open switches to the new list.
    virtual void OpenImageFile(const CString& path);
    // One picture of a message, without paging: its full picture when readable, else its thumbnail,
    // else `path`.
    virtual void OpenMessageImage(const CString& path, const CString& imageId);
    // One picture of a message, then paging through every picture of the conversation, oldest first.
    virtual void OpenSessionImage(const CString& sessionId, const CString& imageId);
    virtual void OpenAvatar(const CString& userId);
    virtual void OpenWebImages(const std::vector<CString>& urls, int index);

    virtual ~ImagePresenter();

    // What is paged through (tests).
    const std::vector<ViewerImage>& Images() const { return m_images; }
    int Current() const { return m_current; }
    int Mode() const { return m_mode; }

    // The asynchronous contexts: each holds the request token it was started with.
    struct GetFullImageImsContext : AsyContext {
        CString Token;
    };
    struct GetBigAvatarContext : AsyContext {
        CString Token, UserId;
    };
    struct DownloadUrlContext : AsyContext {
        CString Token, Url;
    };

protected:
    // Test doubles are made plain: no window, no services.
    ImagePresenter() = default;

private:
    // The real one: takes the services, makes the window (maximised when last closed so).
    void Start();
    void ShowImages(ImageViewRequest request);
    void ShowImage(bool first);
    void UpdateButtons();
    void FetchOriginal(const ViewerImage& entry);
    void GetFullImageIms(const CString& sessionId);
    void DoneGetFullImageIms(AsyContext* context, std::vector<ImMsg>& msgs);
    void DoneGetBigAvatar(AsyContext* context, const CodeAndPath* result);
    void DoneDownloadUrl(AsyContext* context, FileResult* result);
    void OnMsgChanged(const ImMsg& msg);
    void OnViewCreated();
    void OnViewEvent(int code, int argument);
    void UpdateImage(const ViewerImage& entry);
    bool ContainsImage(const CString& id) const;
    // The file rule: the full picture when readable, else the thumbnail when readable, else empty.
    ViewerImage MessageImage(const CString& imageId) const;
    void ShowTip(const char16_t* key);

    IImageView* m_view = nullptr;
    IAvatarCtrl* m_avatarCtrl = nullptr;
    ICtrl_Im* m_imCtrl = nullptr;
    IFileCtrl* m_fileCtrl = nullptr;
    CString m_requestToken;
    int m_mode = LocalImage;
    std::vector<ViewerImage> m_images;
    int m_current = 0;
    bool m_started = false;
};
