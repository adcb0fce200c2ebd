/*
 * Plays the server side of file transfer in tests: it keeps one in-memory list of files sent from
 * person to person and one of files shared in rooms, and answers client requests from them.
 * Fixtures or a test fill the lists, Install routes the listed operations to one handler, and that
 * handler picks its branch by operation name and returns the reply as XML text. File contents
 * never pass through; replies carry only upload and download addresses built on the base given at
 * construction. One mutex guards both lists, so a test may add or read entries while requests are
 * handled.
 */
#include "tests/server/OfflineFileService.h"

#include <gloox/tag.h>
#include <gloox/util.h>

#include <algorithm>
#include <cctype>

#include "tests/server/Fixtures.h"
#include "tests/server/GroupService.h"

namespace kxtest {
namespace {

// Every name in these two tables except getChatRoomSharedCount needs its own branch in Answer,
// because an operation without one falls through to the room count at the end.
constexpr const char* kFileOps[] = {"applySendOfflineFile", "getUnProcessedOfflineFiles", "getOfflineFiles",
                                    "getOfflineFile", "getOfflineFilesCount", "searchFile", "receivedOfflineFile",
                                    "refuseOfflineFile", "ignoreOfflineFile", "delOfflineFile", "transpondOfflineFile"};
constexpr const char* kRoomOps[] = {"applySendChatRoomShared", "getChatRoomShared", "getOwnChatRoomShared",
                                    "downloadedChatRoomShared", "getChatRoomSharedCount"};

// A null tag and a missing child both give an empty text, so callers treat an absent filter like
// an empty one.
std::string Text(const gloox::Tag* tag, const std::string& child) {
    const gloox::Tag* c = tag ? tag->findChild(child) : nullptr;
    return c ? c->cdata() : std::string();
}
// std::stoi throws on text without a leading number and on values out of range; both end in the
// fallback. It reads a leading number only, so "12abc" gives 12.
int Number(const std::string& text, int otherwise) {
    try {
        return text.empty() ? otherwise : std::stoi(text);
    } catch (...) {
        return otherwise;
    }
}
// The ids of the request's items <element attribute='id'/> under `holder`.
std::vector<std::string> Ids(const gloox::Tag* holder, const std::string& element, const std::string& attribute) {
    // A null holder gives an empty list, which lets callers pass the result of a failed lookup
    // straight in.
    std::vector<std::string> ids;
    if (holder)
        for (const gloox::Tag* t : holder->findChildren(element)) ids.push_back(t->findAttribute(attribute));
    return ids;
}
bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}
// A time text as the client writes it ("yyyy-mm-ddThh:mm:ss.mmmZ"): texts of one form order as times.
std::string NowText() { return UtcText(NowMs()); }

}  // namespace

OfflineFileService::OfflineFileService(TestComponent& component, std::string fileUrl)
    : m_component(component), m_fileUrl(std::move(fileUrl)) {}

// Adds to what is already held, so loading twice doubles the entries. Variables are replaced in
// texts only; sizes and counts are read as numbers, and a missing one becomes 0.
void OfflineFileService::Load(const Json::Value& offlineFiles, const Json::Value& roomShared,
                              const std::map<std::string, std::string>& vars) {
    auto text = [&](const Json::Value& v, const char* name) { return Substitute(v[name].asString(), vars); };
    for (const auto& f : offlineFiles) {
        AddOfflineFile(OfflineFile{text(f, "id"), text(f, "name"), text(f, "sender"), text(f, "receiver"),
                                   text(f, "digest"), f.isMember("status") ? text(f, "status") : "active",
                                   text(f, "creationDate"), f["size"].asInt64()});
    }
    for (const auto& s : roomShared) {
        AddSharedFile(SharedFile{text(s, "id"), text(s, "room"), text(s, "name"), text(s, "uploader"), text(s, "digest"),
                                 text(s, "creationDate"), s["size"].asInt64(), s["downloadCount"].asInt()});
    }
}

void OfflineFileService::Install() {
    // The responder keeps a bare pointer to this object, which must therefore outlive any request
    // the component can still hand over.
    auto answer = [this](const TestComponent::Request& request) { return Answer(request); };
    for (const char* op : kFileOps) m_component.SetResponder("zadoz", op, answer);
    // The chat-room service's requests reach the component that answers for the rooms' host.
    for (const char* op : kRoomOps) m_component.SetResponder(GroupService::kComponent, op, answer);
}

