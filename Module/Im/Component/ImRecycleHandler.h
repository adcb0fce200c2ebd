#pragma once
// Deletes old messages from the message store when the company's server configuration asks for it:
// unread messages after a long idle time, read messages after a short one, each pass again after its
// interval. After a pass the recent-conversation list follows what is left, and the local caches of
// received images, voice messages and videos are emptied, with the received files of the deleted
// messages. Off by default and whenever the server does not enable it. Owned by the message controller,
// which hands it its unread cache, read-state and conversation-refresh operations and asks for the configuration a while
// after each login.
//
// User-interface thread only, but for the emptying of the folders on a temporary thread. Nothing is
// deleted outside the user's own folders: a folder that resolves elsewhere (through a link) is left
// alone, only files whose folder resolves inside the received-files folder go, and the folder chosen
// for saving files (User_Profile.DefaultFileSavePath) is never emptied.
#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Module/Service/ConfigRecords.h"
#include "base/AsyContext.h"
#include "base/CString.h"
#include "base/FastDelegate.h"

class IConfigCtrl;
class IConversationCtrl;
class ICtrl_UserSession;
class IStorage_Im;
class ITimer;
class ITrdDispatch;
struct ImMsgsResult;
struct RecycleLife;
struct TimerTick;

// What the server set (spans in microseconds).
struct RecycleSettings {
    static constexpr std::int64_t kMinute = 60LL * 1000000;
    static constexpr std::int64_t kDay = 24 * 60 * kMinute;

    bool UnreadEnabled = false;
    std::int64_t UnreadIdle = 90 * kDay;
    std::int64_t UnreadInterval = kDay;
    bool ReadEnabled = false;
    std::int64_t ReadIdle = 30 * kMinute;
    std::int64_t ReadInterval = 5 * kMinute;
};

// What a pass leaves for the temporary thread: folders to empty and files to delete, checked there.
struct RecycleFolderJob {
    // A folder of the user's below its root (the user's folder, or its sibling for the pictures); it is
    // touched only when it still lies below the root with every link resolved.
    struct Folder {
        CString Root;
        CString Path;
    };
    std::vector<Folder> Folders;  // emptied, the folders themselves stay
    Folder FileRecv;              // the files below are deleted only when their folder lies inside it
    std::vector<CString> Files;
    CString SaveFolder;           // the user's chosen save folder: never touched
};

class ImRecycleHandler {
public:
    using UnreadCachesFn = fastdelegate::FastDelegate<bool(std::vector<ImMsg>& msgs)>;
    using ReadStatesFn = fastdelegate::FastDelegate<void(const std::vector<CString>& ids)>;
    // The listed conversations take their newest stored message, or leave the list without one.
    using RefreshFn = fastdelegate::FastDelegate<void(const std::set<CString>& sessionIds)>;

    // The shortest interval between two passes, whatever the server says.
    static constexpr int kMinIntervalMs = 60000;

    // Looks up the store, the configuration controller, the timers, the conversation list, the
    // dispatcher and the session (those missing are left out) and follows the pushed configuration and
    // the session's disconnections.
    ImRecycleHandler(UnreadCachesFn unreadCaches, ReadStatesFn applyReadStates, RefreshFn refreshConversations);
    ~ImRecycleHandler();
    ImRecycleHandler(const ImRecycleHandler&) = delete;
    ImRecycleHandler& operator=(const ImRecycleHandler&) = delete;

    // The general configuration's names, in the order they are asked.
    static const std::vector<CString>& SettingNames();

    // Asks the server's settings; both passes run when the answer came (a failed one keeps the settings).
    void RequestConfig();
    void RecycleUnreadIm();
    void RecycleReadIm();
    // The connection dropped: no pass until the next configuration answer.
    void StopTimers();
    // Whether the unread cache holds every unread message (known from the login's unread load on; not
    // from a login's reset until then). A pass asked while it is not known waits for it: the cache is
    // what keeps the unread messages from a pass of the read ones.
    void SetUnreadKnown(bool known);

    const RecycleSettings& Settings() const { return m_settings; }
    bool UnreadTimerPending() const { return m_unreadTimer != -1; }
    bool ReadTimerPending() const { return m_readTimer != -1; }

    // Empties the job's folders and deletes its files (any thread; only files on disk are touched).
    static void ClearCacheFolders(const RecycleFolderJob& job);

private:
    class FileMsgsContext;

    void Recycle(bool unread);
    void ApplyPair(const CString& name, const CString& value, bool pushed);
    void Arm(bool unread);
    void OnConfig(AsyContext* context, void* reply);
    void OnConfigChanged(const PropertyList* properties);
    void OnDisconnected(int reason);
    void OnUnreadTimer(AsyContext* context, TimerTick* tick);
    void OnReadTimer(AsyContext* context, TimerTick* tick);
    void UpdateConversations(const Poco::LocalDateTime& before);
    void OnFileMsgs(AsyContext* context, ImMsgsResult* result);
    RecycleFolderJob FolderJob() const;
    void StartClearing(RecycleFolderJob job);
    bool Alive(ITimer* timer) const;

    UnreadCachesFn m_unreadCaches;
    ReadStatesFn m_applyReadStates;
    RefreshFn m_refreshConversations;
    IStorage_Im* m_store = nullptr;
    IConfigCtrl* m_config = nullptr;
    ITimer* m_timer = nullptr;
    IConversationCtrl* m_conversations = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    RecycleSettings m_settings;
    int m_unreadTimer = -1;
    int m_readTimer = -1;
    bool m_unreadKnown = true;
    bool m_waitingUnread = false, m_waitingRead = false;  // passes asked while the unread state was unknown
    std::shared_ptr<RecycleLife> m_life;  // store and configuration answers find the handler only while it lives
};
