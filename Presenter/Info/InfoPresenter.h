#pragma once
// The information card of one id in its own window (IInfoView): a person (the user's own profile
// included), a chat room, a public account, a personal contact or a telephone number (isNumber non-zero).
// One presenter per id: asking again for an id whose card is open brings
// that window to the front (restored when minimised). The presenter keeps the window's life (the close
// event, logout), its theme and watermark, and the group-member menu's calls; its one card part fills the
// card and answers the rest.
//
// A presenter goes when its window is gone: after the page's close event, logout or a card part's
// action closes the window, the presenter is deleted from a 1 ms timer, after the emission that closed
// it returned. User-interface thread only.
#include <functional>
#include <map>
#include <memory>

#include "base/AsyContext.h"
#include "base/CString.h"

class IInfoView;
class ICtrl_UserSession;
class InfoNumber;
class InfoLocalContact;
class InfoUser;
class InfoGroup;
class InfoPublicAccount;
class ITimer;
struct TimerTick;

class InfoPresenter {
public:
    using ShowFn = std::function<void(const CString& id, int isNumber)>;

    // The card of the id (a user, group, public-account or personal-contact id, or a telephone number),
    // made or brought forward; null when none is shown.
    static InfoPresenter* ShowInfo(const CString& id, int isNumber);
    // Tests record ShowInfo in its place (an empty function puts it back).
    static void SetShowInfoForTesting(ShowFn show);
    // The presenter of the id's open card, or null.
    static InfoPresenter* Find(const CString& id);
    static std::size_t OpenCount();

    ~InfoPresenter();
    IInfoView* GetView() const { return m_view; }
    const CString& Id() const { return m_id; }

private:
    enum class Part { kNumber, kLocalContact, kUser, kGroup, kPublicAccount };
    InfoPresenter(const CString& id, int isNumber, Part part);

    void OnViewCreated();
    void OnViewClosed();
    void OnViewEvent(int code, void* argument);
    void OnLoggedOut(int reason);
    void OnDeleteTimer(AsyContext*, TimerTick*);
    // Lets go of the view, the session and the card map.
    void Forget();

    CString m_id;
    int m_isNumber = 0;
    IInfoView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
    ITimer* m_timer = nullptr;
    std::unique_ptr<InfoNumber> m_number;
    std::unique_ptr<InfoLocalContact> m_localContact;
    std::unique_ptr<InfoUser> m_user;
    std::unique_ptr<InfoGroup> m_group;
    std::unique_ptr<InfoPublicAccount> m_publicAccount;
    bool m_closed = false;
};
