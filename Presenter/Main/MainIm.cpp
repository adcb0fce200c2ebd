#include "Presenter/Main/MainIm.h"

#include <algorithm>
#include <map>
#include <set>

#include "Module/Component/ImEvent.h"
#include "Module/Service/BFrdRecord.h"
#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/Ctrl_/ICtrl_Notify.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Presenter/Base/CommonCall.h"
#include "Presenter/Base/UnreadImCache.h"
#include "Presenter/Main/MainPresenter.h"
#include "base/IniSettings.h"
#include "base/Logger.h"

namespace {

constexpr const char* kMainImTag = "MainIm";
constexpr const char16_t* kNoticeSession = u"NtyId";
constexpr const char16_t* kOwnResource = u"kx";

IConversationWindows* OpenWindowOf(const CString& sessionId) {
    IConversationWindows* windows = MainPresenter::GetConversationWindows();
    return windows && windows->IsSessionOpen(sessionId) ? windows : nullptr;
}

bool SoundOn() {
    IniSettings* user = GetUserConfig();
    return (user ? user->GetInt(MainIm::kPlayImSound, 1) : 1) != 0;
}

}  // namespace

MainIm::MainIm() { Connect(true); }

MainIm::~MainIm() {
    Connect(false);
    m_slices.Drop();
    UnreadImCache::DestroyInstance();
}

void MainIm::Connect(bool on) {
    if (auto* session = GetModule<ICtrl_UserSession>()) session->LogoutSignal.Link(on, this, &MainIm::OnLogout);
    if (auto* im = GetModule<ICtrl_Im>()) {
        im->Reset.Link(on, this, &MainIm::OnReset);
        im->ImsArrived.Link(on, this, &MainIm::OnBatch);
        im->SyncDone.Link(on, this, &MainIm::OnBatchDone);
        im->ImArrived.Link(on, this, &MainIm::OnMessage);
        im->ImSending.Link(on, this, &MainIm::OnSent);
        im->MsgsRead.Link(on, this, &MainIm::OnRead);
    }
    if (auto* friends = GetModule<ICtrl_BFriend>()) {
        friends->RecordsChanged.Link(on, this, &MainIm::OnFriendRequests);
        friends->RecordsRead.Link(on, this, &MainIm::OnFriendRequestsRead);
    }
}

void MainIm::OnLogout(int) {
    m_slices.Drop();
    UnreadImCache::Instance()->Clear();
}

void MainIm::OnReset() {
    m_slices.Drop();
    UnreadImCache::Instance()->Clear();
    if (IConversationWindows* windows = MainPresenter::GetConversationWindows())
        for (const CString& id : m_batchSessions)
            if (windows->IsSessionOpen(id)) windows->SetActiveSession(id);
    m_batchSessions.clear();
}

void MainIm::OnMessage(const ImMsg& msg, int quiet) {
    KLOG_INFO(kMainImTag, u"im arrived : session = %s, id = %s", msg.SessionId, msg.Id);
    m_slices.Then([this, msg, quiet] { Deliver(msg, quiet); });
}

void MainIm::Deliver(const ImMsg& msg, int quiet) {
    if (IConversationWindows* windows = OpenWindowOf(msg.SessionId)) windows->OnSessionActivated(msg.SessionId, msg, quiet != 0);
    else UnreadImCache::Instance()->Add(msg, quiet != 0);
    if (quiet) return;
    ICtrl_Notify* notify = GetModule<ICtrl_Notify>();
    if (notify && notify->GetType(msg.SessionId) == ICtrl_Notify::kMuted && !msg.IsAtMe()) return;
    if (SoundOn()) CommonCall::PlayMessageSound();
}

void MainIm::OnSent(const ImMsg& msg) {
    m_slices.Then([msg] {
        if (IConversationWindows* windows = OpenWindowOf(msg.SessionId)) windows->OnSessionActivated(msg.SessionId, msg, true);
        else UnreadImCache::Instance()->Add(msg, true);
    });
}

