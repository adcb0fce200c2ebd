/*
 * Holds the personal contacts in m_contacts and fills them by two routes. After a login OnLoadTask
 * reads the store and OnLoaded takes the rows over. On a push OnSync starts a download,
 * OnReceiveContacts hands the archive to a temporary thread, and OnParseContacts swaps the outcome
 * in on the user-interface thread and writes it to the store. Once SyncStartedSignal has gone out,
 * whichever step ends the chain emits SyncEndedSignal.
 */
#include "Module/LocalContacts/LocalContactsCtrl.h"

#include <algorithm>
#include <memory>

#include "Module/File/IFileCtrl.h"
#include "Module/Org/Component/OrgPackages.h"
#include "Module/Service/DispatchTask.h"
#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/FileHelper.h"
#include "base/Format.h"
#include "base/Json16.h"
#include "base/Logger.h"
#include "base/StringHelper.h"
#include "base/Utility.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kLocalContactsCtrlTag = "LocalContacts";
constexpr unsigned kLoadLevel = 2;

// Tests for an object first because FindMember may only be called on one. The pointer leads into
// the document and lives no longer than it does.
const Json16::Value* Member(const Json16::Value& object, const char16_t* name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

CString StringMember(const Json16::Value& object, const char16_t* name) {
    const Json16::Value* v = Member(object, name);
    return v ? Json16::GetString(*v) : CString();
}

}  // namespace

// Carries the archive's path to the parsing thread and the contacts back. One thread holds it at a
// time, so it needs no lock.
struct LocalContactsCtrl::ParseContext {
    CString archive;
    bool success = false;
    std::vector<LocalContact> contacts;
};

LocalContactsCtrl::~LocalContactsCtrl() {
    // The stored pointer is only compared until the registry confirms that the same module still
    // exists, so a module destroyed earlier is not dereferenced.
    if (m_proto && GetExistingModule<ILocalContactsProto>() == m_proto)
        m_proto->SyncSignal.Disconnect(this, &LocalContactsCtrl::OnSync);
    if (m_session && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->LogoutSignal.Disconnect(this, &LocalContactsCtrl::OnLoggedOut);
}

void LocalContactsCtrl::Load() {
    m_proto = GetModule<ILocalContactsProto>();
    if (m_proto) m_proto->SyncSignal.Connect(this, &LocalContactsCtrl::OnSync);
    m_store = GetModule<ILocalContactsStorage>();
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session) m_session->LogoutSignal.Connect(this, &LocalContactsCtrl::OnLoggedOut);
    m_files = GetModule<IFileCtrl>();
    m_dispatcher = GetModule<ITrdDispatch>();
    if (m_session)
        m_loadTask = m_session->RegTask(kLoadLevel, ICtrl_UserSession::TaskFn(this, &LocalContactsCtrl::OnLoadTask), 0);
}

// Zeroing the id makes a second call harmless.
void LocalContactsCtrl::Clear() {
    if (m_loadTask && m_session && GetExistingModule<ICtrl_UserSession>() == m_session) m_session->UnregTask(m_loadTask);
    m_loadTask = 0;
}

// ---- reads

void LocalContactsCtrl::GetContacts(std::vector<LocalContact>& out) { out = m_contacts; }

const LocalContact* LocalContactsCtrl::FindContactById(const CString& id) {
    auto it = std::find_if(m_contacts.begin(), m_contacts.end(), [&](const LocalContact& c) { return c.Id == id; });
    return it == m_contacts.end() ? nullptr : &*it;
}

const LocalContact* LocalContactsCtrl::FindContactByNumber(const CString& number) {
    auto it = std::find_if(m_contacts.begin(), m_contacts.end(), [&](const LocalContact& c) { return c.Number == number; });
    return it == m_contacts.end() ? nullptr : &*it;
}

// FindNoCase gives a position, so 0, a match at the very start, counts as found. The tests are
// joined with "or", so a contact matching in several fields is added once. Unlike GetContacts,
// this keeps what `out` already holds.
void LocalContactsCtrl::SearchContacts(const LocalContactsQuery& query, std::vector<LocalContact>& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    const int f = query.Flags;
    auto holds = [&](const CString& field) { return StringHelper::FindNoCase(field, query.Text) >= 0; };
    for (const LocalContact& c : m_contacts) {
        if (((f & LocalContactsQuery::kName) && holds(c.Name)) || ((f & LocalContactsQuery::kShortPy) && holds(c.ShortPy)) ||
            ((f & LocalContactsQuery::kFullPy) && holds(c.FullPy)) || ((f & LocalContactsQuery::kNumber) && holds(c.Number)))
            out.push_back(c);
    }
}

// Without the protocol module the caller is answered before this returns, with the default status
// 3, and the context is deleted here. Otherwise ApplySync takes over both duties.
void LocalContactsCtrl::RefreshContacts(ReplyFn done, AsyContext* context) {
    if (m_proto) return m_proto->ApplySync(CString(), done, context);
    LocalContactsSyncResult failed;
    if (done) done(context, &failed);
    delete context;
}

// ---- the login and the store

void LocalContactsCtrl::OnLoadTask(std::intptr_t, int*) {
    if (!m_session) return;
    // The task has to be ended on either path: here when nothing will be read, otherwise in
    // OnLoaded once the store has answered.
    if (!m_session->IsLoginTaskRun() || !m_store) {
        m_session->EndTask(m_loadTask);
        return;
    }
    m_store->Get(ILocalContactsStorage::Callback<ILocalContactsStorage::ContactsResult>(this, &LocalContactsCtrl::OnLoaded),
                 nullptr);
}

