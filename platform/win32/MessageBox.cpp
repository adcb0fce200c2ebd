/*
 * Answers message boxes without a window of its own: an installed hook decides the result,
 * otherwise caption and text go to standard error and a fixed answer is picked from the button
 * set.
 */
#include "platform/win32/MessageBox.h"

#include <unistd.h>

#include <atomic>

namespace win32 {
namespace {

std::atomic<MessageBoxHook> g_hook{nullptr};

void WriteAll(const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, n);
        // Short writes continue from where they stopped; an error drops the rest.
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// UTF-16 to UTF-8 through a small stack buffer: nothing here may allocate.
void WriteWide(const char16_t* s) {
    char buf[256];
    std::size_t n = 0;
    for (; s && *s; ++s) {
        char32_t cp = *s;
        // Reading s[1] stays in bounds, since *s is not the terminator. The pair D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600; an unpaired half becomes U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        // Four bytes is the longest sequence, so flushing here never splits a character.
        if (n + 4 > sizeof buf) {
            WriteAll(buf, n);
            n = 0;
        }
        if (cp < 0x80) {
            buf[n++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
            buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    WriteAll(buf, n);
}

}  // namespace

// Returns the previous hook so that the caller can put it back; nullptr restores the
// standard-error path.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return g_hook.exchange(hook); }

}  // namespace win32

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
    // Loaded once, so a hook swapped out meanwhile cannot turn null between test and call.
    if (win32::MessageBoxHook hook = win32::g_hook.load()) return hook(owner, text, caption, type);
    win32::WriteWide(caption);
    win32::WriteAll(": ", 2);
    win32::WriteWide(text);
    win32::WriteAll("\n", 1);
    // The low four bits select the buttons; icon flags lie above them, so 0x24 is handled as
    // MB_YESNO.
    switch (type & 0xF) {
        case MB_ABORTRETRYIGNORE: return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO: return IDYES;
        case MB_RETRYCANCEL: return IDRETRY;
        default: return IDOK;
    }
}
