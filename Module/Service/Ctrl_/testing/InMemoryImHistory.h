/*
 * Answers every query from one flat list of messages, filtered and sorted anew for each request.
 * Session supplies a conversation's messages, each query narrows them down, and Answer either runs
 * the completion at once or queues it. Results are worked out when the request is made, so a held
 * answer delivers the state of that moment even if the test changes `stored` before releasing it.
 */
#pragma once
// The message controller over an in-memory history (RecordingImFilesCtrl for the file records): the
// stored messages of every conversation answer the day counts (newest day first), the pages of
// GetLocalMsg (older than the time, newest first; from the time on, oldest first) and the conversation
// search (the text in an item's text or title, within the query's dates, newest first). Reads, searches,
// forwards, texts and deletions are recorded; forwards, texts and deletions answer `sendResult`
// (`deleteResult`). With `hold`, every answer waits in `held` until the test runs RunHeld. ImChanged is
// the test's to emit. User-interface thread.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/testing/RecordingImFilesCtrl.h"
#include "base/StringHelper.h"

class InMemoryImHistory : public RecordingImFilesCtrl {
public:
    // The arguments of one GetLocalMsg call; `before` tells a page of older messages from one that
    // starts at the time.
    struct Read {
        CString sessionId;
        Poco::LocalDateTime time;
        int offset = 0;
        int limit = 0;
        bool before = true;
    };

    std::vector<ImMsg> stored;
    std::vector<Read> reads;
    std::vector<SessionSearchQuery> searches;
    std::vector<ForwardRequest> forwards;
    std::vector<TextImRequest> texts;
    std::vector<std::vector<CString>> deletions;
    int countRequests = 0;
    int sendResult = 0;
    int deleteResult = 0;
    std::vector<std::string> fileOps;  // "Cancel <id>", "Reset <id>", "Resume <id>"
    // Looked at when an answer is produced. Switching it off does not release what already waits;
    // that takes RunHeld.
    bool hold = false;
    std::vector<std::function<void()>> held;

    void Release() override { ModuleSingleton<InMemoryImHistory>::Destroy(); }

    void RunHeld() {
        std::vector<std::function<void()>> now;
        // The list is emptied before the answers run, because an answer may make a new request and
        // append to `held`. Such an answer waits for the next RunHeld and does not disturb this
        // loop.
        now.swap(held);
        for (auto& answer : now) answer();
    }

    std::vector<ImMsg> Session(const CString& id) const {
        std::vector<ImMsg> out;
        for (const ImMsg& msg : stored)
            if (msg.SessionId == id) out.push_back(msg);
        // Stable, so messages with equal times keep their order from `stored`.
        std::stable_sort(out.begin(), out.end(), [](const ImMsg& a, const ImMsg& b) { return b.DateTime < a.DateTime; });
        return out;  // newest first
    }

