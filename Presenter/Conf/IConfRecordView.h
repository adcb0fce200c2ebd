#pragma once
// The conference records page as ConfRecordPresenter drives it: the page "confRecord" with a booked
// conference (its number and password, a cancel button) or a finished one (its length or how it ended,
// call again) and the participants, from whom a group chat is made. The page's requests come back as the
// event codes below on EventSignal. User-interface thread only.
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "common/Utility/PageFragments.h"

struct ConfRecordPageInfo {
    int kind = 0;   // 0 a booked conference, 1 a finished one
    int admin = 0;  // 1 when the first participant is the signed-in user
    CString subject;
    CString time;   // FormatConfTime of the start
    int hours = 0, minutes = 0, seconds = 0;  // kind 1: the length
    CString number;    // kind 0: the dial-in number, may be empty
    CString password;  // kind 0: set only with a number
    int cancelled = 0;        // kind 1: it ended before it began
    int licenceExceeded = 0;  // kind 1: it ended for want of licences
    std::vector<ConfRecordListItem> members;
};

class IConfRecordView : public IPageView {
public:
    enum Event : int {
        kPageLoaded = 0,
        kClose = 1,
        kCreateGroup = 2,   // (std::vector<CString>: the ids the page chose, empty parts kept)
        kCallAgain = 3,
        kCancelBooked = 4,  // the user confirmed
        kShowMember = 5,    // (CString id)
        kShowNumber = 6,    // (CString id)
    };
    enum Tip : int { kTipTimeOut = 0, kTipFailed = 1 };

    virtual void InitConfRecordInfo(const ConfRecordPageInfo& info) = 0;
    virtual void ActiveWindow() = 0;
    // Other codes show nothing.
    virtual void ShowTips(int code) = 0;
    virtual void ShowLoading(bool show) = 0;

    virtual ~IConfRecordView() = default;
};
