#pragma once
// Sound files played through the media control interface (mciSendCommandW) as the client uses it:
// devices of type "mpegvideo" opened on a file (WAV or MP3), played with a notification to a window,
// paused, resumed, stopped, sought to the start and closed.
//
// A play with MCI_NOTIFY ends with MM_MCINOTIFY posted to the callback window (wParam the outcome,
// lParam the device id), so the owner of that window receives it on its own thread: MCI_NOTIFY_SUCCESSFUL
// at the end of the file, MCI_NOTIFY_SUPERSEDED when another play with a notification replaced it,
// MCI_NOTIFY_ABORTED when the device was stopped, sought or closed first, MCI_NOTIFY_FAILURE when the
// playback broke. Device ids count up from 1 and are not reused. Sound comes out through the playback
// backend in use: GStreamer (the real one) or a test player.
#include <cstdint>

#include "platform/win32/Win32Types.h"

using MCIDEVICEID = UINT;
using MCIERROR = DWORD;
using DWORD_PTR = std::uintptr_t;

constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_PLAY = 0x0806;
constexpr UINT MCI_SEEK = 0x0807;
constexpr UINT MCI_STOP = 0x0808;
constexpr UINT MCI_PAUSE = 0x0809;
constexpr UINT MCI_RESUME = 0x0855;
constexpr UINT MCI_STATUS = 0x0814;

constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;
constexpr DWORD MCI_SEEK_TO_START = 0x00000100;
constexpr DWORD MCI_STATUS_ITEM = 0x00000100;
// Items of MCI_STATUS, in milliseconds.
constexpr DWORD MCI_STATUS_LENGTH = 0x00000001;
constexpr DWORD MCI_STATUS_POSITION = 0x00000002;

constexpr UINT MM_MCINOTIFY = 0x03B9;
constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 0x0001;
constexpr WPARAM MCI_NOTIFY_SUPERSEDED = 0x0002;
constexpr WPARAM MCI_NOTIFY_ABORTED = 0x0004;
constexpr WPARAM MCI_NOTIFY_FAILURE = 0x0008;

constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = 257;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr MCIERROR MCIERR_HARDWARE = 262;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = 263;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = 273;
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = 275;
constexpr MCIERROR MCIERR_INVALID_FILE = 296;

struct MCI_OPEN_PARMSW {
    DWORD_PTR dwCallback = 0;
    MCIDEVICEID wDeviceID = 0;
    const char16_t* lpstrDeviceType = nullptr;
    const char16_t* lpstrElementName = nullptr;
    const char16_t* lpstrAlias = nullptr;
};

struct MCI_PLAY_PARMS {
    DWORD_PTR dwCallback = 0;  // the window (HWND) notified
    DWORD dwFrom = 0;
    DWORD dwTo = 0;
};

struct MCI_SEEK_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD dwTo = 0;
};

struct MCI_STATUS_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD_PTR dwReturn = 0;
    DWORD dwItem = 0;
    DWORD dwTrack = 0;
};

struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback = 0;
};

// 0 on success, an MCIERR_ code otherwise. MCI_OPEN goes to device 0 and writes the new id into
// MCI_OPEN_PARMSW::wDeviceID; it fails for a missing file and for one the backend cannot play.
// MCI_STATUS with MCI_STATUS_ITEM answers the length or the position (milliseconds) in dwReturn.
// MCI_PLAY plays from the current position (a device at the end of its file ends at once).
MCIERROR mciSendCommandW(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters);
