#pragma once
// The picker as a test scripts it: each run records a copy of the request and takes the next answer,
// confirming with its addresses (and `mergeForward` of a forward request) or cancelling; without an answer left it cancels.
// `during` runs inside the modal picker, before the answer is written (a second picker, a timer).
#include <deque>
#include <functional>
#include <vector>

#include "Presenter/Select/SelectPresenter.h"

class ScriptedPicker {
public:
    struct Answer {
        bool confirm = false;
        std::vector<CString> ids;
        int mergeForward = 0;
        std::function<void()> during;
    };

    ScriptedPicker() {
        SelectPresenter::SetRunForTesting([this](HWND owner, SelectParam& param) { return Run(owner, param); });
    }
    ~ScriptedPicker() { SelectPresenter::SetRunForTesting({}); }
    ScriptedPicker(const ScriptedPicker&) = delete;
    ScriptedPicker& operator=(const ScriptedPicker&) = delete;

    void Confirm(std::vector<CString> ids, int mergeForward = 0) {
        answers.push_back({true, std::move(ids), mergeForward, {}});
    }
    void Cancel() { answers.push_back({}); }

    std::deque<Answer> answers;
    std::vector<SelectParam> requests;         // as the picker received them
    std::vector<SelectMemberParam> members;    // the requests that were SelectMemberParam
    std::vector<HWND> owners;

private:
    int Run(HWND owner, SelectParam& param) {
        requests.push_back(param);
        if (auto* member = dynamic_cast<SelectMemberParam*>(&param)) members.push_back(*member);
        owners.push_back(owner);
        Answer answer;
        if (!answers.empty()) {
            answer = std::move(answers.front());
            answers.pop_front();
        }
        if (answer.during) answer.during();
        if (!answer.confirm) return 0;
        param.selectedIds = answer.ids;
        if (auto* forward = dynamic_cast<SelectForwardParam*>(&param)) forward->mergeForward = answer.mergeForward;
        return 1;
    }
};
