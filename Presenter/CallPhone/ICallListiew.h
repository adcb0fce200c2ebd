#pragma once
// The call detail window as CallListPresenter drives it: the page "callList" with the party's avatar and
// name and one row per call. The page's requests come back as the event codes below on EventSignal.
// User-interface thread only.
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "common/Utility/AvatarRecord.h"

// One call with the party, newest first.
struct CallDetailRow {
    CString number;    // what the row hands back when called: the number, or the key of a hidden one
    CString time;      // FormatCallTime of the start
    CString duration;  // types 0 and 2 "hh:mm:ss", type 1 the ring seconds, else empty
    CString mask;      // the mask shown in place of a hidden number, else empty
    int type = 0;      // the record's type: 0 in, 1 missed, 2 out, 3 cancelled, 4 other terminal, 5 rejected
    int lineKind = 1;  // 0 a network call (the party's SIP account, a public account), 1 a phone number
};

struct CallDetailInfo {
    TwoStringRecord avatar;  // avatar.path: the local picture
    CString title;
    std::vector<CallDetailRow> rows;
};

class ICallListiew : public IPageView {
public:
    enum Event : int {
        kPageLoaded = 0,
        kClose = 1,
        kCallNumber = 2,  // (CString, not empty)
        kShowInfo = 3,
    };

    virtual void InitCallListInfo(const CallDetailInfo& info) = 0;
    virtual void Activate() = 0;
    // Nothing for an empty text.
    virtual void ShowToastText(const CString& text) = 0;

    virtual ~ICallListiew() = default;
};
