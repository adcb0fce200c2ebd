/*
 * Stands in for the search controller in tests: a search is queued with its callback and context,
 * and nothing happens until the test answers it. Answering removes the entry, runs the callback
 * with a reply and then deletes the context. The object owns the contexts it was given.
 */
#pragma once
// The contact and message searches of a test: each waits until the test answers it.
#include <deque>
#include <vector>

#include "Module/Search/ISearchCtrl.h"
#include "Module/Service/IModule.h"

class ScriptedSearch : public ISearchCtrl, public ModuleImpl<ScriptedSearch> {
public:
    struct Contacts {
        SearchRequest request;
        ContactsFn done;
        AsyContext* context;
    };
    struct Messages {
        SearchImRequest request;
        ImFn done;
        AsyContext* context;
    };
    ~ScriptedSearch() override {
        // Searches left unanswered end without their callback being run; only their contexts are
        // freed.
        for (auto& c : contacts) delete c.context;
        for (auto& m : messages) delete m.context;
    }
    void SearchContacts(const SearchRequest& request, ContactsFn done, AsyContext* context) override {
        contacts.push_back({request, done, context});
    }
    void SearchIm(const SearchImRequest& request, ImFn done, AsyContext* context) override {
        messages.push_back({request, done, context});
    }
    // Answers the contact search at `index` (of those still waiting) with these ids.
    void AnswerContacts(std::size_t index, const std::vector<CString>& ids) {
        SearchContactsReply reply;
        // Only the id is filled in; the other fields keep their defaults, so each result is of
        // type kMember.
        for (const CString& id : ids) reply.Results.push_back({id});
        AnswerContacts(index, reply);
    }
    void AnswerContacts(std::size_t index, SearchContactsReply reply) {
        // The entry is copied and removed before the callback runs, so the callback can start
        // another search without disturbing this one. Later entries move down by one, and index
        // must be below the number still waiting.
        Contacts c = contacts[index];
        contacts.erase(contacts.begin() + static_cast<std::ptrdiff_t>(index));
        // The reply and the context last only for the callback, which must copy what it wants to
        // keep and must not delete the context.
        if (c.done) c.done(c.context, &reply);
        delete c.context;
    }
    void AnswerMessages(std::size_t index, const std::vector<ImMsg>& found) {
        Messages m = messages[index];
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(index));
        // Apart from the messages, the reply keeps its defaults: code 0, an empty keyword and a
        // Total of -1.
        SearchImReply reply;
        for (const ImMsg& msg : found) reply.Results.push_back({msg});
        if (m.done) m.done(m.context, &reply);
        delete m.context;
    }
    std::deque<Contacts> contacts;
    std::deque<Messages> messages;
};
