#pragma once
// The emoticon picker as its presenter drives it: a top-most page window that shows the tabs and their
// emoticons and hides again. Besides the two IView signals (ReadySignal once the window was made) it
// raises Event(code, choice): 0 the page loaded, 1 closed without a choice, 2 an emoticon was chosen,
// 3 delete a collected emoticon (for 2 and 3 `choice` holds the tab id and the image id).
#include <vector>

#include "Presenter/Base/IView.h"
#include "base/Signal.h"
#include "common/Utility/PageFragments.h"

struct EmoticonChoice {
    CString TabId;
    CString ImgId;
};

class IEmoticonView : public IView {
public:
    static constexpr int kPageLoaded = 0;
    static constexpr int kClosed = 1;
    static constexpr int kChosen = 2;
    static constexpr int kDelete = 3;

    Signal<int, const EmoticonChoice&> Event;

    virtual ~IEmoticonView() = default;
    virtual void InitEmoticonInfo(const std::vector<EmoticonTabItem>& tabs) = 0;
    virtual void UpdateEmoticonTab(const EmoticonTabItem& tab) = 0;
    // Shows the picker centred on x with its bottom edge at y (screen pixels), inside the work area.
    virtual void ShowEmoticons(int x, int y) = 0;
    virtual void HideEmoticons() = 0;
};
