/*
 * Keeps the sorted conversation list in memory and passes its changes on to the storage. Update,
 * Remove, RemoveAll and SetTop share one path: change m_list, drop the shared snapshot, record the
 * change if a load is pending, write to the storage, then emit Changed. The login task requests
 * the saved rows; the list accepts changes meanwhile, and ApplyLoaded replays them over the rows
 * when they arrive. Messages come in through UpdateByMsgs, which first turns each into a preview
 * entry.
 */
#include "Module/Conversation/ConversationCtrl.h"

#include <algorithm>

#include "Module/Service/ICtrl_UserSession.h"
#include "Module/Service/ITrdDispatch.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ThreadCheck.h"
#include "base/Logger.h"
#include "base/TimeHelper.h"
#include "common/Utility/VizHelper.h"

namespace {

constexpr const char* kConversationCtrlTag = "Conv";
constexpr unsigned kLoadLevel = 2;

CString Translate(const ImLocale& locale, const char16_t* key) {
    return locale.Translate ? locale.Translate(key, u"ModuleCtx") : CString(key);
}

// The translation of "unknownMsgPreview" with the item's type in place of its "%s"; the type is text
// from outside, so it is put in, never used as a format.
CString UnknownPreview(const ImLocale& locale, const CString& type) {
    const CString text = Translate(locale, u"unknownMsgPreview");
    const int at = text.Find(u"%s");
    // "New %s message" with the type "poll" gives "New poll message". A translation without the
    // mark is returned unchanged, as is the bare key when there is no translator.
    return at < 0 ? text : text.Left(at) + type + text.Mid(at + 2);
}

// Fills the preview of an entry from one content item: the kind and the text appended.
void AppendItemPreview(const ImItem& item, const ImLocale& locale, ConversationInfo& entry) {
    const CString& type = item.GetType();
    // Set anew for each item, so the last item of a message decides the kind, while the texts of
    // all items are joined in Content.
    entry.Type = ConversationInfo::kOrdinary;
    if (type == ImType::kFile || type == ImType::kMsgFile || type == ImType::kFolder) {
        entry.Content += Translate(locale, u"fileMsgPreview");
    } else if (type == ImType::kImage) {
        entry.Content += Translate(locale, u"imageMsgPreview");
    } else if (type == ImType::kVoice) {
        entry.Content += Translate(locale, u"voiceMsgPreview");
    } else if (type == ImType::kShortVideo) {
        entry.Content += Translate(locale, u"videoMsgPreview");
    } else if (type == ImType::kCustomMsgType) {
        entry.Content += Translate(locale, u"customMsgPreview");
    } else if (type == ImType::kFunction) {
        entry.Content += u"[" + item.GetField(ImField::kName) + u"]";
    } else if (type == ImType::kRedPacket) {
        entry.Type = ConversationInfo::kNotice;
        entry.Content += Translate(locale, u"redPacketMsgPreview");
        // Drops the sender that MsgToConversation filled in, so this notice carries none.
        entry.InnerId.Empty();
    } else if (type == ImType::kText || type == ImType::kEmoticon || type == ImType::kError) {
        entry.Content += item.GetText();
    } else {
        entry.Content += UnknownPreview(locale, type);
    }
}

// Whole milliseconds since 1970-01-01 UTC.
std::int64_t Millis(const Poco::LocalDateTime& time) { return TimeHelper::ToTimestamp(time) / 1000; }

}  // namespace

void ConversationCtrl::Clear() {
    // The task is removed only while the registry still holds the same session; a session released
    // earlier is left alone.
    if (m_session && m_loadTask && GetExistingModule<ICtrl_UserSession>() == m_session)
        m_session->UnregTask(m_loadTask);
    m_loadTask = 0;
}

