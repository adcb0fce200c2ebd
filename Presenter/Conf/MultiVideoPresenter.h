#pragma once
// The video window of one conference (IRemoteVideoView): one presenter per conference id, in a
// process-wide registry that owns it. The conference's presenter asks for it whenever a stream of the
// conference is to be shown, hands the stream windows to its view, and erases it when the conference
// ends; a logout erases every one. The window's close and move requests go to the conference presenter
// of the same id through the entries it installs (SetConfRequests); without them, or without a
// conference presenter of that id, a request does nothing. User-interface thread only.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Presenter/Conf/IRemoteVideoView.h"
#include "base/CString.h"

class ICtrl_UserSession;

class MultiVideoPresenter {
public:
    // The only owner kind made here: a conference.
    static constexpr int kOwnerConference = 1;

    // What the video window asks of the conference presenter of `id` (each a static entry by
    // conference id that does nothing when no presenter has the id).
    struct ConfRequests {
        std::function<void(const CString& id, int key)> closeRemoteShareByKey;
        std::function<void(const CString& id, int key)> closeRemoteVideoByKey;
        std::function<void(const CString& id)> stopLocalVideo;
        std::function<void(const CString& id)> shareToConfWindow;
    };
    // Installs (or, with an empty table, removes) the conference presenter's entries.
    static void SetConfRequests(ConfRequests requests);

    static MultiVideoPresenter* Find(const CString& key);
    // The presenter of `key`, made (its window created, hidden until its first stream) when absent.
    static MultiVideoPresenter* GetOrCreate(const CString& key);
    // Deletes the presenter of `key` and closes its window; nothing when there is none.
    static void Erase(const CString& key);
    // Tests and the end of the program.
    static std::size_t Count();
    static void EraseAll();

    ~MultiVideoPresenter();
    IRemoteVideoView* GetView() const { return m_view; }
    const CString& Key() const { return m_key; }

private:
    MultiVideoPresenter(int ownerKind, const CString& key);

    void OnViewReady();
    void OnViewEvent(int code, const std::vector<int>* keys);
    // Erases every presenter. Not a member: a conference presenter closed by the same logout erases its
    // video window while the signal still runs its handlers.
    static void OnLoggedOut(int reason);

    int m_ownerKind;
    CString m_key;
    IRemoteVideoView* m_view = nullptr;
    ICtrl_UserSession* m_session = nullptr;
};
