#include "Presenter/Select/SelectPresenter.h"

#include <set>

#include "base/Logger.h"

namespace {

constexpr const char* kSelectTag = "SelectPresenter";

SelectPresenter::RunFn& PickerRunForTesting() {
    static SelectPresenter::RunFn run;
    return run;
}

std::set<int>& OpenPickerModes() {
    static std::set<int> modes;
    return modes;
}

}  // namespace

int SelectPresenter::ShowModal(HWND owner, SelectParam& param) {
    if (!OpenPickerModes().insert(param.mode).second) {
        KLOG_INFO(kSelectTag, u"a picker of mode %d is open already", param.mode);
        return 0;
    }
    int result = 0;
    if (PickerRunForTesting()) {
        // The run may open further pickers; keep our own copy of the function while it runs.
        RunFn run = PickerRunForTesting();
        result = run(owner, param);
    } else {
        KLOG_INFO(kSelectTag, u"no picker window for mode %d (%d preselected)", param.mode,
                  static_cast<int>(param.ids.size()));
    }
    OpenPickerModes().erase(param.mode);
    return result == 1 ? 1 : 0;
}

bool SelectPresenter::IsOpen(int mode) { return OpenPickerModes().count(mode) != 0; }

void SelectPresenter::SetRunForTesting(RunFn run) { PickerRunForTesting() = std::move(run); }
