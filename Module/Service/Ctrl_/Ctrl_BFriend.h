#pragma once
// The friends controller (see ICtrl_BFriend): the friend set and the application list in memory, loaded
// by two login tasks (level 2: the property, the friends and the stored list; level 3: the applications
// changed since the newest change time), merged with pushed events and saved to BFrd.db at most once a
// minute and at disconnection.
#include <functional>
#include <set>
#include <vector>

#include "Module/Service/ICtrl_BFriend.h"
#include "Module/Service/IModule.h"
#include "Module/Service/IncTimestamp.h"
#include "Module/Service/OwnedTimer.h"

class IProto_BFriend;
class IStorage_BFriend;
class ICtrl_UserSession;
class IConversationCtrl;
class ICtrl_ImHistory;
struct TimerTick;

class CCtrl_BFriend : public ICtrl_BFriend, public ModuleImpl<CCtrl_BFriend> {
public:
    static constexpr const char16_t* kStampKey = u"IncTimestamp.BFrdRecord";
    static constexpr const char16_t* kEnabledKey = u"friend.enabled";
    static constexpr int kSaveIntervalMs = 60000;
    static constexpr int kFriendRows = 10000;

    using Translator = std::function<CString(const CString& key, const CString& context)>;

    CCtrl_BFriend() : m_stamp(kStampKey) {}
    ~CCtrl_BFriend() override;

    void Load() override;
    void Clear() override;

    // The user interface's translator for the new-application preview ("applyFrdPreview" in
    // "ModuleCtx"); without one the preview holds the key.
    void SetTranslator(Translator translate) { m_translate = std::move(translate); }

    // ICtrl_BFriend
    void GetFriends(std::vector<CString>& out) override;
    bool IsFriend(const CString& jid) override;
    void GetApplyRecords(int start, int count, std::vector<BFrdRecord>& out) override;
    const BFrdRecord* FindApplyRecord(const CString& jid) override;
    void ClearApplyRecords() override;
    int GetUnreadCount() override;
    bool HasPendingApply() override;
    void Apply(const std::vector<CString>& jids, const std::vector<CString>& mobiles, ReplyFn done,
               AsyContext* context) override;
    void DelFriends(const std::vector<CString>& jids) override;
    void AcceptApply(const CString& jid) override;
    void RefuseApply(const CString& jid) override;
    void CancelApply(const CString& jid) override;
    void MarkRead(const CString& jid) override;
    void MarkAllRead() override;
    bool IsFriendEnabled() override { return m_enabled; }
    void UpdateIncTimestamp(const Poco::LocalDateTime& time) override;

private:
    void OnFriendsTask(std::intptr_t, int*);
    void OnApplyListTask(std::intptr_t, int*);
    void OnFriendEnabled(AsyContext*, void* reply);
    void OnGetFriends(AsyContext*, void* reply);
    void OnApplyList(AsyContext*, void* reply);
    void OnFriendEvents(const std::vector<BFrdRecord>* events);
    void OnCheckFriendApply(const CString* jid);
    void OnConnected();
    void OnDisconnected(int reason);
    void OnStampDisconnected(int reason);
    void OnSaveTimer(AsyContext*, TimerTick*);

    // Pushed events merged at once (also the queue of a failed synchronisation).
    void TakePushed(std::vector<BFrdRecord>& events);
    void MergeEvents(std::vector<BFrdRecord>& events);
    void NotifyNewApply(const std::vector<BFrdRecord>& events);
    void UpdateFriendSet(const std::vector<BFrdRecord>& events);
    void SaveIfDirty();
    BFrdRecord* Find(const CString& id);
    CString OwnBareJid() const;

    IProto_BFriend* m_proto = nullptr;
    IStorage_BFriend* m_store = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IConversationCtrl* m_conversations = nullptr;
    ICtrl_ImHistory* m_im = nullptr;
    Translator m_translate;

    bool m_dirty = false;
    OwnedTimer m_saveTimer;
    std::set<CString> m_friends;
    std::vector<BFrdRecord> m_applications;  // oldest first
    IncTimestamp<BFrdRecord> m_stamp;
    int m_friendsTask = 0;
    int m_applyListTask = 0;
    bool m_enabled = false;
};
