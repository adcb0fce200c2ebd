/*
 * Answers message-controller calls from plain public containers, so a test sets up state and reads
 * back calls without a server. Look-ups copy entries out of the maps, and recorded requests are
 * appended to vectors in call order. An override that is given an AsyContext takes it over: it
 * either deletes it before returning or stores it beside its completion. Stored pairs are released
 * by FinishReceive, AnswerFileQuery and AnswerForward, which take the oldest first, run the
 * completion and then delete the context. No lock guards the containers, so calls and answers have
 * to come from one thread.
 */
#pragma once
// The message controller as a test fills it: file records by item id (`files`, `thumbnails`), the image
// settings, read details (`readDetails`: a message's stored unread count; `receiptsOn` false answers
// {false, 0} for all), recalled texts and activity flags are answered from what the test put there; file
// requests, saved messages and shared links are recorded in the order made; so are the cancel, reset
// and resume of files (`fileActions`: "cancel <id>", "reset <id>", "resume <id>") and forwards, whose
// answers and those of GetAllFileMsg wait until the test gives them. Every other operation does nothing
// and answers empty. User-interface thread.
#include <map>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IModule.h"
#include "base/StringHelper.h"

class RecordingImFilesCtrl : public ICtrl_Im, public ModuleImpl<RecordingImFilesCtrl> {
public:
    // One ReceiveFile (Thumbnail false or true) or ReceiveThumbnail (Video true) call.
    struct FileRequest {
        // ReceiveFile and ReceiveThumbnail fill this struct by position, as in {itemId, true,
        // true, path, false}, so reordering the fields would silently swap the two flags.
        CString ItemId;
        bool Thumbnail = false;
        bool Video = false;
        CString Path;
        // Tells only whether a completion was passed; the completion itself is kept in `receives`,
        // and only when keepReceives is set.
        bool HasDone = false;
        // Compares all five fields, so a test can check a whole `requests` vector against an
        // expected one.
        bool operator==(const FileRequest&) const = default;
    };
    struct SavedMsg {
        ImMsg Msg;
        bool Notify = false;
        bool HasDone = false;
        int UserData = 0;
    };

    // Item id → record; a thumbnail record of GetFileInfo(id, true) is thumbnails[id] too.
    std::map<CString, ImFileInfo> files, thumbnails;
    ImageConfig imageConfig;
    std::vector<FileRequest> requests;
    std::vector<SavedMsg> saved;
    std::vector<ShareUrlRequest> shared;  // GetUrlInfo requests
    bool receiptsOn = true;
    // Message id → unread count. The value -2 is special: GetMsgReadDetail turns it into a detail
    // whose first field is false.
    std::map<CString, int> readDetails;
    std::map<CString, CString> cachedTexts;
    std::map<CString, int> sessionFlags;

    bool GetFileInfo(const CString& itemId, bool thumbnail, ImFileInfo& info) override {
        // Both look-ups with thumbnail set end in the same map, so one entry in `thumbnails`
        // serves GetFileInfo(id, true) and GetThumbnailInfo(id) alike.
        return Find(thumbnail ? thumbnails : files, itemId, info);
    }
    bool GetThumbnailInfo(const CString& itemId, ImFileInfo& info) override { return Find(thumbnails, itemId, info); }
    void ReceiveFile(const CString& itemId, bool thumbnail, const CString& path, FileDoneFn done,
                     AsyContext* context) override {
        // Recorded before the completion is parked or dropped, so `requests` shows the call
        // whatever keepReceives says.
        requests.push_back({itemId, thumbnail, false, path, static_cast<bool>(done)});
        // Parking needs both the switch and a callable completion, which is why FinishReceive can
        // call `done` unchecked. Otherwise the context is deleted here and the completion never
        // runs.
        if (keepReceives && done) receives.push_back({done, context});
        else delete context;
    }
    // With keepReceives, ReceiveFile's completions wait here until FinishReceive answers the oldest.
    bool keepReceives = false;
    std::vector<std::pair<FileDoneFn, AsyContext*>> receives;
    void FinishReceive(int result) {
        // Copies the pair out and erases it before the call: a completion that asks for another
        // file appends to `receives`, which could move the elements under a reference. At least
        // one receive must be waiting, since front() on an empty vector is undefined.
        auto [done, context] = receives.front();
        receives.erase(receives.begin());
        // The completion gets the address of a local parameter, so the result can be read only
        // during the call.
        done(context, &result);
        delete context;
    }
    void ReceiveThumbnail(const CString& itemId, const CString& path) override {
        requests.push_back({itemId, true, true, path, false});
    }
    void SaveMsg(const ImMsg& msg, bool notify, DoneFn done, int userData) override {
        // The completion is noted as present or absent but not kept, so a saved message never
        // reports back to its caller.
        saved.push_back({msg, notify, static_cast<bool>(done), userData});
    }
    bool GetImageConfig(ImageConfig& config) override {
        config = imageConfig;
        return true;
    }