void ConversationCtrl::Load() {
    // The storage may be absent: each later use checks for null, and the list then lives in memory
    // only.
    m_store = GetModule<IConversationStorage>();
    m_session = GetModule<ICtrl_UserSession>();
    if (m_session)
        m_loadTask = m_session->RegTask(kLoadLevel, ICtrl_UserSession::TaskFn(this, &ConversationCtrl::OnLoadTask), 0);
}

void ConversationCtrl::MsgToConversation(const std::vector<ImMsg>& msgs, std::vector<ConversationInfo>& out,
                                         const ImLocale& locale) {
    // One line a batch: a sync's thousands of messages are not logged one by one.
    if (!msgs.empty()) {
        KLOG_INFO(kConversationCtrlTag,
                  u"Insert Msgs To Conversation : count = %d, first = %s (session = %s, time = %s), last = %s "
                  u"(session = %s, time = %s)",
                  static_cast<int>(msgs.size()), msgs.front().Id, msgs.front().SessionId,
                  VizHelper::ServerTimeToString(msgs.front().DateTime), msgs.back().Id, msgs.back().SessionId,
                  VizHelper::ServerTimeToString(msgs.back().DateTime));
    }
    // One entry per message, in message order: three messages of one session give three entries,
    // and MergeEntries settles which of them stays.
    for (const ImMsg& msg : msgs) {
        ConversationInfo entry;
        entry.Id = msg.SessionId;
        entry.InnerId = msg.From;
        entry.Time = msg.DateTime;
        entry.IsTop = false;
        entry.Type = ConversationInfo::kOrdinary;
        // Tested before the content, so a recalled message shows the notice and not what it said.
        if (msg.MsgType == ImMsg::kMsgRecalled) {
            entry.Type = ConversationInfo::kNotice;
            entry.Content = Translate(locale, u"cancelMsgPreview");
        } else if (!msg.NewsItems.empty()) {
            const std::vector<ImItem>& articles = msg.NewsItems.front().Items;
            // Only the first article of the first group gives the preview; a group without
            // articles leaves it empty.
            if (!articles.empty()) entry.Content = articles.front().GetTitle();
        } else {
            for (const ImItem& item : msg.CItems) AppendItemPreview(item, locale, entry);
        }
        out.push_back(std::move(entry));
    }
}

// ---- reading

void ConversationCtrl::GetAll(std::vector<ConversationInfo>& out) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Appends to out without emptying it.
    out.insert(out.end(), m_list.begin(), m_list.end());
}

std::shared_ptr<const std::vector<ConversationInfo>> ConversationCtrl::GetShared() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // Copied on the first request after a change and then shared until the next change resets it.
    // A holder of an older snapshot keeps its own unchanged copy.
    if (!m_shared) m_shared = std::make_shared<const std::vector<ConversationInfo>>(m_list.begin(), m_list.end());
    return m_shared;
}

ConversationInfo* ConversationCtrl::FindEntry(const CString& id) {
    // The pointer leads into the list itself. It survives Sort, which relinks nodes without moving
    // them, but not the removal of its entry.
    auto it = std::find_if(m_list.begin(), m_list.end(), [&](const ConversationInfo& e) { return e.Id == id; });
    return it == m_list.end() ? nullptr : &*it;
}

const ConversationInfo* ConversationCtrl::Find(const CString& id) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    return FindEntry(id);
}

int ConversationCtrl::IndexOf(const CString& id) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    int index = 0;
    for (const ConversationInfo& entry : m_list) {
        if (entry.Id == id) return index;
        ++index;
    }
    return -1;
}

// ---- changes of the list alone

