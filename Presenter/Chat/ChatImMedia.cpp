/*
 * Plays, opens and previews what messages contain, and answers clicks on avatars and unread marks.
 * View events enter through OnViewEvent, which hands them to one method each; those look the
 * message up in ChatIm's cache and open things through the replaceable IChatMediaActions. Voice
 * and video share one path: use the local file if it is readable, otherwise download it and
 * continue in a callback with the ids kept in a ReceiveContext. Links open in a browser page keyed
 * by the conversation, so the page is opened first and navigated later, sometimes only when the
 * service has answered.
 */
#include "Presenter/Chat/ChatImMedia.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "Module/Search/SearchRecords.h"
#include "Module/Service/ConfigRecords.h"
#include "Module/Service/Ctrl_/ICtrl_Application.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/UserSessionRecords.h"
#include "Presenter/Base/AudioPlayer.h"
#include "Presenter/Base/ClientPages.h"
#include "Presenter/Base/Conversations.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "Presenter/Base/MessageFiles.h"
#include "Presenter/Base/OnlinePreview.h"
#include "Presenter/Base/ServerOptions.h"
#include "Presenter/Base/UserTexts.h"
#include "Presenter/Browser/BrowserPresenter.h"
#include "Presenter/Chat/ChatIm.h"
#include "Presenter/Chat/ChatPresenter.h"
#include "Presenter/Chat/IChatView.h"
#include "Presenter/Image/ImagePresenter.h"
#include "Presenter/Info/InfoPresenter.h"
#include "UI/UIApplication.h"
#include "base/Base64.h"
#include "base/FileHelper.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Files.h"

namespace {

constexpr char kMediaTag[] = "ChatView";
// Requested in ShowReadStates and matched again in OnReadStatePage, so both must use the same key.
constexpr const char16_t* kIdentifyKey = u"client.oauth.userIdentify";

// The conversation's page in the in-app browser.
class LiveMediaActions : public IChatMediaActions {
public:
    void OpenBrowserPage(const CString& key, const CString& title) override {
        BrowserInfo info;
        info.key = key;
        info.title = title;
        BrowserPresenter::OpenBrowserPage(info);
    }
    void NavigateBrowser(const CString& key, const CString& url) override { BrowserPresenter::UpdateToUrl(key, url); }
    // The path is ignored: this viewer finds the picture by conversation and image id.
    void OpenSessionImage(const CString& sessionId, const CString& imageId, const CString&) override {
        if (ImagePresenter* viewer = ImagePresenter::GetInstance()) viewer->OpenSessionImage(sessionId, imageId);
    }
    void OpenMessageImage(const CString& path, const CString& imageId) override {
        if (ImagePresenter* viewer = ImagePresenter::GetInstance()) viewer->OpenMessageImage(path, imageId);
    }
    void OpenOnlinePreview(const CString& messageId, const CString& fileId, const CString& name) override {
        CommonCall::OpenOnlinePreview(messageId, fileId, name);
    }
    unsigned OpenFileOrFolder(const CString& path) override { return CommonCall::OpenFileOrFolder(path); }
    void OpenChatSession(const CString& userId) override { ChatPresenter::OpenChatSession(userId); }
    void ShowInfo(const CString& userId) override { InfoPresenter::ShowInfo(userId, 0); }
};

// Returns the host in lower case, without port or path, so that two links can be compared by host
// alone.
CString HostOf(const CString& url) {
    try {
        return StringHelper::Utf8ToCString(Poco::toLower(Poco::URI(StringHelper::CStringToUtf8(url)).getHost()).c_str());
    } catch (const Poco::Exception&) {
        // A link that cannot be parsed gives an empty host, which IsTrustedLinkHost refuses.
        return CString();
    }
}

// The pointer leads into the message passed in and is valid only as long as that message is.
const ImItem* FirstItem(const ImMsg& message) { return message.CItems.empty() ? nullptr : &message.CItems.front(); }

}  // namespace

std::unique_ptr<IChatMediaActions> MakeChatMediaActions() { return std::make_unique<LiveMediaActions>(); }