// The caller chooses the id. Status changes and deletions act on each entry with that id, a
// forward on the first one the requester takes part in.
void OfflineFileService::AddOfflineFile(const OfflineFile& file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offline.push_back(file);
}

void OfflineFileService::AddSharedFile(const SharedFile& file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shared.push_back(file);
}

// Returns a copy taken under the lock, so the caller can walk it while requests go on changing the
// list.
std::vector<OfflineFileService::OfflineFile> OfflineFileService::OfflineFiles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offline;
}

std::vector<OfflineFileService::SharedFile> OfflineFileService::SharedFiles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shared;
}

// Attribute values stand in single quotes, so each text is escaped. The download address is
// escaped as a whole after joining: id "kx-offline-3" gives the base followed by
// "/download?id=kx-offline-3".
std::string OfflineFileService::OfflineItem(const OfflineFile& f) const {
    return "<file id='" + XmlEscaped(f.id) + "' name='" + XmlEscaped(f.name) + "' sender='" + XmlEscaped(f.sender) +
           "' receiver='" + XmlEscaped(f.receiver) + "' size='" + std::to_string(f.size) + "' digest='" +
           XmlEscaped(f.digest) + "' status='" + XmlEscaped(f.status) + "' creationDate='" +
           XmlEscaped(f.creationDate) + "' accessableURL='" + XmlEscaped(m_fileUrl + "/download?id=" + f.id) + "'/>";
}

// The room is not part of the item; the replies name it in a chatRoom element beside or around the
// items.
std::string OfflineFileService::SharedItem(const SharedFile& f) const {
    return "<chatRoomShared id='" + XmlEscaped(f.id) + "' name='" + XmlEscaped(f.name) + "' uploader='" +
           XmlEscaped(f.uploader) + "' size='" + std::to_string(f.size) + "' digest='" + XmlEscaped(f.digest) +
           "' downloadCount='" + std::to_string(f.downloadCount) + "' isProcessed='true' creationDate='" +
           XmlEscaped(f.creationDate) + "' accessableURL='" + XmlEscaped(m_fileUrl + "/download?id=" + f.id) + "'/>";
}

