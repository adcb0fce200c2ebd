#pragma once
// The message part of the chat presenter: loads the messages of each open conversation from the local
// store (the unread ones and five before them, then pages of 20 older ones), adds new ones as they come,
// holds arrivals and changes that come while a first load runs and merges them once, and redraws,
// replaces or removes shown messages when the messaging service reports changes or a sender's name or
// picture changes. It keeps a cache of the messages shown in each open conversation, which the other
// message operations look messages up in. Sending and the message actions are added to this part.
// User-interface thread only; every store completion first checks that the part is still alive.
#include <Poco/LocalDateTime.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Presenter/Base/ChatItem.h"
#include "Presenter/Chat/IChatView.h"
#include "UI/Audio.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ChatImMedia;
class IAvatarCtrl;
class IBGTask;
class ICtrl_Application;
class ICtrl_Im;
class ICtrl_PublicAccount;
class ICtrl_UserSession;
class IGroupCtrl;
class IOrgCtrl;
class VCard;
struct ImSendState;
struct AppInfo;
struct ArchiveQueryEnd;
struct ArchiveRef;
struct MsgReadDetail;
struct PublicAccountInfo;

class ChatIm {
public:
    static constexpr int kFirstHistory = 5;  // messages before the first one read
    static constexpr int kPageSize = 20;
    // Sender flags of RefreshSenders.
    static constexpr int kSenderName = 1;
    static constexpr int kSenderAvatar = 2;

    explicit ChatIm(IChatView* view);
    ~ChatIm();
    ChatIm(const ChatIm&) = delete;
    ChatIm& operator=(const ChatIm&) = delete;

    void LoadSession(const CString& id);
    void LoadMoreHistory(const CString& id);
    void FetchServerHistory(const CString& id);
    void AddIm(const CString& id, const ImMsg& message);
    void OnImChanged(const ImMsg& message);
    void OnImDeleted(const CString& id, const CString& messageId);
    void OnImReplaced(const ImMsg& message);
    void OnUnreadStatesChanged(const std::vector<std::pair<CString, CString>>& messages);
    void OnToast(const CString& id, const CString& text);
    void OnSessionSynced(const CString& id);
    void RefreshSenders(const CString& userId, int flags);
    void CloseSession(const CString& id);

    // ---- sending
    // Limits of the send checks.
    static constexpr int kMaxTextLength = 2000;
    static constexpr int kMaxImagesAndFiles = 10;
    static constexpr int kMinVoiceMs = 1000;
    // What the input holds, checked and sent; the input keeps its content when a check stops it.
    void SendInput(const CString& id);
    // Drops missing, locked and empty files from the list; the flags say which kinds went.
    static void RemoveInvalidFiles(std::vector<ImItem>& items, bool& unusable, bool& empty);
    // The checks in order; each true when it stopped the send (and told the user).
    bool CheckNetwork(const CString& id);
    bool CheckSendSwitches(const CString& id, const std::vector<ImItem>& items);
    bool CheckTextLength(const CString& id, const std::vector<ImItem>& items);
    bool CheckItemCount(const CString& id, const std::vector<ImItem>& items);
    bool CheckItemSizes(const CString& id, const std::vector<ImItem>& items);
    void BuildAndSendIm(const CString& id, const std::vector<ImItem>& items);
    void OnInputKey(ChatKeyEvent& key);
    void SetFontSize(int size);
    void ApplyFontStyle(const CString& id);
    void HandleVoiceRecord(const CString& id, int action);
    // Stops the recording of `id` and sends it when it is long enough; `bytes` is what was recorded.
    void FinishVoiceRecord(const CString& id, std::uint32_t bytes, const CString& wavPath);
    void ResendIm(const CString& id, const CString& messageId);
    void UpdateInputPanel(const CString& id);
    void OnSendState(const ImSendState& state);
    void ReloadEnterAction();
    void ReloadFontSize();
    int FontSize() const { return m_fontSize; }
    int EnterAction() const { return m_enterAction; }
    const CString& RecordingSession() const { return m_recordingSession; }
    const ChatInputState* InputState(const CString& id) const;

    // The cache of a conversation, by message id.
    const ImMsg* FindCachedIm(const CString& id, const CString& messageId) const;
    bool IsImCached(const CString& id, const CString& messageId) const { return FindCachedIm(id, messageId) != nullptr; }
    const ChatItem* FindCachedItem(const CString& id, const CString& messageId) const;
    // Every cached message of a conversation, in the order shown.
    void ForEachCachedIm(const CString& id, const std::function<void(const ImMsg&)>& visit) const;
    // Media and links of shown messages.
    ChatImMedia* Media() const { return m_media.get(); }

private:
    struct CacheImContext : AsyContext {
        CString id;
        Poco::LocalDateTime anchor;
        Poco::LocalDateTime unreadStart;
        std::vector<ImMsg> current;
    };

    void OnViewEvent(int code, void* argument);
    void CbGetCurrentIm(AsyContext* context, const std::vector<ImMsg>& messages);
    void CbGetHistoryIm(AsyContext* context, const std::vector<ImMsg>& messages);
    void CbGetMoreHistoryIm(AsyContext* context, const std::vector<ImMsg>& messages);
    int RoomNotSynced(const CString& id) const;
    bool IsOpen(const CString& id) const;
    void UncacheIm(const CString& id, const CString& messageId);
    // Replaces a cached message and its item by the message, and tells the view with these flags.
    void ReplaceCached(const ImMsg& message, int flags);
    void OnImChangedSignal(const ImMsg& message);
    void OnArchiveDeleted(const ArchiveRef& ref);
    void OnRecalled(const CString& id, const CString& messageId, const ImMsg& message);
    void OnReadDetails(const std::vector<MsgReadDetail>& details);
    void OnArchiveQueryEnded(const ArchiveQueryEnd& end);
    void OnVCardChanged(const VCard* oldCard, const VCard* newCard);
    void OnAccountChanged(const PublicAccountInfo& account);
    void OnAppsChanged(const std::vector<AppInfo>& apps);
    void OnAvatarChanged(const CString& userId);
    void OnDayChanged();

    IChatView* m_view;
    ICtrl_UserSession* m_userSession = nullptr;
    ICtrl_Im* m_im = nullptr;
    IOrgCtrl* m_org = nullptr;
    ICtrl_PublicAccount* m_publicAccounts = nullptr;
    ICtrl_Application* m_applications = nullptr;
    IAvatarCtrl* m_avatars = nullptr;
    IGroupCtrl* m_groups = nullptr;
    IBGTask* m_bgTask = nullptr;

    std::vector<CString> m_openSessions;
    std::map<CString, Poco::LocalDateTime> m_firstAnchor;
    std::map<CString, Poco::LocalDateTime> m_pageAnchor;
    std::map<CString, std::vector<ImMsg>> m_shownMessages;
    std::map<CString, std::vector<ChatItem>> m_shownItems;
    std::set<CString> m_loadingSessions;
    std::map<CString, std::vector<ImMsg>> m_arrivedWhileLoading;
    std::map<CString, std::vector<ImMsg>> m_changedWhileLoading;
    bool m_serverFetchPending = false;

    int m_fontSize = 10;
    int m_enterAction = 0;
    CString m_recordingSession;
    std::map<CString, ChatInputState> m_inputStates;
    CAudio m_audio;
    std::unique_ptr<ChatImMedia> m_media;
};