// Keeps ids instead of message pointers, since the cache can change during a download. wasUnread
// must be carried along because the message is already marked read when the file arrives.
struct ChatImMedia::ReceiveContext : AsyContext {
    CString sessionId, messageId, itemId;
    int wasUnread = 0;
};

ChatImMedia::ChatImMedia(IChatView* view, ChatIm* im, std::unique_ptr<IChatMediaActions> actions)
    : m_view(view), m_chatIm(im), m_actions(std::move(actions)) {
    m_im = GetModule<ICtrl_Im>();
    // Paired with the Disconnect in the destructor; without that, the service would keep calling
    // an object that is gone.
    if (m_im) m_im->UserIdentified.Connect(this, &ChatImMedia::OnUserIdentified);
    m_userSession = GetModule<ICtrl_UserSession>();
    LivePresenterSet::Add(this);
}

ChatImMedia::~ChatImMedia() {
    if (m_im) m_im->UserIdentified.Disconnect(this, &ChatImMedia::OnUserIdentified);
    // Exists is asked first so that closing a chat does not reach for a player that was never
    // used.
    if (AudioPlayer::Exists()) AudioPlayer::GetInstance()->StateChanged.Disconnect(this, &ChatImMedia::OnVoiceState);
    LivePresenterSet::Remove(this);
}

// Returns true for the codes handled here and false for the rest, so the caller can pass those on.
bool ChatImMedia::OnViewEvent(int code, void* argument) {
    const auto* e = static_cast<const ChatMessageEvent*>(argument);
    switch (code) {
        case ChatViewEvent::kReedit: ReeditIm(e->id, e->messageId); return true;
        case ChatViewEvent::kImageOpened: OpenIm(e->id, e->messageId, e->objectId); return true;
        // For the two input events the messageId field carries a path, not a message id.
        case ChatViewEvent::kInputImagePreview: PreviewInputImage(e->messageId, e->objectId); return true;
        case ChatViewEvent::kInputPathOpened: OpenInputPath(e->messageId); return true;
        case ChatViewEvent::kVoiceClicked: PlayVoice(e->id, e->messageId); return true;
        case ChatViewEvent::kVideoClicked: PlayVideo(e->id, e->messageId); return true;
        case ChatViewEvent::kArticleClicked: OpenArticle(e->id, e->messageId, e->objectId); return true;
        case ChatViewEvent::kExtMsgClicked: OpenExtCard(e->id, e->messageId); return true;
        case ChatViewEvent::kAvatarClicked: OnAvatarClicked(e->id, e->messageId); return true;
        case ChatViewEvent::kUnreadClicked: ShowReadStates(e->id, e->messageId); return true;
        case ChatViewEvent::kQueryShowAsFile: {
            // This event passes a different struct, so e must not be read here. The answer goes
            // back to the view in the struct's own field.
            auto* query = static_cast<ChatShowAsFile*>(argument);
            query->asFile = ImagePresenter::IsImageTooLarge(query->path) ? 1 : 0;
            return true;
        }
        default: return false;
    }
}

// --- voice

bool ChatImMedia::MarkRead(const CString& sessionId, const CString& messageId) {
    // The result tells whether the message was unread until now. PlayVoice passes that on to
    // decide whether the next clip follows by itself.
    const ImMsg* cached = m_chatIm->FindCachedIm(sessionId, messageId);
    if (!cached || !CommonCall::IsVoiceUnread(*cached)) return false;
    ImMsg copy = *cached;
    CommonCall::MarkVoiceRead(copy);  // saved and announced: the cache and the view follow
    return true;
}

// True means a readable local file was found, even if the player did not start it; PlayVoice then
// does not download. False means the file has to be fetched first.
bool ChatImMedia::PlayLocal(const CString& sessionId, const ImMsg& message, bool wasUnread) {
    const ImItem* item = FirstItem(message);
    ImFileInfo info;
    if (!item || !m_im || !m_im->GetFileInfo(item->GetId(), false, info) || !CommonCall::IsFileReadable(info.Path)) return false;
    AudioPlayer* player = AudioPlayer::GetInstance();
    // Disconnecting first keeps a single subscription. Otherwise each clip played would add one,
    // and every state change would be handled several times.
    player->StateChanged.Disconnect(this, &ChatImMedia::OnVoiceState);
    player->StateChanged.Connect(this, &ChatImMedia::OnVoiceState);
    const bool started = player->Play(message.Id, info.Path, sessionId);
    KLOG_INFO(kMediaTag, u"play voice, id:%s, started:%d", message.Id, started ? 1 : 0);
    if (started) {
        m_playingVoiceId = message.Id;
        m_playingVoiceSession = sessionId;
        // Only a clip that was unread starts a chain; replaying an old one stops at its end.
        m_autoContinue = wasUnread ? 1 : 0;
    }
    return true;
}