std::string OfflineFileService::Answer(const TestComponent::Request& request) {
    // Owns the parsed stanza that body points into, so it has to live until the reply is built.
    // The branches below allow for a null body.
    std::unique_ptr<gloox::Tag> iq;
    const gloox::Tag* body = RequestOperation(request.stanza, request.op, iq);
    const std::string& op = request.op;
    // New entries store the sender's full JID, so ownership is compared on bare JIDs: a user's
    // other sessions then see and manage the same files.
    const std::string me = BareJid(request.from);
    const std::string open = "<" + op + ">", close = "</" + op + ">";
    // Held until the return. The branches work on the lists directly, since AddOfflineFile or
    // OfflineFiles would lock this non-recursive mutex a second time.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto mine = [&](const OfflineFile& f) { return BareJid(f.sender) == me || BareJid(f.receiver) == me; };
    // The pointers lead into m_offline; they stay valid because the lock is held and the branches
    // that use this do not change the vector.
    auto list = [&](const std::vector<const OfflineFile*>& files) {
        std::string items = "<operator>" + gloox::util::escape(request.from) + "</operator>";
        for (const OfflineFile* f : files) items += OfflineItem(*f);
        return open + items + close;
    };

    if (op == "applySendOfflineFile" || op == "applySendChatRoomShared") {
        const gloox::Tag* file = body ? body->findChild("file") : nullptr;
        // Uploads to people, room shares and forwards draw on the same counter, so generated ids
        // do not repeat across the two lists.
        const std::string id = "kx-offline-" + std::to_string(++m_next);
        const std::string name = file ? file->findAttribute("name") : std::string();
        const long long size = file ? std::atoll(file->findAttribute("size").c_str()) : 0;
        const std::string digest = file ? file->findAttribute("digest") : std::string();
        if (op == "applySendOfflineFile") {
            const gloox::Tag* receiver = body ? body->findChild("receiver") : nullptr;
            // The entry is active from the moment of the request, so the receiver can list it
            // before any upload has happened.
            m_offline.push_back(OfflineFile{id, name, request.from, receiver ? receiver->findAttribute("jid") : "",
                                            digest, "active", NowText(), size});
        } else {
            const gloox::Tag* room = body ? body->findChild("chatRoom") : nullptr;
            m_shared.push_back(SharedFile{id, room ? room->findAttribute("jid") : "", name, request.from, digest,
                                          NowText(), size, 0});
        }
        // The opening tag is written out because it carries an attribute, which the prepared one
        // lacks; the prepared closing tag still fits.
        return "<" + op + " isNeedUpload='true'><file id='" + id + "'/><uploadURL>" +
               XmlEscaped(m_fileUrl + "/upload?id=" + id) + "</uploadURL>" + close;
    }
    if (op == "getUnProcessedOfflineFiles") {
        std::vector<const OfflineFile*> files;
        for (const auto& f : m_offline)
            if (BareJid(f.receiver) == me && f.status == "active") files.push_back(&f);
        return list(files);
    }
    if (op == "getOfflineFile") {
        // The reply follows the stored order, not that of the ids asked for, and silently leaves
        // out files the requester neither sent nor receives.
        const std::vector<std::string> ids = Ids(body, "file", "id");
        std::vector<const OfflineFile*> files;
        for (const auto& f : m_offline)
            if (mine(f) && Contains(ids, f.id)) files.push_back(&f);
        return list(files);
    }
    if (op == "getOfflineFiles" || op == "searchFile") {
        const std::vector<std::string> statuses = [&] {
            std::vector<std::string> s;
            if (const gloox::Tag* holder = body ? body->findChild("statuses") : nullptr)
                for (const gloox::Tag* t : holder->findChildren("status")) s.push_back(t->cdata());
            return s;
        }();
        const std::string with = BareJid(Text(body, "with")), start = Text(body, "startTime");
        const std::string key = Text(body, "key");
        const gloox::Tag* exclude = body ? body->findChild("exclude") : nullptr;
        const std::vector<std::string> excluded = Ids(exclude ? exclude->findChild("files") : nullptr, "file", "id");
        std::vector<const OfflineFile*> files;
        for (const auto& f : m_offline) {
            if (!mine(f)) continue;
            // A search looks at the name and the excluded ids alone; status, peer, start time and
            // paging apply only to getOfflineFiles.
            if (op == "searchFile") {
                if (!ContainsFolded(f.name, key) || Contains(excluded, f.id)) continue;
            } else {
                if (!statuses.empty() && !Contains(statuses, f.status)) continue;
                // The requester is already one side, so matching either side selects the peer: for
                // a file from ann to bob requested by ann, "bob" keeps it and "carl" drops it.
                if (!with.empty() && BareJid(f.sender) != with && BareJid(f.receiver) != with) continue;
                if (!start.empty() && f.creationDate < start) continue;
            }
            files.push_back(&f);
        }
        if (op == "getOfflineFiles") {
            // Anything but "false", a missing element included, means oldest first.
            const bool ascending = Text(body, "isASC") != "false";
            // Stable, so files with equal dates keep their stored order and do not move between
            // pages from one request to the next.
            std::stable_sort(files.begin(), files.end(), [&](const OfflineFile* a, const OfflineFile* b) {
                return ascending ? a->creationDate < b->creationDate : a->creationDate > b->creationDate;
            });
            const std::size_t first = static_cast<std::size_t>(std::max(0, Number(Text(body, "startIndex"), 0)));
            const std::size_t count = static_cast<std::size_t>(std::max(0, Number(Text(body, "maxNumber"), 20)));
            // Capping the start keeps the iterator in range. Of 25 files, start 20 and maximum 20
            // leave the last 5; start 30 is cut to 25 and gives an empty page.
            files.erase(files.begin(), files.begin() + static_cast<long>(std::min(first, files.size())));
            if (files.size() > count) files.resize(count);
        }
        return list(files);
    }
    if (op == "getOfflineFilesCount") {
        const std::string with = BareJid(Text(body, "with")), start = Text(body, "startTime"),
                          end = Text(body, "endTime");
        int count = 0;
        for (const auto& f : m_offline) {
            // Both limits are inclusive and status plays no part. An empty start needs no test
            // because every text is at least as great as "", while an empty end would shut out
            // every dated file.
            if (mine(f) && (with.empty() || BareJid(f.sender) == with || BareJid(f.receiver) == with) &&
                f.creationDate >= start && (end.empty() || f.creationDate <= end)) {
                ++count;
            }
        }
        return open + "<count>" + std::to_string(count) + "</count>" + close;
    }
    if (op == "receivedOfflineFile" || op == "refuseOfflineFile" || op == "ignoreOfflineFile" || op == "delOfflineFile") {
        const std::vector<std::string> ids = Ids(body, "file", "id");
        // delOfflineFile falls into the last case too, but its branch below never uses the value.
        const std::string status = op == "receivedOfflineFile" ? "received" : op == "refuseOfflineFile" ? "refused" : "ignore";
        for (auto it = m_offline.begin(); it != m_offline.end();) {
            if (!Contains(ids, it->id)) {
                ++it;
            } else if (op == "delOfflineFile") {
                // Only the sender can delete, and only the receiver can change the status. erase
                // returns the next element, which is why the loop header does not advance the
                // iterator.
                it = BareJid(it->sender) == me ? m_offline.erase(it) : it + 1;
            } else {
                if (BareJid(it->receiver) == me) it->status = status;
                ++it;
            }
        }
        return "<" + op + "/>";
    }
    if (op == "transpondOfflineFile") {
        const gloox::Tag* item = body ? body->findChild("offlineFile") : nullptr;
        const std::string src = item ? item->findAttribute("srcId") : std::string();
        const std::string receiver = item ? item->findAttribute("receiver") : std::string();
        for (const auto& f : m_offline) {
            if (f.id != src || !mine(f)) continue;
            // Copied before the push_back, which may move the vector's storage and leave f
            // dangling; returning right afterwards also ends the loop over the changed vector.
            // Name, size and digest carry over, and either side may forward.
            OfflineFile copy = f;
            copy.id = "kx-offline-" + std::to_string(++m_next);
            copy.sender = request.from;
            copy.receiver = receiver;
            copy.status = "active";
            copy.creationDate = NowText();
            m_offline.push_back(copy);
            return open + "<offlineFile newId='" + XmlEscaped(copy.id) + "' srcId='" + XmlEscaped(src) +
                   "' receiver='" + XmlEscaped(receiver) + "'/>" + close;
        }
        return "<" + op + "/>";
    }

    // chat rooms
    const gloox::Tag* room = body ? body->findChild("chatRoom") : nullptr;
    // Compared with the stored room text as it stands, without reduction to a bare JID.
    const std::string roomJid = room ? room->findAttribute("jid") : std::string();
    if (op == "getChatRoomShared") {
        const int first = std::max(0, Number(Text(body, "startIndex"), 0));
        const int count = std::max(0, Number(Text(body, "maxNumber"), 20));
        std::string items = "<chatRoom jid='" + XmlEscaped(roomJid) + "'/>";
        int index = 0;
        for (const auto& s : m_shared) {
            if (s.room != roomJid) continue;
            // The index counts this room's shares only: start 2 and maximum 2 give its third and
            // fourth, however many shares of other rooms lie between.
            if (index >= first && index < first + count) items += SharedItem(s);
            ++index;
        }
        return open + items + close;
    }
    if (op == "getOwnChatRoomShared") {
        // Gathers the items per room so that each room appears once, ordered by JID; a user
        // without shares gets an empty element.
        std::map<std::string, std::string> byRoom;
        for (const auto& s : m_shared)
            if (BareJid(s.uploader) == me) byRoom[s.room] += SharedItem(s);
        std::string items;
        for (const auto& [jid, shares] : byRoom)
            items += "<chatRoom jid='" + XmlEscaped(jid) + "'>" + shares + "</chatRoom>";
        return open + items + close;
    }
    if (op == "downloadedChatRoomShared") {
        const gloox::Tag* share = body ? body->findChild("chatRoomShared") : nullptr;
        const std::string id = share ? share->findAttribute("id") : std::string();
        for (auto& s : m_shared) {
            if (s.id != id) continue;
            // Counts reports rather than people, so the same user reporting twice adds 2. The
            // reply carries the new total.
            ++s.downloadCount;
            return open + "<chatRoomShared id='" + XmlEscaped(id) + "' downloadCount='" +
                   std::to_string(s.downloadCount) + "'/>" + close;
        }
        return "<" + op + "/>";
    }
    // getChatRoomSharedCount
    int count = 0;
    // The comparison adds 1 for a match and 0 otherwise, so a room without shares is answered with
    // 0.
    for (const auto& s : m_shared) count += s.room == roomJid;
    return open + "<count>" + std::to_string(count) + "</count>" + close;
}

}  // namespace kxtest
