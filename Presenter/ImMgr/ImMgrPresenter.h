#pragma once
// The message manager of one conversation (IImMgrView): its stored history by day or range of dates,
// searched within the range, a found message located in its day; voice messages played, pictures and
// files opened (or previewed online), a message copied or forwarded through the picker, the chat
// reopened, and the range on display exported to an HTML file by the message exporter with a progress
// box. One presenter per conversation; opened again, its window comes to the front (and a search text
// given then reloads the counts and searches). It reads through the message controller and writes
// nothing but the forwarded copies.
//
// A presenter goes with its window's close event and at logout. A running export goes on to its end
// reporting to nobody. User-interface thread only.
#include <Poco/LocalDateTime.h>

#include <map>
#include <memory>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/OwnedTimer.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Presenter/Base/LivePresenterSet.h"
#include "base/AsyContext.h"
#include "base/CString.h"

class IImMgrView;
class ICtrl_Im;
class ICtrl_UserSession;
class IChatMediaActions;
struct AudioItem;
struct ImFileInfo;
struct TimerTick;

class ImMgrPresenter {
public:
    // Messages of the first page; every later page holds kPageSize.
    static constexpr int kFirstPage = 99;
    static constexpr int kPageSize = 100;
    static constexpr int kSearchLimit = 100;

    // The manager of the conversation, made or brought to the front; a non-empty search text is searched
    // in it once its counts are (re)loaded.
    static void ShowImMgr(const CString& sessionId, const CString& searchText);
    // Deletes the conversation's manager, when there is one.
    static void Close(const CString& sessionId);
    static ImMgrPresenter* Find(const CString& sessionId);
    static std::size_t OpenCount();
    // What the manager opens instead of the live viewers, browser and shell (null: the live ones). Not owned.
    static void SetActionsForTesting(IChatMediaActions* actions);

    // The messages of days after `end` (newer) and of the days from `start` to `end` (within), over day
    // counts newest first; days compared by year and day of the year.
    static void CountRange(const std::vector<MsgDayCount>& counts, const Poco::LocalDateTime& start,
                           const Poco::LocalDateTime& end, int& newer, int& within);

    ~ImMgrPresenter();
    ImMgrPresenter(const ImMgrPresenter&) = delete;
    ImMgrPresenter& operator=(const ImMgrPresenter&) = delete;

    IImMgrView* GetView() const { return m_view; }
    // The messages of the range on display, newest first.
    const std::vector<ImMsg>& Loaded() const { return *m_loaded; }
    const Poco::LocalDateTime& RangeStart() const { return m_start; }
    const Poco::LocalDateTime& RangeEnd() const { return m_end; }
    bool IsExporting() const { return m_exporting; }

    // The loads' and the search's contexts.
    struct LoadContext : AsyContext {
        enum Kind { kDay, kRange, kLocate };
        CString sessionId;
        Kind kind = kDay;
        CString highlight;
    };
    struct SearchContext : AsyContext {
        CString sessionId;
        CString text;
    };
    struct VoiceContext : AsyContext {
        CString sessionId;
        CString msgId;
        CString itemId;
    };
    struct ForwardContext : AsyContext {
        CString msgId;
    };

private:
    ImMgrPresenter(const CString& sessionId, const CString& searchText);
    friend struct ImMgrCompletions;

    void OnViewCreated();
    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    void LoadDayCounts();
    void OnDayCounts(const std::vector<MsgDayCount>& counts);
    void Load(LoadContext::Kind kind, const CString& highlight);
    void OnLoaded(AsyContext* context, std::vector<ImMsg>& msgs);
    void ShowRange(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end);
    void SearchIms(const CString& text);
    void OnSearchDone(AsyContext* context, ImMsgsResult* result);
    void GetLocateIm(const CString& msgId);
    void ShowPageIms(const std::vector<CString>& ids);
    void OnImChanged(const ImMsg& msg);
    void OpenImage(const CString& msgId, const CString& imageId);
    void PlayVoice(const CString& msgId);
    void OnVoiceReceived(AsyContext* context, void* result);
    void OnPlayStateChanged(const AudioItem* item);
    void OpenFile(const CString& msgId);
    void ShowImMenu(const CString& msgId, int forward);
    void OnMenuCommand(int command, const CString& msgId);
    void ForwardIm(AsyContext* context, TimerTick* tick);
    void OnForwarded(AsyContext* context, int result);
    void HandleExportIm(const CString& path);
    void OnExportPercent(int percent);
    void OnExportEnded();
    const ImMsg* FindLoaded(const CString& msgId) const;
    void Redraw(const ImMsg& msg);

    IImMgrView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ICtrl_Im* m_im = nullptr;
    CString m_id;
    CString m_pendingSearch;
    std::vector<MsgDayCount> m_counts;  // newest day first
    // newest first; shared with a running export, copied before a change then
    std::shared_ptr<std::vector<ImMsg>> m_loaded = std::make_shared<std::vector<ImMsg>>();
    std::map<CString, ImMsg> m_cache;
    Poco::LocalDateTime m_now, m_start, m_end;
    Poco::LocalDateTime m_readTime;  // the loads read the messages older than it
    CString m_playingMsgId;
    bool m_voiceConnected = false;
    bool m_exporting = false;
    OwnedTimer m_forwardTimer;
    LivePresenterSet::Id m_liveId = 0;
};
