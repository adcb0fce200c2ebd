#pragma once
// A message controller that records what other modules ask of it, one line per call in order:
// "read <session> <byIds 0|1>", "del <session> <msgId or *>" (* for the whole history). Deletions are
// done at once: a set completion runs before DelMsg returns.
#include <string>
#include <vector>

#include "Module/Service/ICtrl_ImHistory.h"
#include "Module/Service/IModule.h"

class RecordingImCtrl : public ICtrl_ImHistory, public ModuleImpl<RecordingImCtrl> {
public:
    void ReadSessionMsgs(const CString& sessionId, bool byIds) override;
    void DelMsg(const CString& sessionId, const CString& msgId, DoneFn done, int userData) override;

    std::vector<std::string> calls;
};
