#pragma once
// Media and links of the chat's messages: voice messages played (downloaded first when needed; unread
// ones play on one after another), short videos downloaded and opened with their default program,
// pictures to the image viewer or the online preview, files dropped into the input opened, articles and
// extension cards in the in-app browser (the user's identity added only for the company's and its
// applications' hosts), avatars, the read-state page, re-editing a recalled text, the @ member search and
// application tabs. Part of the message part (ChatIm), which hands it the view's events; UI thread only.
#include <functional>
#include <memory>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ChatIm;
class IChatView;
class ICtrl_Im;
class ICtrl_UserSession;
struct AudioItem;

// What the media part does outside the chat window: the browser pages, the image viewer (until the
// viewer lands, the plain image opener), the online preview, the shell, other conversations and
// profiles. Tests put a recorder in its place.
class IChatMediaActions {
public:
    virtual ~IChatMediaActions() = default;
    virtual void OpenBrowserPage(const CString& key, const CString& title) = 0;
    virtual void NavigateBrowser(const CString& key, const CString& url) = 0;
    virtual void OpenSessionImage(const CString& sessionId, const CString& itemId, const CString& path) = 0;
    virtual void OpenMessageImage(const CString& path, const CString& imageId) = 0;
    virtual void OpenOnlinePreview(const CString& messageId, const CString& fileId, const CString& name) = 0;
    // The file or folder opened as CommonCall::OpenFileOrFolder opens it (one that would run shown in its
    // folder); its OpenFileResult.
    virtual unsigned OpenFileOrFolder(const CString& path) = 0;
    virtual void OpenChatSession(const CString& userId) = 0;
    virtual void ShowInfo(const CString& userId) = 0;
};

// The live actions.
std::unique_ptr<IChatMediaActions> MakeChatMediaActions();

class ChatImMedia {
public:
    ChatImMedia(IChatView* view, ChatIm* im, std::unique_ptr<IChatMediaActions> actions = MakeChatMediaActions());
    ~ChatImMedia();
    ChatImMedia(const ChatImMedia&) = delete;
    ChatImMedia& operator=(const ChatImMedia&) = delete;

    // The view's events of this part; true when the code was one of them.
    bool OnViewEvent(int code, void* argument);

    void PlayVoice(const CString& sessionId, const CString& messageId);
    void OnVoiceState(const AudioItem* item);
    void PlayVideo(const CString& sessionId, const CString& messageId);
    void OpenIm(const CString& sessionId, const CString& messageId, const CString& itemId);
    void PreviewInputImage(const CString& path, const CString& imageId);
    void OpenInputPath(const CString& path);
    void OpenArticle(const CString& sessionId, const CString& messageId, const CString& newsId);
    void OpenExtCard(const CString& sessionId, const CString& messageId);
    void OnUserIdentityLink(const CString& sessionId, const CString& link, const CString& kind);
    void OnAvatarClicked(const CString& sessionId, const CString& messageId);
    void ShowReadStates(const CString& sessionId, const CString& messageId);
    void ReeditIm(const CString& sessionId, const CString& key);

    // The read-state page's properties (JSON) for a message.
    static CString ReadStateProperties(const CString& messageId);
    // The company server's host or a host of an application the server lists.
    bool IsTrustedLinkHost(const CString& url) const;

    const CString& PlayingVoiceId() const { return m_playingVoiceId; }
    // Tests put a recorder in place of the live actions.
    void SetActions(std::unique_ptr<IChatMediaActions> actions) { m_actions = std::move(actions); }
    // Sessions open in the view: the media part acts only for them.
    std::function<bool(const CString&)> isOpen;
    // A video's clicks wait while it downloads.
    std::function<void(const CString& sessionId, const CString& messageId, const CString& itemId, bool blocked)> setVideoClickBlocked;

private:
    struct ReceiveContext;

    bool PlayLocal(const CString& sessionId, const ImMsg& message, bool wasUnread);
    void OnVoiceReceived(AsyContext* context, void* result);
    void DoneReceiveVideo(AsyContext* context, void* result);
    void OnUserIdentified(const CString& key, const CString& url, const CString& extra);
    void OnReadStatePage(AsyContext* context, void* reply);
    // Marks a cached unread voice read; whether it was unread.
    bool MarkRead(const CString& sessionId, const CString& messageId);
    const ImMsg* FindNextUnreadVoice(const CString& sessionId, const ImMsg& after) const;

    IChatView* m_view;
    ChatIm* m_chatIm;
    std::unique_ptr<IChatMediaActions> m_actions;
    ICtrl_Im* m_im = nullptr;
    ICtrl_UserSession* m_userSession = nullptr;

    CString m_playingVoiceId;
    CString m_playingVoiceSession;
    int m_autoContinue = 0;
};
