#pragma once
// The dial pad as CallPhonePresenter drives it: the page "callPhone" with the number field, the contacts
// found while typing and the (always empty) list of call records, and a menu per row. The page's requests
// come back as the event codes below on EventSignal. User-interface thread only.
#include <vector>

#include "Presenter/Base/IPageView.h"
#include "base/CString.h"
#include "common/Utility/HtmlListBuilder.h"
#include "common/Utility/PageFragments.h"

// What a right click was made on, and the command chosen from its menu (event 6).
struct CallMenuTarget {
    CString userId;
    CString recordKey;
    int command = 0;
};

class ICallPhoneView : public IPageView {
public:
    enum Event : int {
        kPageLoaded = 0,
        kClose = 1,
        kNumberChanged = 2,   // (CString, may be empty)
        kCallNumber = 3,      // (CString)
        kCallContact = 4,     // (CString contact id)
        kMenuCommand = 6,     // (CallMenuTarget)
        kShowInfo = 7,        // (CString contact id)
        kKeyPressed = 8,
    };
    // Toast codes of ShowToast.
    enum Toast : int {
        kToastNumberEmpty = 0, kToastNetworkError = 1, kToastCallYourself = 2, kToastLineBusy = 3,
        kToastNoAudio = 4, kToastCallFailed = 5, kToastCallAssistant = 6,
    };

    virtual void InitCallList(const std::vector<CallRecordDay>& groups) = 0;
    virtual void UpdateCallRecord(const CString& key, const CallRecordListItem& record) = 0;
    virtual void InitSearchList(const std::vector<CallRecordItem>& items) = 0;
    virtual void CloseCallSearch() = 0;
    virtual void ShowToast(int code) = 0;
    virtual void Activate() = 0;

    virtual ~ICallPhoneView() = default;
};