void ConversationCtrl::MergeEntries(const std::vector<ConversationInfo>& entries, bool force,
                                    std::set<CString>& changedIds, std::vector<ConversationInfo>& toStore) {
    for (const ConversationInfo& input : entries) {
        ConversationInfo* stored = FindEntry(input.Id);
        if (!stored) {
            // A new conversation is taken whole, including IsTop, and goes to the end; callers
            // sort afterwards.
            m_list.push_back(input);
            changedIds.insert(input.Id);
            toStore.push_back(input);
            continue;
        }
        // Compared in whole milliseconds, with ties accepted: an input at 10.0001 s still replaces
        // an entry at 10.0005 s, as both count as 10000. With force an older input replaces a
        // newer entry too.
        if (!force && Millis(input.Time) < Millis(stored->Time)) continue;
        // IsTop is deliberately not copied: entries made from messages have it false, and taking
        // it over would unpin the conversation at its next message.
        stored->Id = input.Id;
        stored->InnerId = input.InnerId;
        stored->Type = input.Type;
        stored->Content = input.Content;
        stored->Time = input.Time;
        changedIds.insert(input.Id);
        toStore.push_back(*stored);
    }
}

void ConversationCtrl::RemoveEntries(const std::vector<CString>& ids) {
    for (const CString& id : ids) {
        auto it = std::find_if(m_list.begin(), m_list.end(), [&](const ConversationInfo& e) { return e.Id == id; });
        if (it != m_list.end()) m_list.erase(it);
    }
}

ConversationInfo* ConversationCtrl::Pin(const CString& id, bool top) {
    ConversationInfo* entry = FindEntry(id);
    // Null stands both for an unknown id and for a pin state that is already right; SetTop then
    // stores and emits nothing.
    if (!entry || entry->IsTop == top) return nullptr;
    entry->IsTop = top;
    return entry;
}

void ConversationCtrl::Sort() { m_list.sort(&ConversationInfo::Before); }  // stable

void ConversationCtrl::Remember(Change change) {
    // Needed only while a load is pending, because the rows it brings replace the whole list.
    if (m_loading) m_sinceLoad.push_back(std::move(change));
}

// ---- the operations

bool ConversationCtrl::Update(const std::vector<ConversationInfo>& entries, bool force) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    std::set<CString> changedIds;
    std::vector<ConversationInfo> toStore;
    MergeEntries(entries, force, changedIds, toStore);
    m_shared.reset();
    // Records the input, not the merged result: the replay has to compare it again with the rows
    // that were read.
    Remember({Change::kMerge, entries, {}, force});
    if (m_store) m_store->Set(toStore, {}, nullptr);
    // Sorted before the signal, so that handlers find the new order.
    Sort();
    const ConversationChange change{ConversationChange::kUpdated, {changedIds.begin(), changedIds.end()}};
    // Emitted even when every input was too old, with an empty id list; the return value tells the
    // two cases apart.
    Changed.Emit(change);
    return !changedIds.empty();
}

bool ConversationCtrl::UpdateByMsgs(const std::vector<ImMsg>& msgs, bool force) {
    std::vector<ConversationInfo> entries;
    MsgToConversation(msgs, entries, m_locale);
    return Update(entries, force);
}

bool ConversationCtrl::Remove(const std::vector<CString>& ids) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    RemoveEntries(ids);
    m_shared.reset();
    // All ids are recorded, also those not in the list, since the rows still being read may
    // contain them.
    Remember({Change::kRemove, {}, ids});
    if (m_store) m_store->Del(ids, {}, nullptr);
    const ConversationChange change{ConversationChange::kRemoved, ids};
    Changed.Emit(change);
    // Tells whether ids were given, not whether any of them was in the list.
    return !ids.empty();
}

bool ConversationCtrl::RemoveAll() {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    ConversationChange change{ConversationChange::kRemoved, {}};
    // The ids are collected before the list is emptied, as the signal has to name them.
    for (const ConversationInfo& entry : m_list) change.Ids.push_back(entry.Id);
    m_list.clear();
    m_shared.reset();
    Remember({Change::kRemoveAll, {}, {}});
    if (m_store) m_store->Clr({}, nullptr);
    Changed.Emit(change);
    return !change.Ids.empty();
}

