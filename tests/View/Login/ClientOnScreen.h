#pragma once
// The Kestrix program as a user starts it, for end-to-end tests and benchmarks on an X server of the
// caller's (DISPLAY): the test company server, an installation and a home of the client's own in a
// temporary folder (the corporate-code lookup and the trusted certificate of that server in
// config/AppConfig.ini, the demo company bound or not), the program started and ended, its windows found
// by role or title and process, pictures of them, and the user's pointer and keys through XTEST (and files dragged
// over a window as another program's drag source would).
// Link kx_test_server, X11 and Xtst; KX_CLIENT names the program, KX_TESSIV (when defined) the browser host
// a test links beside it.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/soui/Render.h"
#include "platform/win32/testing/TestWaitScale.h"
#include "tests/server/ChildProcess.h"
#include "tests/server/TestServer.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/TempDir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include "tests/platform/soui/XtestInput.h"

namespace kxtest {

class ClientOnScreen {
    TempDir m_dir;  // first: it goes after the server and the program

public:
    ClientOnScreen() = default;
    ~ClientOnScreen() {
        Stop();
        if (m_x) XCloseDisplay(m_x);
        if (m_ownServer) m_ownServer->Stop();
    }
    ClientOnScreen(const ClientOnScreen&) = delete;
    ClientOnScreen& operator=(const ClientOnScreen&) = delete;

    // The server (`shared`, or one of its own) and the installation; `bindCompany`: the demo company is
    // bound as a lookup binds it.
    bool Prepare(bool bindCompany, std::string* error, TestServer* shared = nullptr) {
        XSetErrorHandler(&IgnoreError);  // a window may go between two requests about it
        m_x = XOpenDisplay(nullptr);
        if (!m_x) return Fail(error, "no display");
        XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
        namespace fs = std::filesystem;
        const fs::path root = m_dir.path();
        if (shared) {
            m_server = shared;
        } else {
            fs::create_directories(root / "server");
            m_ownServer = std::make_unique<TestServer>((root / "server").string());
            if (!m_ownServer->Start(error)) return false;
            m_server = m_ownServer.get();
        }
        TestServer* server = m_server;
        app = root / "app";
        home = root / "home";
        // a runtime folder of its own: the account locks and window names of clients in other tests stay apart
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all);
        fs::create_directories(app / "bin");
        fs::create_directories(app / "config");
        fs::create_directories(Accounts());
        // copies: the program writes into its installation (the string resources' version)
        fs::copy(KX_SOURCE_DIR "/res", app / "res", fs::copy_options::recursive);
        fs::copy(KX_SOURCE_DIR "/language", app / "language", fs::copy_options::recursive);
        std::ofstream(app / "config/AppConfig.ini") << "[BasicInfo]\nCorpLookupHost=127.0.0.1\nCorpLookupPort="
                                                     << server->CorpLookup().Port() << "\nTlsCaFile="
                                                     << server->Certificate().caFile << "\nClientPagesPort="
                                                     << server->Https().Port() << "\n";
        if (bindCompany) {
            const int port = server->Https().Port();
            std::ofstream(Accounts() / "publicConfig.ini")
                << "\xEF\xBB\xBF[CompanyInfo]\nCompanyCode=KX-TEST\nCompanyName=Kestrix \xE6\xB5\x8B\xE8\xAF\x95\xE5\x85\xAC\xE5\x8F\xB8\n"
                << "CompanyAddr=localhost:" << port << ";127.0.0.1:" << port << ";\n";
        }
        return true;
    }

    // The user's runtime folder the program is started with; a launcher or a peer that has to reach this
    // program is started with it too.
    std::filesystem::path Runtime() const { return home / "run"; }
    // The program's temporary folder.
    std::filesystem::path Temp() const { return std::filesystem::path(m_dir.path()) / "tmp"; }