// A few conversations at once; more a slice a tick, each slice whole conversations in the order first seen
// (the store groups a slice's messages by conversation). The batch's own turn copies each message once,
// into a slice sized first (a growing one would allocate again and again).
void MainIm::OnBatch(const std::vector<ImEvent>& events) {
    constexpr std::size_t kSkipped = static_cast<std::size_t>(-1);
    std::map<CString, std::size_t> sliceOf;  // a conversation's slice
    std::vector<std::size_t> sliceOfEvent(events.size(), kSkipped);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const ImEvent& event = events[i];
        m_batchSessions.insert(event.Msg.SessionId);
        if (event.Handled != 0) continue;
        const std::size_t at = sliceOf.try_emplace(event.Msg.SessionId, sliceOf.size() / kSliceConversations).first->second;
        if (at == sizes.size()) sizes.push_back(0);
        ++sizes[at];
        sliceOfEvent[i] = at;
    }
    std::vector<std::vector<ImMsg>> slices(sizes.size());
    for (std::size_t at = 0; at < sizes.size(); ++at) slices[at].reserve(sizes[at]);
    for (std::size_t i = 0; i < events.size(); ++i)
        if (sliceOfEvent[i] != kSkipped) slices[sliceOfEvent[i]].push_back(events[i].Msg);
    const auto add = [](std::vector<ImMsg>& slice) {
        return [slice = std::move(slice)]() mutable { UnreadImCache::Instance()->AddBatch(std::move(slice)); };
    };
    if (slices.size() == 1) return m_slices.Then(add(slices.front()));
    for (std::vector<ImMsg>& slice : slices) m_slices.Add(add(slice));
}

void MainIm::OnBatchDone() {
    m_slices.Then([this] { EndBatch(); });
}

void MainIm::EndBatch() {
    if (auto* friends = GetModule<ICtrl_BFriend>()) {
        std::vector<BFrdRecord> records;
        friends->GetApplyRecords(0, 50, records);
        StoreFriendRequests(records);
    }
    if (UnreadImCache::Instance()->HasUnread() && SoundOn()) CommonCall::PlayMessageSound();
    if (IConversationWindows* windows = MainPresenter::GetConversationWindows())
        for (const CString& id : m_batchSessions)
            if (windows->IsSessionOpen(id)) windows->SetActiveSession(id);
}

void MainIm::OnRead(const std::vector<SessionReadInfo>& entries) {
    m_slices.Then([entries] { Read(entries); });
}

void MainIm::Read(const std::vector<SessionReadInfo>& entries) {
    UnreadImCache* store = UnreadImCache::Instance();
    for (const SessionReadInfo& entry : entries) {
        if (entry.UnreadCount != 0) {
            store->Remove(entry.SessionId, entry.Ids);
            continue;
        }
        if (IConversationWindows* windows = OpenWindowOf(entry.SessionId)) windows->SetActiveSession(entry.SessionId);
        store->RemoveSession(entry.SessionId);
    }
}

// Pending requests wait in the notification conversation; read ones quietly.
void MainIm::StoreFriendRequests(const std::vector<BFrdRecord>& records) {
    UnreadImCache* store = UnreadImCache::Instance();
    // each batch end reads the list again, and a batch can hold a request twice (the list, and its push that
    // came meanwhile): a request already waiting is not counted twice
    std::set<CString> waiting;
    for (const ImMsg& m : store->GetIms(kNoticeSession)) waiting.insert(m.Id);
    for (const BFrdRecord& record : records) {
        if (record.State != BFrdRecord::kApply || !waiting.insert(record.Id).second) continue;
        ImMsg msg;
        msg.Id = record.Id;
        msg.SessionId = kNoticeSession;
        msg.MsgType = 0;
        msg.DateTime = record.Time;
        store->Add(msg, record.IsRead != 0);
    }
}

void MainIm::OnFriendRequests(int from, const std::vector<BFrdRecord>* records) {
    if (!records) return;
    m_slices.Then([this, copy = *records] { StoreFriendRequests(copy); });
    // an application accepted on one of the user's own clients opens the conversation with its party
    if (from != ICtrl_BFriend::kFromPush) return;
    IConversationWindows* windows = MainPresenter::GetConversationWindows();
    for (const BFrdRecord& record : *records)
        if (record.State == BFrdRecord::kDoAcceptApply && record.Op.resource == kOwnResource && windows)
            windows->OpenChatSession(record.Peer, CString());
}

void MainIm::OnFriendRequestsRead(const std::vector<CString>* ids) {
    if (ids) m_slices.Then([copy = *ids] { UnreadImCache::Instance()->Remove(kNoticeSession, copy); });
}