    void CountImDate(const CString& id, int, DayCountsFn done, int user) override {
        ++countRequests;
        std::vector<MsgDayCount> counts;
        for (const ImMsg& msg : Session(id)) {
            const auto& t = msg.DateTime;
            // The messages come sorted, so those of one day are neighbours and comparing with the
            // last entry is enough. The year is needed too, as day 60 exists in each year.
            // Messages of 3 May 18:00, 3 May 09:00 and 1 May give two entries, counting 2 and 1;
            // the first carries the time 18:00.
            if (!counts.empty() && counts.back().Time.year() == t.year() && counts.back().Time.dayOfYear() == t.dayOfYear())
                ++counts.back().Count;
            else counts.push_back({t, 1});
        }
        Answer([done, user, counts] { done(user, counts); });
    }
    void GetLocalMsg(const CString& id, const Poco::LocalDateTime& time, MsgsFn done, const CString&, int offset, int limit,
                     bool before, AsyContext* context) override {
        reads.push_back({id, time, offset, limit, before});
        std::vector<ImMsg> all = Session(id), page;
        if (!before) std::reverse(all.begin(), all.end());
        int skipped = 0;
        for (const ImMsg& msg : all) {
            // A message exactly at the given time belongs to the page from the time on and not to
            // the older one, so the two directions neither overlap nor leave a gap.
            if (before ? !(msg.DateTime < time) : msg.DateTime < time) continue;
            // The offset counts messages that passed the time test. With five of them, offset 2
            // and limit 2 give the third and the fourth.
            if (skipped++ < offset) continue;
            // A negative limit means no limit, while 0 gives an empty page.
            if (limit >= 0 && static_cast<int>(page.size()) >= limit) break;
            page.push_back(msg);
        }
        Answer([done, context, page]() mutable {
            done(context, page);
            delete context;
        });
    }
    void SearchSessionIm(const SessionSearchQuery& query, SearchFn done, AsyContext* context) override {
        searches.push_back(query);
        ImMsgsResult result;
        for (const ImMsg& msg : Session(query.Session)) {
            // Both ends of the date range are included.
            if (msg.DateTime < query.Start || query.End < msg.DateTime) continue;
            const bool found = std::any_of(msg.CItems.begin(), msg.CItems.end(), [&](const ImItem& item) {
                return item.GetText().Find(query.Text) >= 0 || item.GetTitle().Find(query.Text) >= 0;
            });
            // A limit of 0 or less means no limit here, unlike in GetLocalMsg, where 0 gives
            // nothing.
            if (found && (query.Limit <= 0 || static_cast<int>(result.Msgs->size()) < query.Limit)) result.Msgs->push_back(msg);
        }
        Answer([done, context, result]() mutable {
            done(context, &result);
            delete context;
        });
    }
    // Records the request without adding a message to `stored`; a test that expects the forwarded
    // message in the history has to add it.
    void ForwardMsg(const ForwardRequest& request, ResultFn done, AsyContext* context) override {
        forwards.push_back(request);
        AnswerResult(done, context, sendResult);
    }
    void SendTextIm(const TextImRequest& request, ResultFn done, AsyContext* context) override {
        texts.push_back(request);
        AnswerResult(done, context, sendResult);
    }
    void DelArchive(const CString& id, const std::vector<CString>& ids, ResultFn done, AsyContext* context) override {
        deletions.push_back(ids);
        // The messages go at once, even with `hold`; only the answer waits. A nonzero
        // `deleteResult` leaves the history as it was.
        if (deleteResult == 0)
            stored.erase(std::remove_if(stored.begin(), stored.end(),
                                        [&](const ImMsg& m) {
                                            // The conversation must match as well, so an id from
                                            // another conversation deletes nothing.
                                            return m.SessionId == id && std::find(ids.begin(), ids.end(), m.Id) != ids.end();
                                        }),
                         stored.end());
        AnswerResult(done, context, deleteResult);
    }

    void CancelFile(const CString& id, bool, FileDoneFn, AsyContext* context) override { FileOp("Cancel", id, context); }
    void ResetFile(const CString& id, bool, FileDoneFn, AsyContext* context) override { FileOp("Reset", id, context); }
    void ResumeFile(const CString& id, bool, FileDoneFn, AsyContext* context) override { FileOp("Resume", id, context); }

private:
    // Only records the operation: the completion is dropped, and `hold` has no effect because
    // there is no answer.
    void FileOp(const char* op, const CString& id, AsyContext* context) {
        fileOps.push_back(std::string(op) + " " + StringHelper::CStringToUtf8(id));
        delete context;
    }
    void Answer(std::function<void()> answer) {
        if (hold) held.push_back(std::move(answer));
        else answer();
    }
    void AnswerResult(ResultFn done, AsyContext* context, int result) {
        Answer([done, context, result] {
            // The completion may be empty here. The context is deleted after the call because the
            // completion still receives it.
            if (done) done(context, result);
            delete context;
        });
    }
};