void ChatImMedia::PlayVoice(const CString& sessionId, const CString& messageId) {
    AudioPlayInfo playing;
    // A click on the clip that is playing stops it.
    if (AudioPlayer::Exists() && AudioPlayer::GetInstance()->GetPlayState(messageId, playing) && playing.state == AudioPlayInfo::kPlaying) {
        AudioPlayer::GetInstance()->Stop(messageId);
        return;
    }
    const ImMsg* cached = m_chatIm->FindCachedIm(sessionId, messageId);
    if (!cached) return;
    // MarkRead updates the cache, which can invalidate the cached pointer, so the rest works on a
    // copy.
    const ImMsg message = *cached;
    const bool wasUnread = MarkRead(sessionId, messageId);
    if (PlayLocal(sessionId, message, wasUnread)) return;
    const ImItem* item = FirstItem(message);
    if (!item || !m_im) return;
    auto* context = LivePresenterSet::Stamp(new ReceiveContext, this);
    context->sessionId = sessionId;
    context->messageId = messageId;
    context->itemId = item->GetId();
    context->wasUnread = wasUnread ? 1 : 0;
    m_im->ReceiveFile(item->GetId(), false, CString(), PresenterCompletion(this, &ChatImMedia::OnVoiceReceived), context);
}

void ChatImMedia::OnVoiceReceived(AsyContext* asy, void* result) {
    auto* context = static_cast<ReceiveContext*>(asy);
    if (!result || *static_cast<int*>(result) != 0) return;
    // The message is looked up again after the download; if it has left the cache, nothing is
    // played.
    const ImMsg* cached = m_chatIm->FindCachedIm(context->sessionId, context->messageId);
    if (cached) PlayLocal(context->sessionId, *cached, context->wasUnread != 0);
}

// Picks the earliest unread voice message that is not older than the given one, whatever order the
// cache is visited in. After a clip from 10:00, with unread ones at 9:58, 10:03 and 10:01, it
// picks 10:01. Of two with the same time, the one visited first wins. The pointer leads into the
// cache, so the caller takes the id at once.
const ImMsg* ChatImMedia::FindNextUnreadVoice(const CString& sessionId, const ImMsg& after) const {
    const ImMsg* next = nullptr;
    m_chatIm->ForEachCachedIm(sessionId, [&](const ImMsg& m) {
        const ImItem* item = FirstItem(m);
        if (m.Id == after.Id || !item || item->GetType() != u"Voice" || !CommonCall::IsVoiceUnread(m)) return;
        if (m.DateTime < after.DateTime) return;
        if (!next || m.DateTime < next->DateTime) next = &m;
    });
    return next;
}

void ChatImMedia::OnVoiceState(const AudioItem* item) {
    if (!item) return;
    // This part runs for any clip the player reports, including one started elsewhere; the chain
    // below concerns only the clip started here.
    if (const ImMsg* cached = m_chatIm->FindCachedIm(item->ownerKey, item->msgId)) {
        ImMsg copy = *cached;
        m_chatIm->OnImChanged(copy);  // the view redraws its played state
    }
    if (item->msgId != m_playingVoiceId) return;
    if (item->state == 2) {
        // Copied because starting the next clip assigns m_playingVoiceSession again while the name
        // is still in use.
        const CString session = m_playingVoiceSession;
        const ImMsg* finished = m_chatIm->FindCachedIm(session, item->msgId);
        CString next;
        if (m_autoContinue && finished) {
            // Cleared before the search, so the chain ends when no unread clip is left. If one is
            // found, PlayLocal sets it again, because that clip was unread too.
            m_autoContinue = 0;
            if (const ImMsg* following = FindNextUnreadVoice(session, *finished)) next = following->Id;
        }
        // Must happen before PlayVoice, which stores the id of the next clip; emptying it
        // afterwards would lose that id and break the chain.
        m_playingVoiceId.Empty();
        if (!next.IsEmpty()) PlayVoice(session, next);
        // a clip started here from its local file goes on through its own state; one still downloading
        // takes the chain up when it arrives
        return;
    }
    // State 0 keeps the clip as the current one; any other state besides 2 ends it without
    // starting the next.
    if (item->state != 0) m_playingVoiceId.Empty();
}

