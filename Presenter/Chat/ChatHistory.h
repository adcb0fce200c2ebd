#pragma once
// The history part of the chat presenter: it fills the history panel of a conversation (all messages
// one day at a time, images by groups of seven days that hold images, files seven at a time), answers
// the panel's requests for another day and more images or files, locates a message, synchronises the
// conversation from the server and reloads when that ends, shows changed messages again, and acts on
// the panel's menus and clicks: copy, forward (after the server's file and image switches), save, save
// as, open (files through the shell layer; programs, scripts and desktop entries only shown in their
// folder), open the folder, cancel a transfer, voice (continuing with the next unread one) and the
// export of the conversation (handed to the exporter). User-interface thread only; every completion
// first checks that the part is alive, that its load was not replaced, and that the panel is open.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <map>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/OwnedTimer.h"
#include "Presenter/Chat/IChatView.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class ICtrl_Im;
class ICtrl_UserSession;
struct ArchiveProgressInfo;
struct ArchiveQueryEnd;
struct ArchiveRef;
struct AudioItem;
struct MsgDayCount;
struct SupportMsgsResult;

class ChatHistory {
public:
    static constexpr int kImageDaysPerPage = 7;
    static constexpr int kFilesPerPage = 7;
    // Menu commands.
    static constexpr int kCmdCopy = 141;
    static constexpr int kCmdForward = 142;
    static constexpr int kCmdCopyImage = 143;
    static constexpr int kCmdSaveImageAs = 144;
    static constexpr int kCmdForwardImage = 145;
    static constexpr int kCmdSaveFile = 147;
    static constexpr int kCmdSaveFileAs = 148;
    static constexpr int kCmdCancelFile = 150;
    static constexpr int kCmdOpenFile = 151;
    static constexpr int kCmdOpenFolder = 152;
    static constexpr int kCmdForwardFile = 153;
    // File dialog purposes.
    static constexpr int kSaveFileAs = 10;
    static constexpr int kSaveImageAs = 11;
    static constexpr int kExportFile = 12;

    explicit ChatHistory(IChatView* view);
    ~ChatHistory();
    ChatHistory(const ChatHistory&) = delete;
    ChatHistory& operator=(const ChatHistory&) = delete;

    // Shows the message in the panel: at once when the panel is open, else once it opened and loaded.
    void LocateIm(const CString& id, const CString& messageId);

    void LoadHistory(const CString& id);
    void ShowDay(const CString& id, const Poco::LocalDateTime& day);
    void MoreImages(const CString& id);
    void MoreFiles(const CString& id);
    void CloseHistory(const CString& id);
    void SyncArchive(const CString& id);
    void OnImChanged(const ImMsg& message);
    bool IsOpen(const CString& id) const;


private:
    friend struct ChatHistoryCompletions;
    struct DayCount {
        Poco::LocalDateTime day;
        int count = 0;
    };
    struct SessionState {
        CString id;
        Poco::LocalDateTime openTime;
        std::vector<DayCount> allDays;    // newest first
        std::vector<DayCount> imageDays;  // newest first
        std::vector<ImMsg> dayMessages;   // newest first
        std::vector<ImMsg> imageMessages;
        std::vector<ImMsg> fileMessages;
        int imageCursor = 0;
        int fileOffset = 0;
        int generation = 0;  // which load the state belongs to
    };
    // A page request of the panel or a step of a load: which session, which step.
    struct HistoryContext : CancelContext {
        CString id;
        int step = 0;
        int generation = 0;
    };
    struct ReceiveContext : AsyContext {
        CString id;
        CString messageId;
        CString itemId;
        CString path;
        bool unread = false;
    };
    enum Step { kCountAll, kCountImages, kDayMessages, kLoadImages, kLoadFiles, kShowDay, kMoreImages, kMoreFiles };

