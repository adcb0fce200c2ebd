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
#include "Module/Service/AppInfo.h"
#include "Presenter/Base/ChatItem.h"
#include "Presenter/Base/ContextMenus.h"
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
struct ImEvent;
struct ImSendState;
struct AppInfo;
struct ChosenEmoticon;
struct ArchiveQueryEnd;
struct ArchiveRef;
struct MsgReadDetail;
struct PublicAccountInfo;
struct SilentResult;
struct ChatAppTabEvent;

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
    // The conversation's stored messages changed (a synchronisation's batch, or the view asks for the
    // newest): an open one loads again.
    void OnSessionReload(const CString& id);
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
    // A sticker the user has no package of and that does not carry its own name and package.
    bool CheckStickers(const CString& id, const std::vector<ImItem>& items);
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

    // ---- the emoticon picker and screen capture
    void ShowEmoticonPicker(const CString& id, int x, int y);
    void OnEmoticonChosen(const CString& id, const ChosenEmoticon& choice);
    // `mode` 1 or 2 from the capture menu (stored), 0 the capture button (the stored one applies).
    void StartScreenCapture(const CString& id, int mode);
    // Pictures chosen in a dialog of purpose 0 go into the input.
    void OnFileDialogResult(const FileDialogResult& result);

    // ---- message actions
    // Commands of the message menus.
    enum MessageCommand {
        kCmdMention = 9,
        kCmdCopy = 101,
        kCmdSelectAll = 102,
        kCmdSaveImageAs = 103,
        kCmdSaveFile = 104,
        kCmdSaveFileAs = 105,
        kCmdResume = 106,
        kCmdCancel = 107,
        kCmdOpen = 108,
        kCmdOpenFolder = 109,
        kCmdForward = 110,
        kCmdClear = 111,
        kCmdRecall = 112,
        kCmdDelete = 113,
        kCmdMultiSelect = 114,
        kCmdFavorite = 115,
        kCmdFirstApp = 116,
        kCmdLastApp = 130,
    };
    // Composes and shows the menu of a right click in the history (event 21).
    void ShowMessageMenuFor(const ChatMessageMenu& request);
    // The entries of the menu of a message by kind (2 by its content); false when it has none. Sets the
    // menu fields the commands use.
    bool BuildMessageMenu(const CString& id, const CString& messageId, int kind, const CString& itemId,
                          std::vector<MenuItemInfo>& out);
    // A command chosen in a message menu (event 39); target "<conversation>:<message or user>".
    void RunMessageCommand(int command, const CString& target);
    // A file card's link (event 16).
    void HandleFileAction(const ChatFileAction& action);
    void HandleClickFileForward(const CString& id, const CString& messageId);
    void HandleClickMultiSelect(const CString& id, const CString& messageId);
    void AddToFavorites(const CString& id, const CString& messageId);
    // Opens a received file with its program; programs, scripts and desktop entries are shown in their
    // folder instead of being opened.
    void OpenLocalFile(const CString& itemId, const CString& path, const CString& id = CString());
    void SaveImageTo(const CString& itemId, const CString& path);

    // The cache of a conversation, by message id.
    const ImMsg* FindCachedIm(const CString& id, const CString& messageId) const;
    bool IsImCached(const CString& id, const CString& messageId) const { return FindCachedIm(id, messageId) != nullptr; }
    const ChatItem* FindCachedItem(const CString& id, const CString& messageId) const;
    // Every cached message of a conversation, in the order shown.
    void ForEachCachedIm(const CString& id, const std::function<void(const ImMsg&)>& visit) const;
    // Media and links of shown messages.
    ChatImMedia* Media() const { return m_media.get(); }
    // An application tab of a conversation (event 53): its extension item opened for the conversation.
    void OpenAppTab(const ChatAppTabEvent& tab);

private:
    struct CacheImContext : AsyContext {
        CString id;
        int load = 0;  // the load it belongs to
        Poco::LocalDateTime anchor;
        Poco::LocalDateTime unreadStart;
        std::vector<ImMsg> current;
    };

    void OnViewEvent(int code, void* argument);
    void CbGetCurrentIm(AsyContext* context, std::vector<ImMsg>& messages);
    void CbGetHistoryIm(AsyContext* context, std::vector<ImMsg>& messages);
    void CbGetMoreHistoryIm(AsyContext* context, std::vector<ImMsg>& messages);
    int RoomNotSynced(const CString& id) const;
    // The context's load is the conversation's latest, and the conversation still open.
    bool IsCurrentLoad(const CacheImContext& context) const;
    void OnConnected();
    void OnImsArrived(const std::vector<ImEvent>& events);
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
    bool IsOwnMessage(const CString& id, const ImMsg& message) const;
    void AddMsgExtItems(std::vector<MenuItemInfo>& menu);
    void OnFavoriteImFetched(const ImMsg& message);
    static void FavoriteFetched(int owner, const ImMsg& message);
    void CbForwardDone(AsyContext* context, int result);
    void CbToOnlineDone(AsyContext* context, void* answer);
    void CbReopenReceived(AsyContext* context, void* answer);
    void CbImageSaved(AsyContext* context, void* answer);
    // The application's answer to an application tab's background request, toasted in the user's language.
    void OnAppReply(AsyContext* context, SilentResult* reply);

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
    std::set<CString> m_loadAgain;          // asked to load while a load ran
    int m_loads = 0;                        // loads started
    std::map<CString, int> m_currentLoad;   // each conversation's latest load
    std::set<CString> m_serverFetches;      // conversations whose server fetch runs
    std::set<CString> m_batchShown;         // conversations whose part of the last batch was added whole

    int m_fontSize = 10;
    int m_enterAction = 0;
    CString m_recordingSession;
    std::map<CString, ChatInputState> m_inputStates;
    CString m_emoticonTarget;

    int m_menuSelectionFlag = 0;
    CString m_menuImageItemId;
    CString m_recallTarget;
    CString m_menuMessageId;
    CString m_multiSelectMessageId;
    std::map<int, AppExtItem> m_appMenuItems;
    CAudio m_audio;
    std::unique_ptr<ChatImMedia> m_media;
};
