#pragma once
// The main window's "call" tab: one list of everything (conferences in progress, booked conferences,
// conference records and calls), a calls-only and a conferences-only list, rebuilt 500 ms after the last
// change; the red points of the "call" and "conf" tabs; the entries' menus; the dial pad's search (only
// the newest text's answer is shown); and the call records stored with their owner (the member or public
// account whose number it is). User-interface thread only.
#include <cstdint>
#include <map>
#include <vector>

#include "Module/Service/CallRecords.h"
#include "Module/Service/OwnedTimer.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "common/Utility/HtmlListBuilder.h"

class IMainView;
class VCard;
struct ConfInfo;
struct ConfStateEvent;
struct ConfMember;
struct MemberStateEvent;
struct SearchContactsReply;

class MainConf {
public:
    // Menu commands of the entries.
    enum Command : int {
        kCmdChat = 52,
        kCmdProfile = 53,
        kCmdDeleteCalls = 54,
        kCmdCallBack = 55,
        kCmdCallNumber = 56,
        kCmdDeleteRecord = 211,
        kCmdPin = 212,
        kCmdUnpin = 213,
    };
    static constexpr int kRefreshMs = 500;
    static constexpr unsigned kListLimit = 500;
    static constexpr std::size_t kDialResults = 100;
    // Cards read after a dial search's answer redraw its list once, this long after the first of them.
    static constexpr int kDialRedrawMs = 100;

    explicit MainConf(IMainView* view);
    ~MainConf();
    MainConf(const MainConf&) = delete;
    MainConf& operator=(const MainConf&) = delete;

    // A call placed through the server's call-back: recorded with type 4 and its owner.
    void RecordDialledCall(const CString& partyId, const CString& number);

private:
    struct Entry {
        CString id;
        std::int64_t time = 0;
    };
    // One contact the dial search found, and what of it matched the text.
    struct DialResult {
        CString id;
        CString match;
        int matchKind = 0;
    };

    void OnViewEvent(int code, void* argument);
    void OnTabChanged(int tab);
    void OnLogout(int reason);
    void OnConfCallEvent(const ConfInfo& conf, const CallInfo& call);
    void OnMemberStateChanged(const MemberStateEvent& event, const ConfMember& member, int state);
    void OnConfListLoaded();
    void OnConfStateChanged(const ConfStateEvent& event);
    void OnVCardChanged(const VCard* old, const VCard* card);
    void OnRecordAdded(const CallRecord& record);
    void OnRecordFinished(const CallRecord& record);
    void OnAvatarChanged(const CString& id);
    void OnAccountsUpdated();
    void Connect(bool on);

    void ScheduleRefresh();
    void ScheduleRefreshFor(const CString& id);
    void OnRefreshTimer(AsyContext* context, TimerTick* tick);
    void Refresh();
    void ShowDetails(const std::vector<CString>& ids);
    void ShowMenu(const CString& id);
    void RunCommand(int command, const CString& id);
    void Open(const CString& id);
    void DialSearch(const CString& text, bool callOnly);
    void OnDialSearch(AsyContext* context, SearchContactsReply* reply);
    void ShowDialResults();
    void OnDialRedraw(AsyContext* context, TimerTick* tick);
    bool IsShown(const CString& partyId) const;

    // Stores a record with the member or public account its number belongs to.
    void AddWithOwner(CallRecord record, bool saved);
    void StoreRecord(CallRecord record);

    IMainView* m_view;
    OwnedTimer m_refreshTimer;
    bool m_refreshEnabled = false;
    bool m_onCallTab = false;
    std::map<CString, ConfListItem> m_confItems;
    std::map<CString, CallListItem> m_callItems;
    std::vector<CString> m_shownParties;
    bool m_confAdminFlag = false;
    CancelContext* m_dialSearch = nullptr;  // owned by its request
    CString m_dialText;
    bool m_dialCallOnly = false;  // which list the answer fills
    std::vector<DialResult> m_dialResults;  // the list shown, redrawn as their cards are read
    OwnedTimer m_dialRedraw;
};
