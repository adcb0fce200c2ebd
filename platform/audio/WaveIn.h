#pragma once
// Wave input (the waveIn functions of the Windows multimedia interface) as the client uses it: the
// default input device recording PCM in the format asked, into buffers the caller queues, each handed
// back through a callback function when it is full.
//
// The callback runs on the device's own capture thread: WIM_OPEN first, WIM_DATA for every buffer that
// is full or handed back by waveInStop or waveInReset, WIM_CLOSE last. It may call waveInAddBuffer, and
// must not call waveInStop, waveInReset or waveInClose. waveInStop and waveInReset return after the
// buffers they hand back have been through the callback; waveInClose returns after WIM_CLOSE, so no
// callback runs after it and the buffers are the caller's again. Sound that arrives while no buffer is
// queued is lost, as on Windows.
#include <cstdint>

#include "platform/win32/Win32Types.h"

struct HWAVEIN__;
using HWAVEIN = HWAVEIN__*;
using MMRESULT = UINT;
using DWORD_PTR = std::uintptr_t;

struct WAVEFORMATEX {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
    WORD cbSize = 0;
};

struct WAVEHDR {
    char* lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesRecorded = 0;
    DWORD_PTR dwUser = 0;
    DWORD dwFlags = 0;
    DWORD dwLoops = 0;
    WAVEHDR* lpNext = nullptr;
    DWORD_PTR reserved = 0;
};

using WAVEINPROC = void (*)(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr UINT WIM_OPEN = 0x3BE;
constexpr UINT WIM_CLOSE = 0x3BF;
constexpr UINT WIM_DATA = 0x3C0;  // param1: the WAVEHDR*
constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

UINT waveInGetNumDevs();
// Only the default device (WAVE_MAPPER or 0), PCM, and CALLBACK_FUNCTION with a WAVEINPROC.
MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);
// WAVERR_STILLPLAYING while the buffer is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, UINT size);
MMRESULT waveInStart(HWAVEIN device);
// Hands back the buffer being filled (when it holds sound); empty queued buffers stay queued.
MMRESULT waveInStop(HWAVEIN device);
// Stops and hands back every queued buffer.
MMRESULT waveInReset(HWAVEIN device);
// WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveInClose(HWAVEIN device);
