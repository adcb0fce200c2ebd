#pragma once
// The private messages of the video and screen-sharing windows: those they post to their owner (the call
// or the conference window) and those a video window's tool bars post to it. A message that carries a
// record carries it in lParam, made on the heap by PostRecord; it belongs to the receiver, who takes it
// with TakeRecord. A record whose window went before it was taken is freed by the dropped-message
// handler. Records are known by their address: a message of the same number that carries anything else
// is neither taken nor freed.
#include <memory>

#include "platform/win32/Win32Types.h"

namespace SOUI {

// The window chooser's answer (ChooserAnswer): a window to share, or the chooser was closed.
constexpr UINT kMsgChooserAnswer = WM_USER + 251;
// A tool bar's close button (VideoToolRequest), to its video window.
constexpr UINT kMsgCloseVideo = WM_USER + 252;
// A tool bar's separate button (VideoToolRequest), to its video window.
constexpr UINT kMsgSeparateShare = WM_USER + 255;
// The drawing overlay asks its owner to end it (wParam 0, lParam 0).
constexpr UINT kMsgStopSharing = WM_USER + 256;
// The shared-screen viewer asks its owner to take the screen back, or to close the viewer (0, 0).
constexpr UINT kMsgCombineShare = WM_USER + 257;
constexpr UINT kMsgCloseViewer = WM_USER + 258;

struct ChooserAnswer {
    int chosen = 0;          // 1: share `window`; 0: the chooser was closed
    HWND window = nullptr;   // GetDesktopWindow(): the whole screen
};

struct VideoToolRequest {
    int mode = 0;  // the tool bar's mode: 0 a member's video, 1 the local video, 3 a shared screen
    int key = 0;
};

namespace detail {
void Enter(void* record, void (*destroy)(void*));
bool Leave(void* record);
bool Post(HWND to, UINT message, void* record);
}  // namespace detail

// Posts a heap copy of `record`; false (the copy freed) when it could not be posted.
template <class Record>
bool PostRecord(HWND to, UINT message, const Record& record) {
    auto* copy = new Record(record);
    detail::Enter(copy, [](void* r) { delete static_cast<Record*>(r); });
    return detail::Post(to, message, copy);
}

// The record a message carries, now the caller's; null when lParam is none of PostRecord's.
template <class Record>
std::unique_ptr<Record> TakeRecord(LPARAM lParam) {
    auto* record = reinterpret_cast<Record*>(lParam);
    return record && detail::Leave(record) ? std::unique_ptr<Record>(record) : nullptr;
}

}  // namespace SOUI
