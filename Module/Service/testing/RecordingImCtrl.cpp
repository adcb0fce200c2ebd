/*
 * Turns requests into text lines in `calls`, so a test can check their order across methods. A
 * search also stays in `searches`, which owns its context until the test answers it.
 */
#include "Module/Service/testing/RecordingImCtrl.h"

#include "base/StringHelper.h"

void RecordingImCtrl::ReadSessionMsgs(const CString& sessionId, bool byIds) {
    calls.push_back("read " + StringHelper::CStringToUtf8(sessionId) + (byIds ? " 1" : " 0"));
}

void RecordingImCtrl::DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) {
    calls.push_back("del " + StringHelper::CStringToUtf8(sessionId) + " " +
                    (msgId.IsEmpty() ? std::string("*") : StringHelper::CStringToUtf8(msgId)));
    // Runs after the line is recorded, so requests made inside the completion come later in
    // `calls`.
    if (!done.empty()) done(userData);
}

RecordingImCtrl::~RecordingImCtrl() {
    // Frees the contexts of unanswered searches. A test that answers one and deletes its context
    // must also remove the entry, or the context would be deleted twice here.
    for (const Search& s : searches) delete s.context;
}

void RecordingImCtrl::SendReadReceipt(const std::vector<CString>& ids) {
    std::string line = "receipt ";
    for (std::size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + StringHelper::CStringToUtf8(ids[i]);
    calls.push_back(line);
}

void RecordingImCtrl::SearchAllIm(const SearchAllQuery& query, SearchFn done, AsyContext* context) {
    calls.push_back("search " + StringHelper::CStringToUtf8(query.Text) + " " + std::to_string(query.Kind));
    searches.push_back({query, done, context});
}