// --- video

void ChatImMedia::PlayVideo(const CString& sessionId, const CString& messageId) {
    const ImMsg* cached = m_chatIm->FindCachedIm(sessionId, messageId);
    if (!cached) return;
    // A copy for the same reason as in PlayVoice: marking as read changes the cache.
    const ImMsg message = *cached;
    const bool wasUnread = MarkRead(sessionId, messageId);
    const ImItem* item = FirstItem(message);
    if (!item || !m_im) return;
    ImFileInfo info;
    // A file that is already here opens at once, and a failure to open it is shown to the user.
    if (m_im->GetFileInfo(item->GetId(), false, info) && CommonCall::IsFileReadable(info.Path)) {
        if (m_actions->OpenFileOrFolder(info.Path) != CommonCall::kOpened) {
            KLOG_ERROR("DoneReceiveVideo", u"打开小视频失败:%s", info.Path);
            m_view->ShowToastTip(sessionId, UIApplication::TranslateOrKey(u"unknowPlayer", u"ChatViewCtx"));
        }
        return;
    }
    // Blocks further clicks on this video while it downloads, so that a second click does not
    // start another download. DoneReceiveVideo lifts the block.
    if (setVideoClickBlocked) setVideoClickBlocked(sessionId, messageId, item->GetId(), true);
    auto* context = LivePresenterSet::Stamp(new ReceiveContext, this);
    context->sessionId = sessionId;
    context->messageId = messageId;
    context->itemId = item->GetId();
    context->wasUnread = wasUnread ? 1 : 0;
    m_im->ReceiveFile(item->GetId(), false, CString(), PresenterCompletion(this, &ChatImMedia::DoneReceiveVideo), context);
}

void ChatImMedia::DoneReceiveVideo(AsyContext* asy, void* result) {
    auto* context = static_cast<ReceiveContext*>(asy);
    // a failed download unblocks the video too, so that another click can try again
    if (setVideoClickBlocked) setVideoClickBlocked(context->sessionId, context->messageId, context->itemId, false);
    if (!result || *static_cast<int*>(result) != 0 || !m_im) return;
    // The path is read after the download, since the record from before had no readable file.
    ImFileInfo info;
    if (!m_im->GetFileInfo(context->itemId, false, info)) return;
    if (m_actions->OpenFileOrFolder(info.Path) != CommonCall::kOpened) KLOG_ERROR("DoneReceiveVideo", u"打开小视频失败:%s", info.Path);
}

// --- pictures and dropped files

void ChatImMedia::OpenIm(const CString& sessionId, const CString& messageId, const CString& itemId) {
    const ImMsg* message = m_chatIm->FindCachedIm(sessionId, messageId);
    const ImItem* item = message ? FirstItem(*message) : nullptr;
    ImFileInfo info;
    if (!item || !m_im || !m_im->GetFileInfo(itemId, true, info)) return;
    // A failed download is started again without a callback. This click goes on with what is on
    // disk, so the picture usually opens on a later click.
    if (info.State == 4 && info.Result != 0) m_im->ReceiveFile(itemId, true, CString(), ICtrl_Im::FileDoneFn(), nullptr);
    if (!CommonCall::IsFileReadable(info.Path)) return;
    // Online preview works from the file id and name on the server, the local viewer from the
    // picture within its conversation.
    if (CommonCall::IsOnlinePreviewEnabled())
        m_actions->OpenOnlinePreview(messageId, item->GetField(u"FileId"), item->GetField(u"Name"));
    else
        m_actions->OpenSessionImage(sessionId, itemId, info.Path);
}

