#pragma once
// The incoming-call popup as CallNotifyPresenter drives it: a small top-most window in the bottom right
// corner of the work area that names who calls (a person, a conference, a user asking to control this
// computer) with two buttons. Its buttons come back as the event codes below on EventSignal (no
// argument). User-interface thread only.
#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"

// What the popup shows.
struct AvatarNameRecord {
    CString id;  // left empty
    TwoStringRecord avatar;
    CString name;
    int kind = 0;  // CallNotifyPresenter's kinds
};

class ICallNotifyView : public IPageView {
public:
    enum Event : int {
        kAccept = 0,
        kRefuse = 1,
        kClose = 2,  // the close button or WM_CLOSE
    };

    // Places the popup (bottom right of the work area, top-most, not activated) and shows the record.
    virtual void InitNotify(const AvatarNameRecord& record) = 0;
    // Centres the popup on the screen and shows it.
    virtual void ShowAgain() = 0;

    virtual ~ICallNotifyView() = default;
};