bool ConversationCtrl::SetTop(const CString& id, bool top) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    ConversationInfo* entry = Pin(id, top);
    if (!entry) return false;
    m_shared.reset();
    Remember({Change::kPin, {}, {id}, top});
    if (m_store) m_store->Set({*entry}, {}, nullptr);
    Sort();
    const ConversationChange change{ConversationChange::kPinned, {id}};
    Changed.Emit(change);
    return true;
}

// ---- the load after login

void ConversationCtrl::OnLoadTask(std::intptr_t, int*) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // A reconnection keeps the list as it is.
    if (!m_session->IsLoginTaskRun()) {
        m_session->EndTask(m_loadTask);
        return;
    }
    // Set before the request, so that changes made from here on are recorded for the replay.
    m_loading = true;
    m_sinceLoad.clear();
    auto* context = new AsyContext;
    // Marks the answer with its load: if a second login starts load 2 while load 1 is pending, the
    // answer marked 1 is ignored and the one marked 2 applied.
    context->m_user = ++m_loadNumber;
    if (m_store) {
        m_store->Get(IConversationStorage::GetCallback(this, &ConversationCtrl::OnLoaded), context);
        return;
    }
    // Without a storage the same path runs on an empty result, so recorded changes, Loaded and
    // EndTask are handled alike. The context was not handed on, so it is deleted here.
    IConversationStorage::GetResult none;
    OnLoaded(context, &none);
    delete context;
}

void ConversationCtrl::OnLoaded(AsyContext* context, IConversationStorage::GetResult* result) {
    KX_DCHECK_ON_THREAD(LogicalThread::UI);
    // The answer to an earlier login's load, overtaken by a newer one.
    if (!m_loading || !context || context->m_user != m_loadNumber) return;
    // Cleared before Loaded is emitted, so changes made by its handlers are not recorded for a
    // replay that is already over.
    m_loading = false;
    ApplyLoaded(result->entries);
    Loaded.Emit();
    m_session->EndTask(m_loadTask);
}

void ConversationCtrl::ApplyLoaded(std::vector<ConversationInfo>& rows) {
    // Replaces everything in the list; what was changed during the load returns only through the
    // replay below.
    m_list.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    m_shared.reset();
    Sort();
    // Every id the changes wrote, whatever they do to the rows read.
    std::set<CString> written;
    std::vector<ConversationInfo> unused;
    // Replayed in the order they were made. Say the row of A is pinned with time 50 and a message
    // at 80 came during the load: the merge gives A the new text and time 80 and keeps it pinned.
    for (const Change& change : m_sinceLoad) {
        switch (change.kind) {
            case Change::kMerge:
                MergeEntries(change.entries, change.flag, written, unused);
                // Adds the ids the merge skipped as too old. If the row of A has time 90 and the
                // change 80, the list keeps 90, yet Update may already have stored the entry of
                // 80, so A must be written again.
                for (const ConversationInfo& entry : change.entries) written.insert(entry.Id);
                Sort();
                break;
            case Change::kRemove:
                // An id written by an earlier change stays in the set; the lookup below then finds
                // no entry and leaves it out.
                RemoveEntries(change.ids);
                break;
            case Change::kRemoveAll:
                m_list.clear();
                break;
            case Change::kPin:
                Pin(change.ids.front(), change.flag);
                // Noted even if the row read was already in that state, because SetTop stored an
                // entry made without that row.
                written.insert(change.ids.front());
                Sort();
                break;
        }
    }
    m_sinceLoad.clear();
    // What the changes wrote was made without the rows read; write what they leave now.
    std::vector<ConversationInfo> rewrite;
    // Takes the final state of each id once, however many changes touched it.
    for (const CString& id : written)
        if (const ConversationInfo* entry = FindEntry(id)) rewrite.push_back(*entry);
    if (m_store && !rewrite.empty()) m_store->Set(rewrite, {}, nullptr);
}
