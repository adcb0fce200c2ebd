#pragma once
// The video window as the multi-party video presenter drives it: the streams of a conference (members'
// cameras, the user's own, members' shared screens), each drawn by the SIP layer into a window of its own
// that the video window adopts while the stream is listed and gives back, hidden and without parent, when
// it goes (and when the window closes). The window never closes a stream itself: it asks through
// EventSignal(code, keys), keys a list that lives during the call (null where none):
// kCloseShares / kCloseMembers the listed keys' shared screens / videos, kCloseLocal the user's camera,
// kSeparateShare move the shared screen into a window of its own. ReadySignal once it was made.
// Made through the view registry (NewView<IRemoteVideoView>), hidden until its first stream.
#include <vector>

#include "Presenter/Base/IView.h"
#include "base/Signal.h"
#include "platform/win32/Win32Types.h"

class IRemoteVideoView : public IView {
public:
    static constexpr int kCloseShares = 1;
    static constexpr int kCloseMembers = 2;
    static constexpr int kCloseLocal = 3;
    static constexpr int kSeparateShare = 4;

    // The kinds of the entries.
    static constexpr int kMemberVideo = 0;
    static constexpr int kLocalVideo = 1;
    static constexpr int kSharedScreen = -3;

    Signal<int, const std::vector<int>*> EventSignal;

    virtual ~IRemoteVideoView() = default;
    // show != 0: lists a member's video under `key` (video: the stream's window); 0 removes it.
    virtual void ShowMemberVideo(int key, int show, HWND video, int reserved, CString name) = 0;
    // show != 0 with a window: lists the user's camera (key -1); otherwise removes it.
    virtual void ShowLocalVideo(int show, HWND video, CString name) = 0;
    // show != 0 with a window: lists a shared screen of `kind` (kSharedScreen); otherwise removes `key`.
    virtual void ShowShareVideo(int key, int show, HWND video, CString name, int kind) = 0;
    // Places and shows the window beside `rect` (screen pixels), on the desktop's larger free side.
    virtual void ShowBeside(const RECT& rect) = 0;
    virtual bool HasVideo(int key) = 0;
    virtual void SetVideoName(int key, CString name) = 0;
};
