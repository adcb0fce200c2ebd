#pragma once
// Remote assistance: one signed-in user views and controls the desktop of another. The user who asks
// (the assisting side) ends up running the viewing tool, the user who accepts (the assisted side) the
// sharing tool; both meet through the service's relay. The controller exchanges the handshake with the
// peer, keeps one entry per peer, prepares the tools' INI files, starts, watches and stops the tools,
// and reports every step as a state event.
//
// User-interface thread only: every operation is called there and every signal is emitted there.
#include "base/CString.h"
#include "base/Signal.h"

class ICtrl_RemoteAssist {
public:
    // StateChanged codes.
    static constexpr int kRequestSent = 1;     // this user's request went out
    static constexpr int kRequestArrived = 2;  // a peer asks, and this user is free
    static constexpr int kPeerAccepted = 5;    // the peer accepted (the viewer is about to start)
    static constexpr int kOver = 7;            // refused, cancelled, or a tool ended
    static constexpr int kViewing = 8;         // the viewing tool started after the peer's acceptance
    static constexpr int kSharing = 9;         // the sharing tool started after this user's acceptance
    static constexpr int kPeerBusy = 10;       // the peer is in a session already
    // IsToolRunning.
    static constexpr int kViewerRunning = 9;
    static constexpr int kSharerRunning = 8;

    Signal<> Unused;                           // never emitted
    Signal<const CString&, int> StateChanged;  // peer (bare JID), code
    Signal<int> EnabledChanged;                // the server's "remote.assistance.enabled", 0 or 1

    // Asks the peer (a bare JID) to be assisted.
    virtual void RequestRemoteAssist(const CString& peer, int flag) = 0;
    // Accepts the peer's waiting request: the sharing tool starts, then the peer is told.
    virtual void AcceptRemoteAssist(const CString& peer, const CString& ignored) = 0;
    virtual void RefuseRemoteAssist(const CString& peer, const CString& type) = 0;
    // Withdraws an own request, refuses a waiting one, or ends the session with the peer.
    virtual void CancelRemoteAssist(const CString& peer) = 0;
    // kViewerRunning while a viewing tool of this controller runs, else kSharerRunning while a sharing
    // tool does, else 0.
    virtual int IsToolRunning() = 0;
    // Whether the peer has an entry.
    virtual bool GetRemoteAssistState(const CString& peer) = 0;
    // Whether the signed-in user has an entry with anyone: the user is busy.
    virtual bool IsInRemoteAssist() = 0;
    // Stops the tools of the session with the peer and forgets it, without a message or an event (the
    // tools' exits report as usual).
    virtual void StopRemoteAssist(const CString& peer) = 0;
    virtual int IsRemoteAssistEnabled() = 0;

protected:
    virtual ~ICtrl_RemoteAssist() = default;
};