    void SendIm(const ImMsg&) override {}
    bool Resend(const CString&, const CString&, bool) override { return false; }
    void SendFileParts(ImMsg&) override {}
    void SendToServer(const ImMsg&) override {}
    void SendImDirect(const ImMsg&) override {}
    void ApplyReadStates(const std::vector<CString>&) override {}
    void GetUnprocMsg(std::vector<ImMsg>&) override {}
    bool GetSessionUnreadIms(const CString&, std::vector<ImMsg>&) override { return false; }
    bool GetUnreadCaches(std::vector<ImMsg>&) override { return false; }
    bool GetEarliestUnreadTime(const CString&, Poco::LocalDateTime&) override { return false; }
    int GetUnreadCount(const CString&) override { return 0; }
    void GetMsgReadDetail(const CString& msgId, MsgReadDetailView& detail) override {
        auto it = readDetails.find(msgId);
        // Checked first, so switching receipts off overrides the stored counts. With receipts on,
        // an unknown id gives {true, 0}, a stored 3 gives {true, 3} and a stored -2 gives {false,
        // -2}.
        if (!receiptsOn) detail = MsgReadDetailView{false, 0};
        else if (it == readDetails.end()) detail = MsgReadDetailView{true, 0};
        else detail = MsgReadDetailView{it->second != -2, it->second};
    }
    void QueryArchivesById(const CString&) override {}
    bool MarkMsgsRead(const CString&) override { return false; }
    void AddUnreadIm(const ImMsg&) override {}
    void ClearAllMsgs(DoneFn, int) override {}
    void SearchIm(const CString&, const CString&, SearchFn, int, int, AsyContext* context) override { delete context; }
    void SearchIm2(const CString&, int, SearchFn, AsyContext* context) override { delete context; }
    void GetLocalMsg(const CString&, const Poco::LocalDateTime&, MsgsFn, const CString&, int, int, bool,
                     AsyContext* context) override {
        delete context;
    }
    void GetOneMsg(const CString&, const CString&, OneMsgFn, int) override {}
    void GetAllTypeMsg(const CString&, const CString&, MsgsFn, AsyContext* context) override { delete context; }
    void CountImDate(const CString&, int, DayCountsFn, int) override {}
    void SearchSessionIm(const SessionSearchQuery&, SearchFn, AsyContext* context) override { delete context; }
    // Queued even without a completion, so each query needs its own AnswerFileQuery call; the
    // empty completion is skipped there.
    void GetAllFileMsg(SearchFn done, AsyContext* context) override { fileQueries.push_back({done, context}); }
    void ReceiveIm(const ImMsg&) override {}
    void UpdateMsgTimestamp(const Poco::LocalDateTime&) override {}
    void SaveMsgTimestamp(const Poco::LocalDateTime&) override {}
    void Recall(const CString&, const CString&) override {}
    void DelArchive(const CString&, const std::vector<CString>&, ResultFn, AsyContext* context) override { delete context; }
    void QueryArchive(const CString&) override {}
    void AddOpenSession(const CString&) override {}
    void QuerySupportMessages(const CString&) override {}
    void GetCurrentSupportAssociate(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void GetUserIdentify(const CString&, const CString&, const CString&) override {}
    void SendCustomMsg(const CString&, const CString&) override {}
    void SendTextIm(const TextImRequest&, ResultFn, AsyContext* context) override { delete context; }
    void ForwardMsg(const ForwardRequest& request, ResultFn done, AsyContext* context) override {
        // Keeps a copy of the request, so a test can inspect forwards[0].request before answering
        // it.
        forwards.push_back({request, done, context});
    }
    void GetUrlInfo(const ShareUrlRequest& request, ReplyFn, AsyContext* context) override {
        shared.push_back(request);
        // The request is recorded but its completion is dropped, so the caller gets no reply.
        delete context;
    }
    int GetImSendState(const CString&) override { return 0; }
    CString GetCachedText(const CString& msgId) override {
        // Uses find rather than operator[], so asking for an unknown id does not add an empty
        // entry to the test's map.
        auto it = cachedTexts.find(msgId);
        return it == cachedTexts.end() ? CString() : it->second;
    }
    int GetSessionFlag(const CString& msgId) override {
        auto it = sessionFlags.find(msgId);
        return it == sessionFlags.end() ? 0 : it->second;
    }
    void ResumeFile(const CString& id, bool, FileDoneFn, AsyContext* context) override { FileAction("resume ", id, context); }
    void CancelFile(const CString& id, bool, FileDoneFn, AsyContext* context) override { FileAction("cancel ", id, context); }
    void ResetFile(const CString& id, bool, FileDoneFn, AsyContext* context) override { FileAction("reset ", id, context); }
    void ToOnlineFile(const CString&, const CString&, FileDoneFn, AsyContext* context) override { delete context; }
    void ToOfflineFile(const CString&, FileDoneFn, AsyContext* context) override { delete context; }
    int GetEmoticonCollectMaxCount() override { return 0; }
    bool IsEmoticonCollectEnabled() const override { return false; }
    void ReadSessionMsgs(const CString&, bool) override {}
    void DelMsg(const CString&, const CString&, DoneFn, int) override {}
    void SendReadReceipt(const std::vector<CString>&) override {}
    void SearchAllIm(const SearchAllQuery&, SearchFn, AsyContext* context) override { delete context; }

    // GetAllFileMsg's waiting queries, answered oldest first with the messages (null: a result without a list).
    struct FileQuery {
        SearchFn done;
        AsyContext* context = nullptr;
    };
    std::vector<FileQuery> fileQueries;
    void AnswerFileQuery(const std::vector<ImMsg>* msgs) {
        // Taken out of the queue before the completion runs, so a completion may call
        // GetAllFileMsg again; the new query lands behind those still waiting. The queue must not
        // be empty.
        FileQuery query = fileQueries.front();
        fileQueries.erase(fileQueries.begin());
        ImMsgsResult result;
        // Writes through Msgs, which relies on a default-constructed result already holding a
        // list. An empty vector therefore gives an empty list, while null drops the list
        // altogether.
        if (msgs) *result.Msgs = *msgs;
        else result.Msgs.reset();
        if (query.done) query.done(query.context, &result);
        // Deleted only after the completion has used it; a completion that deleted it too would
        // free it twice.
        delete query.context;
    }
    struct Forward {
        ForwardRequest request;
        ResultFn done;
        AsyContext* context = nullptr;
    };
    std::vector<Forward> forwards;
    void AnswerForward(int result) {
        Forward forward = forwards.front();
        forwards.erase(forwards.begin());
        // Unlike the file query, the result is passed by value. Forwards are answered in the order
        // they were made, so differing results must be given in that order.
        if (forward.done) forward.done(forward.context, result);
        delete forward.context;
    }
    std::vector<std::string> fileActions;
    ~RecordingImFilesCtrl() {
        // Queries and forwards the test left unanswered still own their contexts; these are freed
        // without running the completions.
        for (FileQuery& q : fileQueries) delete q.context;
        for (Forward& f : forwards) delete f.context;
    }

private:
    void FileAction(const char* what, const CString& id, AsyContext* context) {
        // The verb carries its own trailing space, so "cancel " with id 42 is stored as "cancel
        // 42".
        fileActions.push_back(what + StringHelper::CStringToUtf8(id));
        delete context;
    }
    static bool Find(const std::map<CString, ImFileInfo>& records, const CString& id, ImFileInfo& info) {
        auto it = records.find(id);
        // On a miss `info` stays as the caller passed it, so only the return value tells whether
        // it was filled.
        if (it == records.end()) return false;
        info = it->second;
        return true;
    }
};