void LocalContactsCtrl::OnLoaded(AsyContext*, ILocalContactsStorage::ContactsResult* result) {
    m_contacts = std::move(result->contacts);
    // Emitted before EndTask, so listeners have seen the contacts by the time the task is reported
    // as ended.
    ContactsLoadedSignal.Emit();
    if (m_session) m_session->EndTask(m_loadTask);
}

// Empties memory only; the stored rows stay for OnLoadTask to read at the next login. Pointers
// returned by the Find methods end here.
void LocalContactsCtrl::OnLoggedOut(int) { m_contacts.clear(); }

// ---- synchronisation

void LocalContactsCtrl::OnSync(const LocalContactsSyncEvent* event) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    CString url = event->DownloadURL;
    // Resolved before the check below, so the address tested is the very one that is downloaded.
    VizHelper::ResolveFileUrl(url, u"download");
    // The archive replaces the user's contacts: it is fetched only from the account's file service.
    if (!VizHelper::IsFileServiceUrl(url, false)) {
        KLOG_ERROR(kLocalContactsCtrlTag, u"sync %s refused: the archive is not on the file service", event->Id);
        return;
    }
    const CString temp = FileHelper::GetTempDir();
    // Leaves before SyncStartedSignal, so listeners do not see a start that has no end.
    if (!m_files || temp.IsEmpty()) return;
    SyncStartedSignal.Emit();
    // The pushed id names nothing on disk: the archive gets a name of the client's own.
    FileReceiveRequest request;
    request.Id = Utility::NewGuidString();
    request.Type = FileInfo::kPlainHttp;
    request.Transient = true;
    request.Url = url;
    // The format puts no separator between folder and name, so GetTempDir must return a path that
    // ends with one.
    request.Path = FormatW(u"%s%s.tar.gz", temp, request.Id);
    m_files->Receive(&request, IFileCtrl::FileCallback(this, &LocalContactsCtrl::OnReceiveContacts), nullptr);
}

void LocalContactsCtrl::OnReceiveContacts(AsyContext*, FileResult* result) {
    if (result->code != 0 || !result->file || !result->file->Process.Finished) {
        KLOG_ERROR(kLocalContactsCtrlTag, u"personal contacts download failed");
        SyncEndedSignal.Emit();
        return;
    }
    auto context = std::make_unique<ParseContext>();
    context->archive = result->file->Path;
    // ParseContacts gets the context alone and does not touch m_contacts, which stays with the
    // user-interface thread.
    const int task = DispatchTask(m_dispatcher, LogicalThread::Temporary, std::move(context), &LocalContactsCtrl::ParseContacts,
                                  LogicalThread::UI, [this](ParseContext& c) { OnParseContacts(c); });
    // A zero task means that OnParseContacts will not run, so the end is signalled from here.
    if (!task) SyncEndedSignal.Emit();
}

// "+86 (010) 12-34#5" becomes "+860101234#5"; a text with none of the accepted characters becomes
// empty. FindContactByNumber compares with this cleaned form.
CString LocalContactsCtrl::CleanNumber(const CString& number) {
    CString clean;
    for (int i = 0; i < number.GetLength(); ++i) {
        const char16_t c = number[i];
        if ((c >= u'0' && c <= u'9') || c == u'#' || c == u'*' || c == u'+') clean += c;
    }
    return clean;
}

// False only for text that is not JSON; a file without an "items" array is accepted and adds
// nothing. The counter runs on across files: from 0, an item with nums ["123", "4-5"] yields
// contacts 1 and 2 under one name, with numbers "123" and "45", and the next file starts at 3.
bool LocalContactsCtrl::ParseFile(const CString& text, int& counter, std::vector<LocalContact>& out) {
    Json16::Document doc;
    if (Json16::Parse(doc, text) != 0) return false;
    const Json16::Value* items = Member(doc, u"items");
    if (!items || !items->IsArray()) return true;
    for (const Json16::Value& item : items->GetArray()) {
        const Json16::Value* nums = Member(item, u"nums");
        if (!nums || !nums->IsArray()) continue;
        const CString name = StringMember(item, u"n"), shortPy = StringMember(item, u"spy"), fullPy = StringMember(item, u"fpy");
        for (const Json16::Value& num : nums->GetArray())
            out.push_back({FormatW(u"%d@localContcats", ++counter), name, shortPy, fullPy, CleanNumber(Json16::GetString(num))});
    }
    return true;
}

void LocalContactsCtrl::ParseContacts(ParseContext& context) {
    // Unpacked with the checked extraction; the archive and what came out of it are removed afterwards,
    // so the contacts do not stay readable in the temporary folder.
    int counter = 0;
    bool parsed = true;
    // Once a file fails, the later ones are ignored and the whole archive is refused, so a partial
    // list never replaces the contacts.
    const bool unpacked = OrgPackages::ReadFiles(context.archive, [&](const CString& text) {
        if (parsed && !ParseFile(text, counter, context.contacts)) parsed = false;
    });
    context.success = unpacked && parsed;
    if (!context.success) {
        KLOG_ERROR(kLocalContactsCtrlTag, u"personal contacts archive %s",
                   unpacked ? u"does not parse" : u"does not unpack");
        context.contacts.clear();
    }
}

// A failed parse leaves both memory and store as they were. An archive that parses but holds no
// contacts does empty them.
void LocalContactsCtrl::OnParseContacts(ParseContext& context) {
    if (context.success) {
        m_contacts = context.contacts;
        if (m_store) {
            // Ids restart at 1 with each archive, and Set overwrites only the ids it is given.
            // Going from five contacts to three without this Clear would leave old rows 4 and 5
            // behind. The store runs requests in order, so Clear takes effect first.
            m_store->Clear({}, nullptr);
            m_store->Set(std::move(context.contacts), {}, nullptr);
        }
    }
    SyncEndedSignal.Emit();
}
