#pragma once
// A message controller that records what other modules ask of it, one line per call in order:
// "read <session> <byIds 0|1>", "del <session> <msgId or *>" (* for the whole history), "receipt <id>,<id>"
// and "search <text> <kind>". Deletions are done at once: a set completion runs before DelMsg returns.
// Searches wait in `searches` until the test answers them (done(context, &result), then delete context).
#include <string>
#include <vector>

#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/IModule.h"

class RecordingImCtrl : public ICtrl_ImHistory, public ModuleImpl<RecordingImCtrl> {
public:
    struct Search {
        SearchAllQuery query;
        SearchFn done;
        AsyContext* context = nullptr;
    };
    ~RecordingImCtrl() override;

    void ReadSessionMsgs(const CString& sessionId, bool byIds) override;
    void DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) override;
    void SendReadReceipt(const std::vector<CString>& ids) override;
    void SearchAllIm(const SearchAllQuery& query, SearchFn done, AsyContext* context) override;

    std::vector<std::string> calls;
    std::vector<Search> searches;
};
