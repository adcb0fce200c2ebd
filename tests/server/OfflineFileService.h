#pragma once
// The company server's records of offline files and chat-room shared files for tests, on the test
// component: the file service ("zadoz") answers the offline-file requests and the file search, the
// chat-room service ("xqconference") the shared-file requests, from one table each that starts with
// "offlineFiles" and "roomShared" of component.json and changes as the requests say.
//
//   zadoz: applySendOfflineFile (a new active file, to be uploaded to the file service),
//          getUnProcessedOfflineFiles (active files to the asker), getOfflineFiles (the asker's files,
//          filtered by statuses, peer and start time, ordered, paged), getOfflineFile (by id),
//          getOfflineFilesCount (between the asker and a peer, start <= creation < end),
//          searchFile (the asker's files whose name holds the key, without those excluded; answered in
//          a "searchFile" element), receivedOfflineFile / refuseOfflineFile / ignoreOfflineFile (the
//          receiver sets the status), delOfflineFile (the sender removes it), transpondOfflineFile (a
//          copy for another receiver).
//   xqconference: applySendChatRoomShared, getChatRoomShared (a room's files, paged),
//          getOwnChatRoomShared (the asker's uploads, by room), downloadedChatRoomShared (counts),
//          getChatRoomSharedCount.
// Requests are answered on the component thread; the tables are locked.
#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/server/TestComponent.h"

namespace kxtest {

class OfflineFileService {
public:
    struct OfflineFile {
        std::string id, name, sender, receiver, digest, status = "active", creationDate;
        long long size = 0;
    };
    struct SharedFile {
        std::string id, room, name, uploader, digest, creationDate;
        long long size = 0;
        int downloadCount = 0;
    };

    // `fileUrl`: the file service's base URL, for upload and download addresses.
    OfflineFileService(TestComponent& component, std::string fileUrl);

    // The fixtures' "offlineFiles" and "roomShared" (with "${NAME}" replaced by vars[NAME]).
    void Load(const Json::Value& offlineFiles, const Json::Value& roomShared,
              const std::map<std::string, std::string>& vars);
    // Takes over the component's replies to the operations above.
    void Install();

    void AddOfflineFile(const OfflineFile& file);
    void AddSharedFile(const SharedFile& file);
    std::vector<OfflineFile> OfflineFiles() const;
    std::vector<SharedFile> SharedFiles() const;

private:
    std::string Answer(const TestComponent::Request& request);
    std::string OfflineItem(const OfflineFile& f) const;  // locked
    std::string SharedItem(const SharedFile& f) const;    // locked

    TestComponent& m_component;
    std::string m_fileUrl;
    mutable std::mutex m_mutex;
    std::vector<OfflineFile> m_offline;
    std::vector<SharedFile> m_shared;
    int m_next = 0;
};

}  // namespace kxtest
