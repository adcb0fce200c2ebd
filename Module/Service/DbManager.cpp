#include "Module/Service/DbManager.h"

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/IData_UserSession.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "platform/win32/Clock.h"

namespace {
constexpr const char* kDbManagerTag = "DbMgr";
}  // namespace

DbManager::~DbManager() {
    // (its login task goes with the session controller: modules go only at shutdown)
    if (ICtrl_UserSession* session = GetExistingModule<ICtrl_UserSession>(); session && session == m_session)
        session->LogoutSignal.Disconnect(this, &DbManager::OnLogout);
}

void DbManager::Load() {
    m_session = GetModule<ICtrl_UserSession>();
    if (!m_session) return;
    m_session->LogoutSignal.Connect(this, &DbManager::OnLogout);
    m_task = m_session->RegTask(0, ICtrl_UserSession::TaskFn(this, &DbManager::OnLoginTask), 0);
}

void DbManager::Register(IDb* store) {
    m_stores.push_back(store);
}

void DbManager::Unregister(IDb* store) {
    auto it = std::find(m_stores.begin(), m_stores.end(), store);
    if (it != m_stores.end()) m_stores.erase(it);
}

void DbManager::OnLoginTask(std::intptr_t, int*) {
    if (!m_session) return;
    if (!m_session->IsLoginTaskRun()) {  // a reconnection: the stores stay as they are
        if (m_opened) m_session->EndTask(m_task);
        if (m_opened || m_opening) return;  // an opening ends the task when it is done
    }
    const std::intptr_t run = ++m_run;
    m_session->GetSystemProperty({kKeyProperty}, CString(), CString(), CString(),
                                 ICtrl_UserSession::ReplyFn(this, &DbManager::OnGotDbkey),
                                 new AsyContext(reinterpret_cast<void*>(run)));
}

void DbManager::OnGotDbkey(AsyContext* context, void* reply) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (!m_session || context->m_user != m_run || !m_session->IsLogin()) return;  // the login it was for is over
    const auto& answer = *static_cast<const SystemPropertyReply*>(reply);
    IData_UserSession* data = GetModule<IData_UserSession>();
    if (!data) return Fail(u"no session data");
    // The session's key is the stores' while they open: it changes only between openings.
    if (!m_opening) data->GetUserFolders().dbKey.Empty();  // never the key of an earlier login
    if (answer.code != 0 && !m_session->IsConnected()) {
        // The connection went first: a logout completes now, or the reconnection's run asks again.
        KLOG_INFO(kDbManagerTag, u"DbManager::OnGotDbkey: the connection was lost before the key came");
        return;
    }
    if (answer.code != 0) return Fail(u"the key request failed");
    if (answer.properties.empty() || answer.properties.front().first != kKeyProperty)
        return Fail(u"the reply carries no key");
    if (answer.properties.front().second.IsEmpty()) return Fail(u"the key is empty");
    if (m_opening) {  // an earlier login's stores are still opening: this one opens after them
        m_heldKey = answer.properties.front().second;
        m_heldRun = m_run;
        return;
    }
    StartOpening(answer.properties.front().second);
}

void DbManager::StartOpening(const CString& key) {
    CurrentUserInfo& user = GetModule<IData_UserSession>()->GetUserFolders();
    user.dbKey = key;
    KLOG_INFO(kDbManagerTag, u"DbManager::OnGotDbkey: Get DB Password and open DB (key %s)", Fingerprint(user.dbKey));
    struct Opening {
        std::intptr_t run;
        bool opened = false;
        CString failed;
    };
    const std::intptr_t run = m_run;
    m_opening = true;
    if (DispatchTask(
            GetExistingModule<ITrdDispatch>(), LogicalThread::Store, std::make_unique<Opening>(Opening{run}),
            [this](Opening& o) { o.opened = OpenStores(o.failed, o.run); }, LogicalThread::UI,
            [this](Opening& o) { OnStoresOpened(o.run, o.opened, o.failed); }))
        return;
    CString failed;  // no stores' thread: here and now
    const bool opened = OpenStores(failed);
    OnStoresOpened(run, opened, failed);
}

