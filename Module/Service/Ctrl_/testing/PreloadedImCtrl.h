/*
 * Serves lookups from public maps and gives a neutral value for an id that is not in them. The
 * other overrides return a constant or do nothing, and none of them changes the preloaded maps. An
 * override that is handed a context deletes it, so the caller must not use the context after the
 * call, nor wait for a reply.
 */
#pragma once
// A message controller whose read-only answers the test preloads: transfer records of item files and
// thumbnails (`files`, `thumbnails` by item id), read details (`readDetails`; `receiptsOn` false answers
// {false, 0} for all), recalled texts, activity flags and stored messages for SaveMsg. Everything that
// would talk to a server or the store does nothing; completions are not called. User-interface thread.
#include <map>
#include <vector>

#include "Module/Service/Ctrl_/ICtrl_Im.h"
#include "Module/Service/IModule.h"

class PreloadedImCtrl : public ICtrl_Im, public ModuleImpl<PreloadedImCtrl> {
public:
    // Two separate maps: one item id can have a file record, a thumbnail record, both with
    // different contents, or neither.
    std::map<CString, ImFileInfo> files, thumbnails;
    bool receiptsOn = true;
    // The value -2 is special, see GetMsgReadDetail; other values are passed on as they are.
    std::map<CString, int> readDetails;  // message id → stored unread count
    std::map<CString, CString> cachedTexts;
    // Looked up by message id, despite the name.
    std::map<CString, int> sessionFlags;
    // One entry per SaveMsg call, in call order. The lookups do not read it, so a saved message
    // does not turn up in GetLocalMsg or a search.
    std::vector<ImMsg> saved;

    bool GetFileInfo(const CString& itemId, bool thumbnail, ImFileInfo& info) override {
        const auto& map = thumbnail ? thumbnails : files;
        auto it = map.find(itemId);
        // On a miss `info` keeps what the caller had in it, so the return value has to be checked
        // before it is used.
        if (it == map.end()) return false;
        info = it->second;
        return true;
    }
    // Gives the same result as GetFileInfo with `thumbnail` true, so both ways of asking see the
    // same preloaded record.
    bool GetThumbnailInfo(const CString& itemId, ImFileInfo& info) override { return GetFileInfo(itemId, true, info); }
    void GetMsgReadDetail(const CString& msgId, MsgReadDetailView& detail) override {
        // Tested first, so switching receipts off hides the preloaded details without removing
        // them.
        if (!receiptsOn) {
            detail = MsgReadDetailView{false, 0};
            return;
        }
        auto it = readDetails.find(msgId);
        // A stored 3 gives {true, 3}, a stored -2 gives {false, -2}, and an id that was not
        // preloaded gives {true, 0}.
        detail = it == readDetails.end() ? MsgReadDetailView{true, 0} : MsgReadDetailView{it->second != -2, it->second};
    }
    // A missing id and a preloaded empty text give the same answer.
    CString GetCachedText(const CString& msgId) override {
        auto it = cachedTexts.find(msgId);
        return it == cachedTexts.end() ? CString() : it->second;
    }
    // Returns 0 for a message without a preloaded flag, the same as for one preloaded with 0.
    int GetSessionFlag(const CString& msgId) override {
        auto it = sessionFlags.find(msgId);
        return it == sessionFlags.end() ? 0 : it->second;
    }
    // Keeps a copy of the message and drops the other arguments. Saving the same id twice leaves
    // two entries.
    void SaveMsg(const ImMsg& msg, bool, DoneFn, int) override { saved.push_back(msg); }
    // The same state for every message, whether or not it was passed to SaveMsg.
    int GetImSendState(const CString&) override { return 0; }