void ChatImMedia::PreviewInputImage(const CString& path, const CString& imageId) {
    // With online preview on, the image id is withheld and the viewer gets only the path.
    m_actions->OpenMessageImage(path, CommonCall::IsOnlinePreviewEnabled() ? CString() : imageId);
}

void ChatImMedia::OpenInputPath(const CString& path) {
    // A path that no longer exists is ignored without a notice.
    if (FileHelper::IsDirectory(path) || PathFileExistsW(path)) m_actions->OpenFileOrFolder(path);
}

// --- the in-app browser

bool ChatImMedia::IsTrustedLinkHost(const CString& url) const {
    // Answers whether a link's host is one of the account's servers or the host of a known
    // application. Whole names are compared in lower case, so a subdomain of a server does not
    // match unless it is listed itself.
    const CString host = HostOf(url);
    if (host.IsEmpty()) return false;
    // The account data belongs to this module, so it is read only when the module is there.
    if (GetModule<IData_UserSession>()) {
        const UserAccountInfo& account = GetAccountInfo();
        // The address in use and the chosen one are tested on their own, before the list of server
        // addresses.
        for (const ServerAddr* addr : {&account.runAddr, &account.chosenAddr}) {
            CString server = addr->host;
            server.MakeLower();
            if (!server.IsEmpty() && server == host) return true;
        }
        for (const ServerAddr& addr : account.serverAddrs) {
            CString server = addr.host;
            server.MakeLower();
            // No test for an empty name is needed, because host is known not to be empty here.
            if (server == host) return true;
        }
    }
    if (auto* apps = GetModule<ICtrl_Application>()) {
        // An application url that cannot be parsed yields an empty host and so never matches.
        for (const auto& [jid, app] : apps->GetAllApps())
            if (!app.url.IsEmpty() && HostOf(app.url) == host) return true;
    }
    return false;
}

void ChatImMedia::OpenArticle(const CString& sessionId, const CString& messageId, const CString& newsId) {
    // Opening an article needs a connected session; without one the user gets a toast and no
    // browser page opens.
    if (!m_userSession || !m_userSession->IsConnected()) {
        m_view->ShowToastTip(sessionId, UIApplication::TranslateOrKey(u"networkBroken", u"MainViewCtx"));
        return;
    }
    const ImMsg* cached = m_chatIm->FindCachedIm(sessionId, messageId);
    if (!cached) return;
    // The news item found below points into this copy, so the copy must last to the end of the
    // method.
    ImMsg message = *cached;
    const ImItem* news = message.FindNewsItem(newsId);
    if (!news) return;
    // The page has to exist before it is navigated, since NavigateBrowser addresses it by the
    // conversation id.
    m_actions->OpenBrowserPage(sessionId, CommonCall::GetSessionName(sessionId));
    if (IsTrustedLinkHost(news->GetUrl())) {
        // The link is not opened here: the service answers through UserIdentified, and
        // OnUserIdentityLink then navigates the page.
        if (m_im) m_im->GetUserIdentify(sessionId, news->GetUrl(), u"CHAT_NEWS");
    } else if (!news->GetUrl().IsEmpty()) {
        m_actions->NavigateBrowser(sessionId, news->GetUrl());  // a host the sender chose gets no identity
    }
}

void ChatImMedia::OpenExtCard(const CString& sessionId, const CString& messageId) {
    const ImMsg* cached = m_chatIm->FindCachedIm(sessionId, messageId);
    const ImItem* item = cached ? FirstItem(*cached) : nullptr;
    if (!item) return;
    // The page opens without a title and then follows the same two ways as an article, with its
    // own kind for the identity request.
    m_actions->OpenBrowserPage(sessionId, CString());
    if (IsTrustedLinkHost(item->GetUrl())) {
        if (m_im) m_im->GetUserIdentify(sessionId, item->GetUrl(), u"CHAT_FUNCTION");
    } else if (!item->GetUrl().IsEmpty()) {
        m_actions->NavigateBrowser(sessionId, item->GetUrl());
    }
}

void ChatImMedia::OnUserIdentified(const CString& key, const CString& url, const CString& extra) {
    OnUserIdentityLink(key, url, extra);
}