void DbManager::OnStoresOpened(std::intptr_t run, bool opened, const CString& failed) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    m_opening = false;
    if (run != m_run || !m_session || !m_session->IsLogin()) {
        Close();  // the login they opened for ended meanwhile
    } else if (!opened) {
        KLOG_ERROR(kDbManagerTag, u"%s::Open failed: the user is logged out", failed);
        m_session->Logout(ICtrl_UserSession::kLogoutStoreFailed, 0);  // the logout resets the queue
    } else {
        m_opened = true;
        Opened.Emit();
        m_session->EndTask(m_task);
    }
    if (m_heldRun && m_heldRun == m_run && !m_opening && m_session && m_session->IsLogin())
        StartOpening(std::exchange(m_heldKey, CString()));
    m_heldRun = 0;
}

void DbManager::Fail(const char16_t* why) {
    KLOG_ERROR(kDbManagerTag, u"DbManager::OnGotDbkey: %s; no store is opened", why);
    m_session->Logout(ICtrl_UserSession::kLogoutStoreFailed, 0);
}

int DbManager::Open() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    CString failed;
    if (OpenStores(failed)) return 1;
    KLOG_ERROR(kDbManagerTag, u"%s::Open failed: the user is logged out", failed);
    if (m_session) m_session->Logout(ICtrl_UserSession::kLogoutStoreFailed, 0);
    return 0;
}

bool DbManager::OpenStores(CString& failed, std::intptr_t run) {
    KX_DCHECK_STORE_OPENING();
    const std::vector<IDb*> stores = m_stores;  // the list changes only while the modules load
    // Each store derives its own file's key and checks its tables: they open side by side, and their
    // results are read in registration order, so the first store of the list that failed is the one named.
    struct Result {
        int opened = 0;
        DWORD start = 0, end = 0;
    };
    std::vector<Result> results(stores.size());
    std::atomic<std::size_t> next{0};
    // On the stores' thread, which waits meanwhile: this thread and up to one more per processor (two at
    // least) open them for it, each its connections of the stores' thread too. Elsewhere one at a time.
    const bool sideBySide = IsOnLogicalThread(LogicalThread::Store);
    const auto openSome = [&] {
        std::optional<StoreOpeningScope> scope;
        if (sideBySide) scope.emplace();
        for (std::size_t i; (i = next.fetch_add(1)) < stores.size();) {
            results[i].start = GetTickCount();
            results[i].opened = stores[i]->Open();
            results[i].end = GetTickCount();
            if (run && results[i].opened) {
                IDb* store = stores[i];
                DispatchTask(GetExistingModule<ITrdDispatch>(), LogicalThread::UI,
                             [this, run, store] { AnnounceOpened(run, store); });
            }
        }
    };
    // A thread that cannot start leaves its share to the others.
    const std::size_t width =
        sideBySide ? std::min<std::size_t>(stores.size(), std::max(2u, std::thread::hardware_concurrency())) : 1;
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < width; ++i) {
        try {
            threads.emplace_back(openSome);
        } catch (const std::system_error&) {
            break;
        }
    }
    openSome();
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < stores.size(); ++i) {
        if (!results[i].opened) {
            failed = stores[i]->GetName();
            return false;
        }
        KLOG_INFO(kDbManagerTag, u"%s::Open: DBTime -> start:%d, end:%d, result:%d", stores[i]->GetName(),
                  static_cast<int>(results[i].start), static_cast<int>(results[i].end),
                  static_cast<int>(results[i].end - results[i].start));
    }
    return true;
}

void DbManager::AnnounceOpened(std::intptr_t run, IDb* store) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (GetExistingModule<IDbManager>() != this || run != m_run || !m_opening || !m_session || !m_session->IsLogin())
        return;
    StoreOpened.Emit(store);
}

void DbManager::Close() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const std::vector<IDb*> stores = m_stores;
    for (IDb* store : stores) store->Close();
}

void DbManager::ClearAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const std::vector<IDb*> stores = m_stores;
    for (IDb* store : stores) store->ClearAll();
}

void DbManager::OnLogout(int) {
    ++m_run;
    m_opened = false;
    m_heldRun = 0;
    if (m_opening) return;  // the opening closes them when it ends
    // After every other handler of this logout: what the modules finish at a logout (a call it ends,
    // with the record the main window stores) reaches the stores before they close.
    if (DispatchTask(GetExistingModule<ITrdDispatch>(), LogicalThread::UI, [this] {
            if (GetExistingModule<IDbManager>() == this && !m_opening && !m_opened) Close();
        }))
        return;
    Close();
}

CString DbManager::Fingerprint(const CString& key) {
    const std::string bytes = StringHelper::CStringToUtf8(key);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    char hex[8];
    StringHelper::BytesToHex(hex, digest, sizeof hex);
    return StringHelper::Utf8ToCString(std::string(hex, sizeof hex).c_str());
}