    // A second start through `launcher` (the desktop shortcuts' CmdLauncher) with `argument`, on the home
    // and runtime folder of this program: its exit status, -1 when it outlived `timeoutMs`; what it wrote
    // in *output.
    int RunLauncher(const char* launcher, const std::string& argument, int timeoutMs, std::string* output) {
        ChildProcess process;
        if (!process.Start({"env", "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + Runtime().string(), launcher, argument}))
            return -1;
        const int status = process.Wait(timeoutMs);
        *output = process.Output();
        return status;
    }
    // The program, on the installation and home above; `started` is when it was asked to start.
    bool Start() {
        m_client = std::make_unique<ChildProcess>();
        started = std::chrono::steady_clock::now();
        // a temporary folder of its own, gone with the test's: a program ended part-way through its
        // downloads leaves nothing in the machine's
        std::filesystem::create_directories(Temp());
        std::vector<std::string> argv{"env", "KESTRIX_HOME=" + (app / "bin").string(), "HOME=" + home.string(),
                                      "TMPDIR=" + Temp().string(),
                                      "XDG_RUNTIME_DIR=" + Runtime().string(),
                                      "XDG_DOCUMENTS_DIR=" + (home / "Documents").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string()};
        argv.insert(argv.end(), environment.begin(), environment.end());
        // a session and group of its own, led by the program itself (setsid runs it in its own place); not the
        // test process's group of a child, which goes whole with its leader
        if (ownGroup) argv.push_back("setsid");
        argv.push_back(program.empty() ? std::string(KX_CLIENT) : program);
        if (!m_client->Start(argv)) return false;
        if (ownGroup) {
            m_group = true;
            m_groupId = m_client->Pid();
        }
        return true;
    }
    // More "NAME=value" of the program's environment (a benchmark's measurements).
    std::vector<std::string> environment;
    // The program Start runs (empty: KX_CLIENT), and whether it leads a process group of its own: the
    // program's windows are then those of the group's processes (a program it starts, one that takes its
    // place), and Stop ends the whole group, also once the first program has gone.
    std::string program;
    bool ownGroup = false;
    // The display alone, for a test that starts the program its own way (RunCommand).
    bool OpenDisplay() {
        XSetErrorHandler(&IgnoreError);
        m_x = XOpenDisplay(nullptr);
        if (m_x) XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
        return m_x != nullptr;
    }
    // Starts `argv` in the program's place, in a process group of its own: Running and Stop follow it.
    bool RunCommand(const std::vector<std::string>& argv) {
        m_client = std::make_unique<ChildProcess>();
        started = std::chrono::steady_clock::now();
        m_group = true;  // the program's windows: those of the group's processes
        if (!m_client->Start(argv, false, true)) return false;
        m_groupId = m_client->Pid();
        return true;
    }
    // What the started program wrote so far.
    std::string Output() const { return m_client ? m_client->Output() : std::string(); }
    // Ends the program as a session's end does (SIGTERM), and kills it when it does not end.
    void Stop() {
        StopGroup();
        if (!m_client || !m_client->Running()) return;
        m_client->Signal(SIGTERM);
        m_client->Signal(SIGCONT);  // a program held still (Hold) takes the end only once let go
        if (m_client->Wait(20000 * win32::kTestWaitScale) < 0) {
            m_client->Signal(SIGKILL);
            m_client->Wait(5000);
        }
    }
    bool Running() const { return m_client && m_client->Running(); }
    // Waits up to `timeoutMs` for the program to end by itself (what it started may run on).
    bool WaitForEnd(int timeoutMs) {
        const pid_t pid = Pid();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            char state = 0;
            pid_t group = 0;
            if (pid <= 0 || !ProcessState(pid, &state, &group) || state == 'Z') return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            ::usleep(50000);
        }
    }
    // The program's exit status once it has ended (128 + the signal that ended it); -1 while it still runs
    // after `timeoutMs`.
    int ExitStatus(int timeoutMs) { return m_client ? m_client->Wait(timeoutMs) : -1; }
    TestServer* Server() const { return m_server; }
    pid_t Pid() const { return m_client ? m_client->Pid() : -1; }

    std::filesystem::path Accounts() const { return home / "Documents/Kestrix/accounts"; }
    // A file's text; a UTF-16 one (the settings files) with its non-ASCII letters as "?".
    std::string ReadFile(const std::filesystem::path& path) const {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
        std::string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
        return text;
    }
    // The program's logs, of every run.
    std::string Log() const {
        // the files in the order they were last written, so that the text's end is the program's latest
        // (the start's log, then the account's once signed in)
        std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(app / "bin/log", ec))
            files.emplace_back(e.last_write_time(ec), e.path());
        std::sort(files.begin(), files.end());
        std::string all;
        for (const auto& file : files) all += ReadFile(file.second);
        return all;
    }
    // How often the program's logs hold `text`.
    int LogCount(const std::string& text) const {
        const std::string all = Log();
        int n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // The lines of the program's logs that hold one of `texts`, the last `most` of them, for a failure's
    // message where the log's end is crowded by other work.
    std::string LogLinesWith(const std::vector<std::string>& texts, std::size_t most = 80) const {
        std::istringstream lines(Log());
        std::deque<std::string> kept;
        for (std::string line; std::getline(lines, line);) {
            if (std::none_of(texts.begin(), texts.end(), [&](const std::string& t) { return line.find(t) != std::string::npos; }))
                continue;
            kept.push_back(std::move(line));
            if (kept.size() > most) kept.pop_front();
        }
        std::string out;
        for (const std::string& line : kept) out += line + "\n";
        return out;
    }
    // Their end, for a failure's message.
    std::string LogTail() const {
        const std::string all = Log();
        return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
    }

    // ---- windows

    // ---- the browser host

#ifdef KX_TESSIV
    // The real browser host (KX_TESSIV) beside the program, where the program starts it from.
    bool LinkBrowserHost() {
        std::error_code ec;
        std::filesystem::create_symlink(KX_TESSIV, app / "bin/Tessiv", ec);
        return !ec;
    }
#endif
    // The browser host the program runs now (its child process "Tessiv"); 0 when none runs.
    pid_t HostPid() const {
        const std::vector<long> hosts = ChildProcesses(Pid(), "Tessiv");
        return hosts.empty() ? 0 : static_cast<pid_t>(hosts.front());
    }
    // The browser host's viewable top-level window whose title passes `wanted`; 0 when there is none.
    Window FindHostWindowWhere(const std::function<bool(const std::string&)>& wanted) {
        const pid_t host = HostPid();
        return host ? FindTopLevel([&](Window w, pid_t pid) { return pid == host && wanted(WindowTitle(w)); }) : 0;
    }

    // The program's viewable top-level window with this title; 0 when there is none.
    Window FindWindow(const std::string& title) {
        return FindWindowWhere([&](const std::string& t) { return t == title; });
    }
    // The same for the first whose title passes `wanted`.
    Window FindWindowWhere(const std::function<bool(const std::string&)>& wanted) {
        return FindWindowIf([&](Window w) { return wanted(WindowTitle(w)); });
    }
    // The program's viewable top-level window of this role: what the program tells its windows by,
    // whatever their titles (the layout's name, kMainRole and kChatRole); 0 when there is none.
    Window FindWindowOfRole(const std::string& role) {
        return FindWindowIf([&](Window w) { return Role(w) == role; });
    }
    // The main window, the chat window: 0 while there is none.
    Window MainWindow() { return FindWindowOfRole(kMainRole); }
    Window ChatWindow() { return FindWindowOfRole(kChatRole); }
    // The program's first viewable top-level window that passes `wanted`.
    Window FindWindowIf(const std::function<bool(Window)>& wanted) {
        return FindTopLevel([&](Window w, pid_t pid) {
            const bool ours = pid == Pid() || (m_group && pid > 0 && ::getpgid(pid) == m_groupId);
            return ours && wanted(w);
        });
    }
    // The first viewable top-level window of the screen that passes `wanted` (given its process).
    Window FindTopLevel(const std::function<bool(Window, pid_t)>& wanted) {
        Window root = DefaultRootWindow(m_x), parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(m_x, root, &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_x, children[i], &a) || a.map_state != IsViewable) continue;
            if (wanted(children[i], WindowPid(children[i]))) found = children[i];
        }
        if (children) XFree(children);
        return found;
    }
    std::string Title(Window w) { return WindowTitle(w); }
    // The window's WM_WINDOW_ROLE; empty for none.
    std::string Role(Window w) {
        XTextProperty text{};
        std::string role;
        if (XGetTextProperty(m_x, w, &text, XInternAtom(m_x, "WM_WINDOW_ROLE", False)) && text.value) {
            role.assign(reinterpret_cast<char*>(text.value), text.nitems);
            XFree(text.value);
        }
        return role;
    }
    // Whether the window asks for attention (the urgency hint of its WM_HINTS).
    bool IsUrgent(Window w) {
        XWMHints* hints = XGetWMHints(m_x, w);
        const bool urgent = hints && (hints->flags & XUrgencyHint);
        if (hints) XFree(hints);
        return urgent;
    }
    // Runs until `done` holds or `timeoutMs` passed, woken by the X server's events (windows mapped,
    // unmapped, changed) and at least every 50 ms.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            while (XPending(m_x)) {
                XEvent e;
                XNextEvent(m_x, &e);
            }
            pollfd p{ConnectionNumber(m_x), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return true;
    }
    // A step a busy machine can lose (a click the window was not ready for), taken again every `eachMs` until
    // `done` holds, within `timeoutMs`.
    bool Again(const std::function<void()>& step, const std::function<bool()>& done, int timeoutMs,
               int eachMs = 3000 * win32::kTestWaitScale) {
        return WaitUntil([&] {
            step();
            return WaitUntil(done, eachMs);
        }, timeoutMs);
    }
    // The window's pixels as the screen shows them.
    SOUI::IBitmap* Picture(Window w) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_x, w, &a)) return nullptr;
        SOUI::IBitmap* shot = ToBitmap(XGetImage(m_x, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap));
        if (shot && CutEdges(w)) {
            const std::vector<char> shown = ShownPart(w, a.width, a.height);
            for (int i = 0; i < a.width * a.height; ++i)
                if (!shown[i]) shot->Pixels()[i] = 0xFF000000u;
        }
        return shot;
    }
    static bool Same(SOUI::IBitmap* a, SOUI::IBitmap* b) {
        return a && b && a->Width() == b->Width() && a->Height() == b->Height() &&
               std::equal(a->Pixels(), a->Pixels() + a->Width() * a->Height(), b->Pixels());
    }
    // The window's picture once it is drawn and has stopped changing (two pictures 300 ms apart alike), within
    // `timeoutMs`; the last picture otherwise.
    SOUI::IBitmap* SteadyPicture(Window w, int timeoutMs = 10000 * win32::kTestWaitScale) {
        // a window mapped but not drawn yet, or a page not drawn yet, has few colours; text has many (a
        // window that is gone has none, and never will)
        WaitUntil([&] {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_x, w, &a)) return true;
            SOUI::SAutoRefPtr<SOUI::IBitmap> p;
            p.Attach(Picture(w));
            std::set<std::uint32_t> colours;
            for (int i = 0; p && i < p->Width() * p->Height() && colours.size() < 16; ++i) colours.insert(p->Pixels()[i]);
            return colours.size() >= 16;
        }, timeoutMs);
        SOUI::IBitmap* last = Picture(w);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (last && std::chrono::steady_clock::now() < end) {
            WaitUntil([] { return false; }, 300);
            SOUI::IBitmap* next = Picture(w);
            if (!next) break;
            const bool same = Same(next, last);
            last->Release();
            last = next;
            if (same) break;
        }
        return last;
    }

    // Holds the program still (SIGSTOP) or lets it go on (SIGCONT). Held, it draws nothing, and its windows
    // keep their last frame: a picture of what it shows for a moment (a tip) can be taken however long a
    // steady shot takes under load.
    bool Hold(bool held) { return m_client && m_client->Signal(held ? SIGSTOP : SIGCONT); }
    // Lets a held program go on until `w` shows a frame other than the one it has (at most `timeoutMs`),
    // then holds it again.
    void NextFrame(Window w, int timeoutMs) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> before;
        before.Attach(Picture(w));
        Hold(false);
        WaitUntil([&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> now;
            now.Attach(Picture(w));
            return !Same(now, before);
        }, timeoutMs);
        Hold(true);
    }

    // Whether the main window shows a conversation row below the two fixed rows (my devices, my files):
    // the page's light background with dark text (a name) in that band. The empty tip leaves it blank; the
    // window's skin before the page draws has no dark text.
    bool ShowsConversationRow(Window main) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Picture(main));
        if (!shot || shot->Height() < 320 || shot->Width() < 300) return false;
        int light = 0, dark = 0;
        for (int y = 265; y < 315; ++y)
            for (int x = 10; x < 300; ++x) {
                const std::uint32_t p = shot->Pixels()[y * shot->Width() + x];
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if (r > 240 && g > 240 && b > 240) ++light;
                if (r < 110 && g < 110 && b < 110) ++dark;
            }
        return light > 5000 && dark >= 30;
    }

    // ---- the user

    // A click at (x, y) of the window, and (with `settle`) the wait for what it changes there (a field's focus ring, a
    // panel) to be drawn and to settle: keys typed before the page has moved its focus would go astray.
    void Click(Window w, int x, int y, bool settle = true) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> before;
        before.Attach(Picture(w));
        int sx = 0, sy = 0;
        Window child;
        XTranslateCoordinates(m_x, w, DefaultRootWindow(m_x), x, y, &sx, &sy, &child);
        XTestFakeMotionEvent(m_x, 0, sx, sy, CurrentTime);
        XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        XSync(m_x, False);
        if (!settle) return;
        WaitUntil([&] {
            SOUI::SAutoRefPtr<SOUI::IBitmap> now;
            now.Attach(Picture(w));
            return !Same(now, before);
        }, 5000 * win32::kTestWaitScale);
        // a click that closed or hid the window leaves nothing to settle (its picture never comes)
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_x, w, &a) || a.map_state != IsViewable) return;
        SOUI::SAutoRefPtr<SOUI::IBitmap> settled;
        settled.Attach(SteadyPicture(w));
    }
    // A double click at (x, y) of the window.
    void DoubleClick(Window w, int x, int y) {
        const POINT at = Origin(w);
        MoveTo(at.x + x, at.y + y);
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
            XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        }
        XSync(m_x, False);
    }
    // A right click at (x, y) of the window.
    void RightClick(Window w, int x, int y) {
        const POINT at = Origin(w);
        MoveTo(at.x + x, at.y + y);
        XTestFakeButtonEvent(m_x, 3, True, CurrentTime);
        XTestFakeButtonEvent(m_x, 3, False, CurrentTime);
        XSync(m_x, False);
    }
    // The window's width and height as its picture has them; 0 when it is not there.
    int Width(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(Picture(w));
        return p ? p->Width() : 0;
    }
    int Height(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(Picture(w));
        return p ? p->Height() : 0;
    }
    // The keyboard's focus to the window (a dialog of another toolkit the program opened takes keys only then).
    void Focus(Window w) {
        XSetInputFocus(m_x, w, RevertToParent, CurrentTime);
        XSync(m_x, False);
    }
    // The window above the others (as a click on it would with a window manager; the tests' screens have none).
    void Raise(Window w) {
        XRaiseWindow(m_x, w);
        XSync(m_x, False);
    }
    // The pointer to (x, y) of the screen.
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(m_x, 0, x, y, CurrentTime);
        XSync(m_x, False);
    }
    // A drag with the left button from (x0, y0) to (x1, y1) of the screen, in a few steps.
    void DragAt(int x0, int y0, int x1, int y1) {
        MoveTo(x0, y0);
        XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
        for (int step = 1; step <= 4; ++step) MoveTo(x0 + (x1 - x0) * step / 4, y0 + (y1 - y0) * step / 4);
        XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        XSync(m_x, False);
    }
    // Whether a program holds the keyboard grabbed (as a picker over the screen does).
    bool KeyboardGrabbed() { return souitest::KeyboardGrabbed(m_x); }
    // A click at (x, y) of the screen.
    void ClickAt(int x, int y) {
        MoveTo(x, y);
        XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        XSync(m_x, False);
    }
    // The screen's pixels in that rectangle.
    SOUI::IBitmap* ScreenPicture(int x, int y, int width, int height) {
        SOUI::IBitmap* shot = ToBitmap(XGetImage(m_x, DefaultRootWindow(m_x), x, y, width, height, AllPlanes, ZPixmap));
        if (shot) BlankCutEdges(shot, x, y);
        return shot;
    }
    // The window as the screen shows it (a page's own window inside it drawn there too), at its size.
    SOUI::IBitmap* WindowShot(Window w) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> p;
        p.Attach(Picture(w));
        const POINT at = Origin(w);
        return ScreenPicture(at.x, at.y, p ? p->Width() : 0, p ? p->Height() : 0);
    }
    // Screen coordinates of the window's top-left corner.
    POINT Origin(Window w) {
        int sx = 0, sy = 0;
        Window child;
        XTranslateCoordinates(m_x, w, DefaultRootWindow(m_x), 0, 0, &sx, &sy, &child);
        return POINT{sx, sy};
    }

    // Keys that type `text` (ASCII letters, digits, "-", "@", and "/", "." and "_" of paths), one every 60 ms
    // as a person types.
    void Type(const std::string& text) {
        for (char c : text) {
            WaitUntil([] { return false; }, 60);
            const bool upper = c >= 'A' && c <= 'Z';
            KeySym key = c == '-' ? XK_minus : c == '@' ? XK_at : c == '/' ? XK_slash : c == '.' ? XK_period : c == '_' ? XK_minus
                       : XStringToKeysym(std::string(1, upper ? char(c - 'A' + 'a') : c).c_str());
            const bool shift = upper || c == '@' || c == '_';
            if (shift) XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, XK_Shift_L), True, CurrentTime);
            Press(key);
            if (shift) XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, XK_Shift_L), False, CurrentTime);
        }
        XSync(m_x, False);
    }
    void Press(KeySym key) {
        XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, key), True, CurrentTime);
        XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, key), False, CurrentTime);
        XSync(m_x, False);
    }
    // A key held down, or let go (`down` false), as a person holds Alt while selecting.
    void Key(KeySym key, bool down) {
        XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, key), down ? True : False, CurrentTime);
        XSync(m_x, False);
    }
    // The keys pressed together (modifiers first), then released in reverse.
    void Chord(const std::vector<KeySym>& keys) {
        for (KeySym k : keys) XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, k), True, CurrentTime);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, *k), False, CurrentTime);
        XSync(m_x, False);
    }
    // A character typed through GTK's simple input method: Ctrl+Shift+U, its code in hex, space.
    void TypeCode(const std::string& hex) {
        Chord({XK_Control_L, XK_Shift_L, XK_u});
        Type(hex);
        Press(XK_space);
    }
    // Wheel steps at (x, y) of the window: up (button 4) or down (5).
    void Wheel(Window w, int x, int y, int steps, bool up = true) {
        const POINT at = Origin(w);
        MoveTo(at.x + x, at.y + y);
        for (int i = 0; i < steps; ++i) {
            XTestFakeButtonEvent(m_x, up ? 4 : 5, True, CurrentTime);
            XTestFakeButtonEvent(m_x, up ? 4 : 5, False, CurrentTime);
        }
        XSync(m_x, False);
    }
    // A path typed whole into a file chooser that has the keys (its location field opens with the first
    // "/"), over what its name field holds, and Enter.
    void TypePath(const std::string& path) {
        SelectAll();
        Type(path);
        Press(XK_Return);
    }
    // The file dialog of the program, once it shows, given `path` (typed in place of what its field holds,
    // then Enter), again each second until `done`: the chooser takes keys only some time after it shows.
    bool AnswerChooser(const std::string& path, const std::function<bool()>& done, int timeoutMs) {
        return WaitUntil([&] {
            const Window chooser = FindWindowOfRole("GtkFileChooserDialog");
            if (!chooser) return done();
            Focus(chooser);
            TypePath(path);
            return WaitUntil(done, 1000);
        }, timeoutMs);
    }
    // A file chooser opened by a press at (x, y) of `w` and given `path`: the press again every 3 s while no
    // chooser shows (a press before the page's script has bound it is lost), the path again each second until
    // the chooser goes (it takes keys only some time after it shows).
    bool ChooseThrough(Window w, int x, int y, const std::string& path, int timeoutMs) {
        bool typed = false;
        auto pressed = std::chrono::steady_clock::now() - std::chrono::hours(1);
        return WaitUntil([&] {
            const Window chooser = FindWindowOfRole("GtkFileChooserDialog");
            if (!chooser) {
                if (!typed && std::chrono::steady_clock::now() - pressed > std::chrono::seconds(3)) {
                    Click(w, x, y, false);
                    pressed = std::chrono::steady_clock::now();
                }
                return typed;
            }
            Focus(chooser);
            TypePath(path);
            typed = true;
            return WaitUntil([&] { return FindWindowOfRole("GtkFileChooserDialog") == 0; }, 1000);
        }, timeoutMs);
    }
    // Ctrl+A: the field's text selected, so that what is typed next replaces it.
    void SelectAll() {
        XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, XK_Control_L), True, CurrentTime);
        Press(XK_a);
        XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, XK_Control_L), False, CurrentTime);
        XSync(m_x, False);
    }

    // A file that another program drags (XDND, as its drag source speaks it) over (x, y) of the window, and
    // out of it again without a drop. Each position waits for the window's status answer.
    bool DragOver(Window w, int x, int y) {
        SendDragPosition(w, x, y);
        return DragAnswered();
    }
    // Such a drag that passes over (x, y) without stopping: its position and its leave go in one write,
    // not the leave after the window's answer, so that they reach the program together however slow it is
    // (the program is not held still for it: held within a server grab, it would stop the test's requests).
    // True once the window has answered the position.
    bool DragPast(Window w, int x, int y) {
        XInternAtom(m_x, "XdndLeave", False);  // asked now: kept by Xlib, no trip between the two
        SendDragPosition(w, x, y, false);
        SendXdnd(w, "XdndLeave", {static_cast<long>(m_dragSource), 0, 0, 0, 0});
        const bool answered = DragAnswered();
        XDestroyWindow(m_x, m_dragSource);
        XSync(m_x, False);
        m_dragSource = 0;
        return answered;
    }
    void DragLeave(Window w) {
        if (!m_dragSource) return;
        SendXdnd(w, "XdndLeave", {static_cast<long>(m_dragSource), 0, 0, 0, 0});
        XDestroyWindow(m_x, m_dragSource);
        XSync(m_x, False);
        m_dragSource = 0;
    }

    // ---- the login window

    // The X server's resources, as xrdb loads them ("Xft.dpi:\t144\n"): what programs started afterwards read.
    void SetResources(const std::string& text) {
        XChangeProperty(m_x, DefaultRootWindow(m_x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        XSync(m_x, False);
    }

    // Where the login page has its controls, in the login window; the titles of the login window and the
    // tray's popup; the roles of the main window and the chat window (their titles are names).
    struct Spot {
        int x, y;
    };
    static constexpr Spot kAccountSpot{221, 130}, kPasswordSpot{221, 176}, kRememberSpot{76, 213}, kSignInSpot{221, 250},
                          kTipSpot{130, 242};
    static constexpr const char* kLoginTitle = "\xE7\x99\xBB\xE5\xBD\x95";  // "登录", the window's caption
    static constexpr const char* kPopupTitle = "\xE6\x96\xB0\xE6\xB6\x88\xE6\x81\xAF";  // "新消息", the tray's unread popup
    static constexpr const char* kMainRole = "MainWindowLayout";
    static constexpr const char* kChatRole = "ChatFrameLayout";
    // The desktop's scale the program runs at, in percent: the spots above (at 100) are scaled by it.
    int scale = 100;
    Spot Scaled(Spot at) const { return {at.x * scale / 100, at.y * scale / 100}; }

    // The green of the login page's tip spot: low while a tip covers the sign-in button.
    int TipGreen(Window login) {
        SOUI::SAutoRefPtr<SOUI::IBitmap> shot;
        shot.Attach(Picture(login));
        const Spot tip = Scaled(kTipSpot);
        return shot ? static_cast<int>((shot->Pixels()[tip.y * shot->Width() + tip.x] >> 8) & 0xFF) : 255;
    }
    // Types the account and the password into the login window's page over what the fields hold (ticks
    // "remember" when asked); the password field keeps the focus, so that Enter signs in. Only the
    // account field is clicked: the page takes keys and clicks in queues of their own, so a click could
    // overtake the account's last letters, and the list of accounts the field opens covers the password
    // field's spot. Tab goes to the password, Tab and space tick "remember", Shift+Tab goes back.
    void FillIn(Window login, const std::string& user, const std::string& password, bool remember = false) {
        Click(login, Scaled(kAccountSpot).x, Scaled(kAccountSpot).y);
        SelectAll();
        Type(user);
        Press(XK_Tab);
        SelectAll();
        Type(password);
        if (remember) {
            Press(XK_Tab);
            Press(XK_space);
            Chord({XK_Shift_L, XK_Tab});
        }
    }
    // Fills in the shown login window (FillIn) and signs in with Enter; the main window once it shows (0
    // after `timeoutMs`). `clicked` is when Enter was pressed.
    Window SignIn(const std::string& user, const std::string& password, int timeoutMs, bool remember = false) {
        Window login = 0;
        WaitUntil([&] { return (login = FindWindow(kLoginTitle)) != 0 || !Running(); }, timeoutMs);
        if (!login) return 0;
        // the window is there before its page shows (translucent, empty), and takes no keys until then
        SOUI::SAutoRefPtr<SOUI::IBitmap> drawn;
        drawn.Attach(SteadyPicture(login, timeoutMs));
        // A sign-in the client refuses or never hears of (keys lost before the page took them), its login
        // window still there, is typed again once, over what the fields hold.
        auto count = [this](const char* line) {
            const std::string log = Log();
            std::size_t n = 0;
            for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
            return n;
        };
        auto refusals = [&] { return count("Login Error"); };
        auto requests = [&] { return count("AccountLogin::GetAccount:"); };
        Window main = 0;
        for (int attempt = 0; attempt < 2 && !main; ++attempt) {
            const std::size_t before = refusals(), asked = requests();
            FillIn(login, user, password, remember && attempt == 0);
            Press(XK_Return);
            clicked = std::chrono::steady_clock::now();
            // keys the page never took ask for nothing: typed again (while a slow request is under way
            // the page's fields and Enter are off, and the keys go nowhere)
            if (attempt == 0 &&
                !WaitUntil([&] { return requests() > asked || MainWindow() != 0 || !Running(); }, 10000 * win32::kTestWaitScale))
                continue;
            WaitUntil([&] { return (main = MainWindow()) != 0 || !Running() || refusals() > before; }, timeoutMs);
            if (main || !Running() || FindWindow(kLoginTitle) == 0) break;
            // the refusal's tip covers the sign-in button a while: clicks go once it has come and gone
            WaitUntil([&] { return TipGreen(login) < 80; }, 10000 * win32::kTestWaitScale);
            WaitUntil([&] { return TipGreen(login) >= 80; }, timeoutMs);
            SOUI::SAutoRefPtr<SOUI::IBitmap> faded;
            faded.Attach(SteadyPicture(login));
        }
        return main;
    }

    std::filesystem::path app, home;
    std::chrono::steady_clock::time_point started, clicked;

private:
    // Without `sync` the position stays in the connection's buffer for what follows it.
    void SendDragPosition(Window w, int x, int y, bool sync = true) {
        if (!m_dragSource) {
            m_dragSource = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 1, 1, 0, 0, 0);
            SendXdnd(w, "XdndEnter", {static_cast<long>(m_dragSource), 5L << 24,
                                      static_cast<long>(XInternAtom(m_x, "text/uri-list", False)), 0, 0});
        }
        int sx = 0, sy = 0;
        Window child;
        XTranslateCoordinates(m_x, w, DefaultRootWindow(m_x), x, y, &sx, &sy, &child);
        SendXdnd(w, "XdndPosition", {static_cast<long>(m_dragSource), 0, (static_cast<long>(sx) << 16) | sy, CurrentTime,
                                     static_cast<long>(XInternAtom(m_x, "XdndActionCopy", False))}, sync);
    }
    bool DragAnswered() {
        const Atom status = XInternAtom(m_x, "XdndStatus", False);
        bool answered = false;
        WaitUntil([&] {
            XEvent e;
            while (XCheckTypedWindowEvent(m_x, m_dragSource, ClientMessage, &e))
                if (e.xclient.message_type == status) answered = true;
            return answered;
        }, 5000 * win32::kTestWaitScale);
        return answered;
    }
    static int IgnoreError(Display*, XErrorEvent*) { return 0; }
    void SendXdnd(Window w, const char* type, std::vector<long> data, bool sync = true) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = m_x;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(m_x, type, False);
        e.xclient.format = 32;
        for (size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
        XSendEvent(m_x, w, False, NoEventMask, &e);
        if (sync) XSync(m_x, False);
    }
    // A translucent window on a screen no compositing manager draws (the tests' screens) is cut to its
    // opaque part: under its cut edges the screen shows whatever lies there, which changes from step to
    // step. Pictures show those edges black, as the window's own transparent pixels are drawn without a
    // compositing manager, so that they show the window alone. The windows cut to a shape of their own
    // (the drawing overlay, the video's shadow and pointer) keep what shows through them.
    bool CutEdges(Window w) {
        Bool shaped = False, clipShaped = False;
        int x = 0, y = 0, cx = 0, cy = 0;
        unsigned width = 0, height = 0, cw = 0, ch = 0;
        if (!XShapeQueryExtents(m_x, w, &shaped, &x, &y, &width, &height, &clipShaped, &cx, &cy, &cw, &ch) || !shaped) return false;
        const std::string role = Role(w);
        return role != "DrawAreaWindow" && role != "VideoShadow" && role != "VideoCursorWindow";
    }
    // Which of the window's pixels its bounding shape shows (row by row, `width` × `height`).
    std::vector<char> ShownPart(Window w, int width, int height) {
        std::vector<char> shown(static_cast<std::size_t>(width) * height, 0);
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(m_x, w, ShapeBounding, &count, &ordering);
        for (int i = 0; i < count; ++i)
            for (int y = std::max(0, int(rects[i].y)); y < std::min(height, rects[i].y + int(rects[i].height)); ++y)
                for (int x = std::max(0, int(rects[i].x)); x < std::min(width, rects[i].x + int(rects[i].width)); ++x)
                    shown[static_cast<std::size_t>(y) * width + x] = 1;
        if (rects) XFree(rects);
        return shown;
    }
    // The screen's picture at (x, y) with the cut edges of the windows on top there black.
    void BlankCutEdges(SOUI::IBitmap* shot, int x, int y) {
        Window root = DefaultRootWindow(m_x), parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_x, root, &root, &parent, &children, &count)) return;
        const int width = shot->Width(), height = shot->Height();
        std::vector<char> covered(static_cast<std::size_t>(width) * height, 0);
        for (int i = static_cast<int>(count) - 1; i >= 0; --i) {  // the top window first
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_x, children[i], &a) || a.map_state != IsViewable) continue;
            const int left = a.x + a.border_width - x, top = a.y + a.border_width - y;
            if (left >= width || top >= height || left + a.width <= 0 || top + a.height <= 0) continue;
            const bool cut = CutEdges(children[i]);
            const std::vector<char> shown = cut ? ShownPart(children[i], a.width, a.height) : std::vector<char>();
            for (int py = std::max(0, top); py < std::min(height, top + a.height); ++py)
                for (int px = std::max(0, left); px < std::min(width, left + a.width); ++px) {
                    char& c = covered[static_cast<std::size_t>(py) * width + px];
                    if (c) continue;
                    c = 1;  // the windows under this one are not asked about this pixel
                    if (cut && !shown[static_cast<std::size_t>(py - top) * a.width + (px - left)])
                        shot->Pixels()[py * width + px] = 0xFF000000u;
                }
        }
        if (children) XFree(children);
    }
    // The image's pixels, opaque; the image goes.
    static SOUI::IBitmap* ToBitmap(XImage* image) {
        if (!image) return nullptr;
        auto* bitmap = new SOUI::SBitmap(image->width, image->height);
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                bitmap->Pixels()[y * image->width + x] = 0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFFu);
        XDestroyImage(image);
        return bitmap;
    }
    static bool Fail(std::string* error, const std::string& text) {
        if (error) *error = text;
        return false;
    }
    std::string WindowTitle(Window w) {
        char* name = nullptr;
        std::string title;
        Atom utf8 = XInternAtom(m_x, "UTF8_STRING", False), netName = XInternAtom(m_x, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_x, w, netName, 0, 256, False, utf8, &type, &format, &items, &after, &data) == Success && data) {
            title.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        } else if (XFetchName(m_x, w, &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }
    pid_t WindowPid(Window w) {
        Atom type;
        int format;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(m_x, w, XInternAtom(m_x, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success && data) {
            if (items == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        return pid;
    }

    std::unique_ptr<TestServer> m_ownServer;
    TestServer* m_server = nullptr;
    Display* m_x = nullptr;
    Window m_dragSource = 0;
    // The state letter and process group of a process; false when there is no such process.
    static bool ProcessState(pid_t pid, char* state, pid_t* group) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(in, line)) return false;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) return false;
        std::istringstream rest(line.substr(close + 1));
        long parent = 0, pgrp = 0;
        rest >> *state >> parent >> pgrp;
        *group = static_cast<pid_t>(pgrp);
        return true;
    }
    // Whether a process of the group runs (one that has ended and waits to be reaped does not).
    static bool GroupRuns(pid_t group) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            char state = 0;
            pid_t g = 0;
            if (ProcessState(static_cast<pid_t>(std::stol(name)), &state, &g) && g == group && state != 'Z') return true;
        }
        return false;
    }
    // The processes left of a group of the program's own (the first program may have gone): asked to end
    // as a session's end does, then killed.
    void StopGroup() {
        if (!m_group || m_groupId <= 0 || !GroupRuns(m_groupId)) return;
        ::kill(-m_groupId, SIGTERM);
        ::kill(-m_groupId, SIGCONT);
        for (int ms = 0; ms < 20000 * static_cast<int>(win32::kTestWaitScale) && GroupRuns(m_groupId); ms += 50) ::usleep(50000);
        ::kill(-m_groupId, SIGKILL);
        for (int ms = 0; ms < 5000 && GroupRuns(m_groupId); ms += 50) ::usleep(50000);
    }

    std::unique_ptr<ChildProcess> m_client;
    bool m_group = false;
    pid_t m_groupId = -1;
};

}  // namespace kxtest
