/*
 * Opens a mail composer by starting xdg-email as a child process, and asks GIO which program
 * handles mailto addresses. Callers reach both through MailBackend(), which takes the backend from
 * a single slot built around the CreateDesktopMailBackend factory.
 */
#include "platform/win32/Mail.h"

#include <gio/gio.h>

#include "platform/BackendSlot.h"
#include "platform/win32/Native.h"
#include "platform/win32/Process.h"
#include "platform/win32/Thread.h"

namespace win32 {
namespace {

class DesktopMail : public IMailBackend {
public:
    bool StartComposer(const std::u16string& address) override {
        PROCESS_INFORMATION info;
        if (!CreateProcessW(u"xdg-email", {u"--utf8", address}, nullptr, &info)) return false;
        // The composer may stay in front for long; its process is reaped when it ends.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return true;
    }

    bool DefaultMailProgram(std::u16string& name) override {
        // This reference is ours to release, but the display name belongs to app, so it must be
        // converted before g_object_unref.
        GAppInfo* app = g_app_info_get_default_for_uri_scheme("mailto");
        if (!app) return false;
        const char* display = g_app_info_get_display_name(app);
        name = WidePath(display ? display : "");
        g_object_unref(app);
        return true;
    }
};

platform::BackendSlot<IMailBackend> g_mailBackend(&CreateDesktopMailBackend);

}  // namespace

IMailBackend& MailBackend() { return g_mailBackend.Get(); }

void SetMailBackendForTesting(IMailBackend* backend) { g_mailBackend.SetForTesting(backend); }

std::unique_ptr<IMailBackend> CreateDesktopMailBackend() { return std::make_unique<DesktopMail>(); }

}  // namespace win32
