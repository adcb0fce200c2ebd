/*
 * Keeps the notification types in memory on the user-interface thread, while the store's reads and
 * writes run as tasks on the stores' thread. Load hooks the store's opening, which sets the
 * default type at once and fills the map of conversations later, when the read comes back. A
 * change of one conversation's type goes to the store first and reaches the map and the listeners
 * only after the store reports success.
 */
#include "Module/Service/Ctrl_/Ctrl_Notify.h"

#include <memory>
#include <utility>

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IConfig.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/Storage_/IStorage_Notify.h"
#include "Module/Service/ThreadCheck.h"

namespace {

// The read of every type: the map filled on the stores' thread.
struct NtyContext {
    std::map<CString, int> types;
};

// The write of one type and the store's answer.
struct SetNtyContext {
    CString id;
    int type = 0;
    int result = 0;  // 1 when stored
};

}  // namespace

// The registry is asked again because m_store alone cannot tell whether the store still exists;
// the signal is disconnected only when both pointers agree.
Ctrl_Notify::~Ctrl_Notify() {
    if (IStorage_Notify* store = GetExistingModule<IStorage_Notify>(); store && store == m_store)
        store->Opened.Disconnect(this, &Ctrl_Notify::OnStoreOpened);
}

void Ctrl_Notify::Load() {
    m_store = GetModule<IStorage_Notify>();
    m_dispatcher = GetModule<ITrdDispatch>();
    if (m_store) m_store->Opened.Connect(this, &Ctrl_Notify::OnStoreOpened);
}

void Ctrl_Notify::OnStoreOpened() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    IConfig* config = GetModule<IConfig>();
    // The user's value wins, then the application's, then the built-in default: each is the
    // fallback handed to the next read.
    const int appDefault = config ? config->GetAppConfig()->GetInt(kAppDefaultKey, kBuiltInDefault) : kBuiltInDefault;
    IniSettings* user = config ? config->GetUserConfig() : nullptr;
    m_defaultType = user ? user->GetInt(kUserDefaultKey, appDefault) : appDefault;
    DefaultTypeChanged.Emit(m_defaultType);

    IStorage_Notify* store = m_store;
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<NtyContext>(),
        [store](NtyContext& read) { store->GetAll(read.types); }, LogicalThread::UI,
        [this](NtyContext& read) { m_types = std::move(read.types); });
}

void Ctrl_Notify::SetDefaultType(int type) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    if (type == m_defaultType) return;
    m_defaultType = type;
    if (IniSettings* user = GetUserConfig()) user->SetInt(kUserDefaultKey, type);
    DefaultTypeChanged.Emit(type);
}

int Ctrl_Notify::GetDefaultType() { return m_defaultType; }

void Ctrl_Notify::SetType(const CString& id, int type) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    auto it = m_types.find(id);
    // A missing entry does not count as equal, so the first type set for a conversation is written
    // even if it matches the default.
    if (it != m_types.end() && it->second == type) return;
    IStorage_Notify* store = m_store;
    if (!store) return;
    DispatchTask(
        m_dispatcher, LogicalThread::Store, std::make_unique<SetNtyContext>(SetNtyContext{id, type}),
        [store](SetNtyContext& write) { write.result = store->Set(write.id, write.type); }, LogicalThread::UI,
        [this](SetNtyContext& write) {
            if (write.result != 1) return;
            m_types[write.id] = write.type;
            // Listeners get the effective type: if kFollowDefault was stored while the default is
            // 2, they are told 2.
            TypeChanged.Emit(write.id, GetType(write.id));
        });
}

int Ctrl_Notify::GetType(const CString& id) {
    auto it = m_types.find(id);
    if (it == m_types.end() || it->second == kFollowDefault) return m_defaultType;
    return it->second;
}
