/*
 * Requests of all four kinds go into one log, `calls`, at the moment they are made, so a test can
 * check their order across reads and writes. A write then runs its completion before the method
 * returns. A read parks its callback and context in m_reads, where they stay until AnswerRead
 * takes them out, oldest first.
 */
#pragma once
// The conversation store as the list controller sees it: records every request, answers writes at once
// with success, and keeps reads waiting until the test answers them.
#include <string>
#include <vector>

#include "Module/Conversation/IConversationStorage.h"
#include "Module/Service/IModule.h"

class RecordingConversationStorage : public IConversationStorage, public ModuleImpl<RecordingConversationStorage> {
public:
    struct Call {
        std::string op;  // "get", "set", "del", "clr"
        std::vector<ConversationInfo> entries;
        std::vector<CString> ids;
    };

    // A context still in m_reads belongs to this object, because no completion has taken it over;
    // an answered read has already left the list and is not touched here.
    ~RecordingConversationStorage() override {
        for (const Waiting& read : m_reads) delete read.context;
    }

    int Get(GetCallback callback, AsyContext* context) override {
        calls.push_back({"get", {}, {}});
        m_reads.push_back({callback, context});
        return 1;
    }
    int Set(const std::vector<ConversationInfo>& entries, Callback callback, AsyContext* context) override {
        calls.push_back({"set", entries, {}});
        return Done(callback, context);
    }
    int Del(const std::vector<CString>& ids, Callback callback, AsyContext* context) override {
        calls.push_back({"del", {}, ids});
        return Done(callback, context);
    }
    int Clr(Callback callback, AsyContext* context) override {
        calls.push_back({"clr", {}, {}});
        return Done(callback, context);
    }

    std::size_t WaitingReads() const { return m_reads.size(); }
    // Answers the oldest waiting read.
    void AnswerRead(std::vector<ConversationInfo> rows, int code = 0) {
        // At least one read must be waiting. The entry is copied and removed before the completion
        // runs, so a callback that calls Get again appends to a list that no longer holds the
        // answered read.
        const Waiting read = m_reads.front();
        m_reads.erase(m_reads.begin());
        GetResult result{code, std::move(rows)};
        CompleteRequest(read.callback, read.context, &result);
    }

    std::vector<Call> calls;

private:
    struct Waiting {
        GetCallback callback;
        AsyContext* context;
    };
    static int Done(Callback callback, AsyContext* context) {
        Result ok{0};
        CompleteRequest(callback, context, &ok);
        return 1;
    }
    std::vector<Waiting> m_reads;
};
