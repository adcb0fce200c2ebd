#pragma once
// The personal-contacts controller (see ILocalContactsCtrl). A pushed "sync" names an archive on the
// file service: it is downloaded into the temporary folder under a name of the client's own, unpacked
// with the checked extraction, its JSON files parsed on a temporary thread, and removed again; a
// complete parse replaces the contacts in memory and in the store.
#include <vector>

#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/LocalContacts/ILocalContactsStorage.h"
#include "Module/Service/IModule.h"

class ICtrl_UserSession;
class IFileCtrl;
class ITrdDispatch;
struct FileResult;

class LocalContactsCtrl : public ILocalContactsCtrl, public ModuleImpl<LocalContactsCtrl> {
public:
    LocalContactsCtrl() = default;
    ~LocalContactsCtrl() override;

    void Load() override;
    void Clear() override;

    // ILocalContactsCtrl
    void GetContacts(std::vector<LocalContact>& out) override;
    const LocalContact* FindContactById(const CString& id) override;
    void RefreshContacts(ReplyFn done, AsyContext* context) override;
    void SearchContacts(const LocalContactsQuery& query, std::vector<LocalContact>& out) override;
    const LocalContact* FindContactByNumber(const CString& number) override;

    // One JSON file of the archive: a record per number of every item of "items", numbered on from
    // `counter`. False when the text does not parse (or passes the JSON limits).
    static bool ParseFile(const CString& text, int& counter, std::vector<LocalContact>& out);
    // The number as dialled: only 0-9, "#", "*" and "+" kept.
    static CString CleanNumber(const CString& number);

private:
    struct ParseContext;

    void OnLoadTask(std::intptr_t, int*);
    void OnLoaded(AsyContext*, ILocalContactsStorage::ContactsResult* result);
    void OnLoggedOut(int reason);
    void OnSync(const LocalContactsSyncEvent* event);
    void OnReceiveContacts(AsyContext*, FileResult* result);
    static void ParseContacts(ParseContext& context);
    void OnParseContacts(ParseContext& context);

    ILocalContactsProto* m_proto = nullptr;
    ILocalContactsStorage* m_store = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    IFileCtrl* m_files = nullptr;
    ITrdDispatch* m_dispatcher = nullptr;
    int m_loadTask = 0;
    std::vector<LocalContact> m_contacts;
};
