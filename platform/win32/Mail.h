#pragma once
// The desktop's mail programs, in place of the Windows mail interface (MAPI's compose dialog) and the
// registry's default mail client: the composer that xdg-email (Debian's xdg-utils) opens for a new
// message, and the program the desktop sets for mailto: addresses (GIO's default applications). The
// backend is Linux's, or one a test put in place. User-interface thread.
#include <memory>
#include <string>

namespace win32 {

class IMailBackend {
public:
    virtual ~IMailBackend() = default;
    // Starts the composer with a new message to `address`, which travels as one argument of its own; the
    // caller has checked that it is one plain address. Not awaited: false only when it could not start.
    virtual bool StartComposer(const std::u16string& address) = 0;
    // The name of the program set for mailto: addresses; false when none is set.
    virtual bool DefaultMailProgram(std::u16string& name) = 0;
};

// The backend in use.
IMailBackend& MailBackend();
// Tests put a backend in place (not owned); nullptr restores Linux's.
void SetMailBackendForTesting(IMailBackend* backend);
// Linux's: `xdg-email --utf8 <address>` from PATH, and GIO's default program for "mailto".
std::unique_ptr<IMailBackend> CreateDesktopMailBackend();

}  // namespace win32
