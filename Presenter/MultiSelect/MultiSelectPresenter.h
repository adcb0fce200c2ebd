#pragma once
// The multi-selection of one conversation's messages (IMultiSelectView), opened by the chat window on
// the message the user clicked: the stored messages page by page (100 read at a time) with check boxes;
// the ticked ones forwarded through the picker (voice and function messages and articles as their
// texts), deleted, their pictures, videos and files saved into a chosen folder (copied one after another
// off the user-interface thread, with the saving state's progress, two of one name each under a name of
// its own), or handed to a message-extension item of a work-bench application. Every outcome follows the
// controller's answers: a success shows its toast and closes the window a second later, a failure shows a
// failure and keeps it. One presenter per conversation; opened again, its window comes to the front. It
// goes with its window's close event (from a 1 ms timer) and at logout. User-interface thread only.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/AppInfo.h"
#include "Module/Service/OwnedTimer.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class IMultiSelectView;
class ICtrl_Im;
class ICtrl_UserSession;
struct MultiSelectList;
struct TimerTick;

class MultiSelectPresenter {
public:
    static constexpr int kPageSize = 100;
    static constexpr int kFirstExtCommand = 116;
    static constexpr int kLastExtCommand = 130;
    static constexpr int kCloseDelayMs = 1000;

    using OpenFn = std::function<void(const CString& sessionId, const CString& msgId)>;
    // The window of the conversation, made with `msgId` ticked or brought to the front.
    static void Open(const CString& sessionId, const CString& msgId);
    // Tests record the opens in place of the window (an empty function puts it back).
    static void SetOpenForTesting(OpenFn open);
    static MultiSelectPresenter* Find(const CString& sessionId);
    static std::size_t OpenCount();
    // Deletes the presenter of the conversation (its window closes).
    static void Remove(const CString& sessionId);

    ~MultiSelectPresenter();
    MultiSelectPresenter(const MultiSelectPresenter&) = delete;
    MultiSelectPresenter& operator=(const MultiSelectPresenter&) = delete;

    IMultiSelectView* GetView() const { return m_view; }

    struct IdsContext : AsyContext {
        std::vector<CString> ids;
    };
    struct SaveIdsContext : AsyContext {
        CString folder;
        std::vector<CString> ids;
    };
    struct SavePathContext : AsyContext {
        CString fileId;
        CString folder;
    };

private:
    MultiSelectPresenter(const CString& sessionId, const CString& msgId);

    void OnViewCreated();
    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    void LoadFirstPage();
    void LoadNextPage();
    void OnPageRead(AsyContext* context, std::vector<ImMsg>& msgs);
    void Forward(const std::vector<CString>& ids);
    void PickForwardTargets(AsyContext* context, TimerTick* tick);
    void DoForward();
    void OnForwardAnswer(AsyContext* context, int result);
    void Delete(const std::vector<CString>& ids);
    void OnDeleted(AsyContext* context, int result);
    void Save(const CString& folder, const std::vector<CString>& ids);
    void CollectSaveFiles(AsyContext* context, TimerTick* tick);
    void DoSave();
    // Queues the copy of the file into the folder (false: the file cannot be read; nothing queued).
    bool CopyToFolder(const CString& fileId, const CString& folder);
    void StartNextCopy();
    void OnCopyProgress(std::uint64_t copied);
    void OnCopied(bool ok);
    void OnSaveFileDownloaded(AsyContext* context, void* result);
    void FinishSave();
    void ShowMoreMenu(const std::vector<CString>& ids);
    void OnMoreMenuCommand(int command);
    void OnMsgExtItemDone(AsyContext* context, SilentResult* result);
    void CloseLater(int delayMs);
    void OnCloseTimer(AsyContext* context, TimerTick* tick);
    bool Connected();
    static CString MsgItemToText(const ImItem& item);

    IMultiSelectView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_Im* m_im = nullptr;
    CString m_id;
    CString m_msgId;  // the message to tick first
    Poco::LocalDateTime m_newest;
    int m_read = 0;  // messages read so far: the next page skips them
    std::map<CString, ImMsg> m_cache;

    int m_forwardPending = 0;
    int m_merge = 0;
    std::vector<CString> m_targets;
    std::vector<CString> m_forwardIds;
    std::vector<CString> m_forwardTexts;
    int m_forwardAnswers = 0;  // sends not answered yet
    int m_forwardFailed = 0;

    int m_savePending = 0;
    int m_savedAny = 0;
    CString m_saveFolder;
    std::vector<CString> m_saveFileIds;
    int m_pendingFiles = 0;
    bool m_saving = false;  // between the saving state's start and its end
    // The save's copies: waiting, the one running (its stop flag), and their bytes for the progress.
    struct Copy {
        CString source, target;
        std::uint64_t size = 0;
    };
    std::deque<Copy> m_copies;
    std::shared_ptr<std::atomic<bool>> m_copyStop;  // set: the running copy stops; null: none runs
    std::set<CString> m_saveNames;                  // the names this save gave
    std::uint64_t m_copyTotal = 0, m_copyDone = 0, m_copyRunningDone = 0;
    int m_copyPercent = -1;

    std::vector<CString> m_extSelection;
    std::map<int, AppExtItem> m_extItems;

    OwnedTimer m_pickTimer;
    OwnedTimer m_saveTimer;
    OwnedTimer m_closeTimer;
    LivePresenterSet::Id m_liveId = 0;
};