void ChatImMedia::OnUserIdentityLink(const CString& sessionId, const CString& link, const CString& kind) {
    // The signal also carries answers to other requests, so only the two kinds sent from here
    // pass.
    if (link.IsEmpty() || (kind != u"CHAT_NEWS" && kind != u"CHAT_FUNCTION")) return;
    // Every connected chat part hears the signal. With isOpen set, a part skips conversations it
    // does not have open.
    if (isOpen && !isOpen(sessionId)) return;
    m_actions->NavigateBrowser(sessionId, link);
}

// --- avatars, read states, re-edit

void ChatImMedia::OnAvatarClicked(const CString& sessionId, const CString& messageId) {
    const ImMsg* message = m_chatIm->FindCachedIm(sessionId, messageId);
    if (!message) return;
    CString sender = message->From;
    const int slash = sender.Find(u'/');
    // The part after the slash is cut off so that the sender can be compared with the user's bare
    // id; "user/phone" becomes "user".
    if (slash >= 0) sender = sender.Left(slash);
    const CString self = CurrentUserOrEmpty().bareJid;
    // An empty own id never counts as a match, so a message without a sender is not taken for the
    // user's own.
    const bool own = !self.IsEmpty() && sender == self;
    const int kind = CommonCall::GetSessionType(sessionId);
    if (own) {
        // The user's own avatar opens the chat with oneself, or the info card when that chat is
        // already the one shown. For others, a group (type 1) opens a chat with the sender and
        // other types show the card.
        if (sender != sessionId) m_actions->OpenChatSession(sender);
        else m_actions->ShowInfo(sender);
    } else if (kind == 1) {
        m_actions->OpenChatSession(sender);
    } else {
        m_actions->ShowInfo(sender);
    }
}

CString ChatImMedia::ReadStateProperties(const CString& messageId) {
    CString json;
    // The backslashes only escape the quotes for C++; the result is plain JSON in which the
    // message id is the one variable part.
    json.Format(u"{\"service\":\"ext.utils\",\"actionKey\":\"archiveDetail\",\"messageId\":\"%s\"}", messageId);
    return json;
}

void ChatImMedia::ShowReadStates(const CString& sessionId, const CString& messageId) {
    // The service is asked even if the message is no longer cached; the page below needs the
    // cached message.
    if (m_im) m_im->QueryArchivesById(messageId);
    if (!m_chatIm->FindCachedIm(sessionId, messageId) || !GetModule<IData_UserSession>()) return;
    m_actions->OpenBrowserPage(sessionId, CommonCall::GetSessionName(sessionId));
    if (!m_userSession) return;
    // Carries the conversation id, which is the browser page's key when the answer arrives.
    auto* context = LivePresenterSet::Stamp(new StrContext(nullptr, sessionId), this);
    m_userSession->GetSystemProperty({kIdentifyKey}, ReadStateProperties(messageId), CString(), CString(),
                                     PresenterCompletion(this, &ChatImMedia::OnReadStatePage), context);
}

void ChatImMedia::OnReadStatePage(AsyContext* asy, void* reply) {
    const auto* answer = static_cast<const SystemPropertyReply*>(reply);
    if (!answer) return;
    // The first entry with the identify key supplies the page address; without one the page that
    // was opened is not navigated.
    for (const auto& [key, value] : answer->properties) {
        if (key != kIdentifyKey) continue;
        CString url = CommonCall::BuildPagesUrl(answer->tag1, value);
        // The language goes into the address before navigation, so that the page loads in it right
        // away.
        CommonCall::SetUrlLanguage(url);
        m_actions->NavigateBrowser(static_cast<StrContext*>(asy)->m_str, url);
        return;
    }
}

void ChatImMedia::ReeditIm(const CString& sessionId, const CString& key) {
    if (!m_im) return;
    // The text comes from the service's cache under the key from the event. If nothing is kept
    // there, the input stays as it is.
    const CString text = m_im->GetCachedText(key);
    if (text.IsEmpty()) return;
    ImItem item{{u"Type", u"Text"}, {u"Text", text}};
    m_view->InsertEdit(sessionId, {item});
}