    void OnViewEvent(int code, void* argument);
    // ---- loading
    HistoryContext* NewLoadStep(const CString& id, int step);
    void OnDayCounts(const CString& id, int step, int token, const std::vector<MsgDayCount>& counts);
    void OnMessages(AsyContext* context, std::vector<ImMsg>& messages);
    void RequestDayMessages(SessionState& state, HistoryContext* context);
    // False when no image day is left.
    bool NextImagePage(SessionState& state, HistoryContext* context);
    void NextFilePage(SessionState& state, HistoryContext* context);
    void ShowHistory(const CString& id);
    bool FindDayRange(const CString& id, const Poco::LocalDateTime& day, int& offset, int& count) const;
    bool ImageMore(const SessionState& state) const;
    HistoryDayPage MakeDayPage(const CString& id, const std::vector<ImMsg>& newestFirst) const;
    HistoryImages MakeImagePage(const SessionState& state, const std::vector<ImMsg>& messages) const;
    HistoryFiles MakeFilePage(const CString& id, const std::vector<ImMsg>& messages, bool more) const;
    void OnOneMessage(const CString& id, const ImMsg& message);
    void OnArchiveProgress(const ArchiveProgressInfo& progress);
    void OnArchiveEnded(const ArchiveQueryEnd& end);
    void OnSupportMessages(const SupportMsgsResult& result);
    void OnArchiveDeleted(const ArchiveRef& ref);
    void ReloadAfterSync(const CString& id);
    void CancelPendingLoad(const CString& id);
    // ---- item actions
    SessionState* State(const CString& id);
    ImMsg* FindMessage(const CString& id, const CString& messageId, bool day, bool images, bool files);
    void ShowItemMenu(const HistoryMenuRequest& request);
    void OnMenuCommand(const ChatMenuCommand& command);
    void SaveImageAs(const CString& id, const CString& messageId);
    void SaveFileAs(const CString& id, const CString& messageId);
    void SaveFile(const CString& id, const CString& messageId);
    void ExportHistory(const CString& id);
    void HandleEndFileDialog(const FileDialogResult& result);
    void OpenImage(const HistoryItemRef& ref);
    void OpenFile(const CString& id, const CString& messageId);
    void OpenFileItem(const CString& id, const CString& messageId);
    void OpenFileFolder(const CString& id, const CString& messageId);
    void CancelTransfer(const CString& id, const CString& messageId);
    // Opens the local file of the item; a missing one is received again (then opened when `reopen`).
    void OpenLocal(const CString& id, const CString& itemId, const CString& path, bool reopen);
    void OnFileReceived(AsyContext* context, void* result);
    void OnReopenReceived(AsyContext* context, void* result);
    void OnImageReceived(AsyContext* context, void* result);
    // ---- voice
    void PlayVoice(const CString& id, const CString& messageId);
    void PlayVoiceFile(const CString& id, const CString& messageId, const CString& path, bool unread);
    void OnVoiceReceived(AsyContext* context, void* result);
    void OnVoiceState(const AudioItem* item);
    // ---- forward
    void StartForward(const CString& target);
    void OnForwarded(AsyContext* context, int result);
    void DelayForward(AsyContext* data, TimerTick* tick);
    void Toast(const CString& id, const char16_t* key);

    IChatView* m_view;
    std::intptr_t m_liveId = 0;
    int m_generation = 0;
    ICtrl_Im* m_im = nullptr;
    ICtrl_UserSession* m_userSession = nullptr;
    OwnedTimer m_forwardTimer;
    bool m_voiceConnected = false;
    std::vector<CString> m_openSessions;
    std::map<CString, HistoryContext*> m_pendingLoads;  // not owned: the request carries it
    std::map<CString, int> m_loadTokens;                // the day-count request of the load in flight
    std::map<CString, SessionState> m_states;
    struct PlayingVoice {
        CString messageId;
        CString id;
        bool unread = false;
    } m_playing;
    CString m_menuImageItem;
    std::map<CString, CString> m_pendingLocates;
};