    // ---- the rest does nothing
    void ReadSessionMsgs(const CString&, bool) override {}
    // Does not take the message out of `saved`, which keeps every call of SaveMsg.
    void DelMsg(const CString&, const CString&, DoneFn, int) override {}
    void SendReadReceipt(const std::vector<CString>&) override {}
    // Deleting the context here stands in for the answer that would otherwise end its life;
    // leaving it alone would leak it on every call.
    void SearchAllIm(const SearchAllQuery&, SearchFn, AsyContext* context) override { delete context; }
    void SendIm(const ImMsg&) override {}
    // False for every message, so a caller sees each resend as not done.
    bool Resend(const CString&, const CString&, bool) override { return false; }
    // The message is passed by reference but comes back unchanged.
    void SendFileParts(ImMsg&) override {}
    void SendToServer(const ImMsg&) override {}
    void SendImDirect(const ImMsg&) override {}
    void ApplyReadStates(const std::vector<CString>&) override {}
    // The list is left as the caller passed it, neither filled nor cleared.
    void GetUnprocMsg(std::vector<ImMsg>&) override {}
    // This and the next two report that there is nothing unread and leave their output argument
    // untouched.
    bool GetSessionUnreadIms(const CString&, std::vector<ImMsg>&) override { return false; }
    bool GetUnreadCaches(std::vector<ImMsg>&) override { return false; }
    bool GetEarliestUnreadTime(const CString&, Poco::LocalDateTime&) override { return false; }
    int GetUnreadCount(const CString&) override { return 0; }
    void QueryArchivesById(const CString&) override {}
    bool MarkMsgsRead(const CString&) override { return false; }
    void AddUnreadIm(const ImMsg&) override {}
    void ClearAllMsgs(DoneFn, int) override {}
    void SearchIm(const CString&, const CString&, SearchFn, int, int, AsyContext* context) override { delete context; }
    void SearchIm2(const CString&, int, SearchFn, AsyContext* context) override { delete context; }
    // No page is delivered, not even an empty one, so code under test that waits for its first
    // page stays in the loading state.
    void GetLocalMsg(const CString&, const Poco::LocalDateTime&, MsgsFn, const CString&, int, int, bool,
                     AsyContext* context) override {
        delete context;
    }
    void GetOneMsg(const CString&, const CString&, OneMsgFn, int) override {}
    void GetAllTypeMsg(const CString&, const CString&, MsgsFn, AsyContext* context) override { delete context; }
    // Has no context to delete; the completion is simply dropped, as in GetOneMsg and
    // ClearAllMsgs.
    void CountImDate(const CString&, int, DayCountsFn, int) override {}
    void SearchSessionIm(const SessionSearchQuery&, SearchFn, AsyContext* context) override { delete context; }
    void GetAllFileMsg(SearchFn, AsyContext* context) override { delete context; }
    void ReceiveIm(const ImMsg&) override {}
    void UpdateMsgTimestamp(const Poco::LocalDateTime&) override {}
    void SaveMsgTimestamp(const Poco::LocalDateTime&) override {}
    void Recall(const CString&, const CString&) override {}
    // This form takes neither completion nor context, so there is nothing to release.
    void DelArchive(const CString&, const std::vector<CString>&) override {}
    void QueryArchive(const CString&) override {}
    void AddOpenSession(const CString&) override {}
    void QuerySupportMessages(const CString&) override {}
    void GetCurrentSupportAssociate(const CString&, ReplyFn, AsyContext* context) override { delete context; }
    void GetUserIdentify(const CString&, const CString&, const CString&) override {}
    void SendCustomMsg(const CString&, const CString&) override {}
    void SendTextIm(const TextImRequest&, ResultFn, AsyContext* context) override { delete context; }
    void ForwardMsg(const ForwardRequest&, ResultFn, AsyContext* context) override { delete context; }
    void GetUrlInfo(const ShareUrlRequest&, ReplyFn, AsyContext* context) override { delete context; }
    // File operations leave `files` and `thumbnails` as they are: a test that wants to show
    // progress changes the record itself.
    void ReceiveFile(const CString&, bool, const CString&, FileDoneFn, AsyContext* context) override { delete context; }
    void ReceiveThumbnail(const CString&, const CString&) override {}
    void ResumeFile(const CString&, bool, FileDoneFn, AsyContext* context) override { delete context; }
    void CancelFile(const CString&, bool, FileDoneFn, AsyContext* context) override { delete context; }
    void ResetFile(const CString&, bool, FileDoneFn, AsyContext* context) override { delete context; }
    void ToOnlineFile(const CString&, const CString&, FileDoneFn, AsyContext* context) override { delete context; }
    void ToOfflineFile(const CString&, FileDoneFn, AsyContext* context) override { delete context; }
    // `false` leaves the configuration untouched, so the caller keeps the values it passed in.
    bool GetImageConfig(ImageConfig&) override { return false; }
    // Agrees with IsEmoticonCollectEnabled below: collecting is off and the limit is 0.
    int GetEmoticonCollectMaxCount() override { return 0; }
    bool IsEmoticonCollectEnabled() const override { return false; }
};
