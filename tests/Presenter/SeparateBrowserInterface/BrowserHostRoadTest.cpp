// The browser host started and watched as the client does it, with kx_fake_browser_host in Tessiv's place
// and a plain window of the win32 layer in the main window's (it starts the host, receives the pipe's
// messages, runs the watchdog's timer): its arguments, messages queued before it connects, frames in one
// write or in pieces, oversized frames, other processes refused, the restart of a killed host, and what
// fifty restarts leave behind.
#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include "Presenter/SeparateBrowserInterface/NamePipeServer.h"
#include "Presenter/SeparateBrowserInterface/SeparateBrowserInterface.h"
#include "base/InputLimits.h"
#include "base/PipeFrames.h"
#include "platform/win32/NamedPipe.h"
#include "platform/win32/WindowImpl.h"
#include "platform/win32/testing/RunLoop.h"
#include "tests/Presenter/Base/CommonCallFixture.h"
#include "tests/Presenter/SeparateBrowserInterface/FakeHostDriver.h"
#include "tests/Presenter/SeparateBrowserInterface/MainWindowStandIn.h"

namespace {

using win32::RunLoopUntil;

// The events of a link, each as (code, first text of the argument).
struct LinkEvents {
    explicit LinkEvents(ISeparateBrowserInterface& link) : m_link(link) {
        link.EventSignal.Connect(this, &LinkEvents::OnEvent);
    }
    ~LinkEvents() { m_link.EventSignal.Disconnect(this, &LinkEvents::OnEvent); }
    void OnEvent(int code, void* argument) { texts.emplace_back(code, *static_cast<CString*>(argument)); }
    std::vector<std::pair<int, CString>> texts;

private:
    ISeparateBrowserInterface& m_link;
};

std::string Rpc(const std::string& serviceId, const std::string& json) {
    return EncodePipeFrame(R"({"type":"OnRpc","serviceId":")" + serviceId + R"(","json":")" + json + R"("})");
}

std::size_t Entries(const char* folder) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// Processes whose parent is this one, ended ones not yet reaped included.
std::size_t Children() {
    std::size_t n = 0;
    DIR* d = ::opendir("/proc");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid()) ++n;
    }
    if (d) ::closedir(d);
    return n;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class BrowserHostRoadTest : public CommonCallFixture {
protected:
    void SetUp() override {
        std::filesystem::create_directories(env.dir / "App/language");
        TempDir::Write(env.dir / "App/language/stringResource.ini", "[Default]\r\nVersion=3.1.7\r\n");
        CommonCallFixture::SetUp();
        ClearBrowserHostMaps();
        driver = std::make_unique<FakeHostDriver>(env.dir / "App/bin");
    }
    void TearDown() override {
        window.reset();
        driver.reset();
        ClearBrowserHostMaps();
        SetInputLimits(InputLimits());
        CommonCallFixture::TearDown();
    }
    bool HostConnected(std::size_t index) {
        return RunLoopUntil([&] { return driver->At(index).connected; });
    }

    std::unique_ptr<FakeHostDriver> driver;
    std::unique_ptr<MainWindowStandIn> window;
};

TEST_F(BrowserHostRoadTest, TheHostGetsItsArgumentsAndWhatWasPushedBeforeItConnected) {
    driver->Hold(true);
    window = std::make_unique<MainWindowStandIn>();
    ASSERT_TRUE(RunLoopUntil([&] { return driver->At(0).pid > 0; })) << "no host started";
    EXPECT_EQ(driver->At(0).arguments,
              (std::vector<std::string>{"/pid=" + std::to_string(::getpid()), "/version=3.1.7"}));
    EXPECT_EQ(static_cast<long>(BrowserHostProcessId()), driver->At(0).pid);

    CSeparateBrowserInterface link;
    link.CreateView(1, u"oa");
    link.InitBrowserInfo(u"审批 😀", u"https://oa.test/", 0, 0);
    link.SetLoginState(1);
    EXPECT_EQ(link.GetWindowHandle(), 0);
    driver->Connect(0);
    ASSERT_TRUE(RunLoopUntil([&] { return driver->Got(0).size() == 3; }));
    EXPECT_EQ(driver->Types(0), (std::vector<std::string>{"CreateView", "InitBrowserInfo", "SetLoginState"}));
    EXPECT_EQ(driver->Got(0)[1]["title"].asString(), U(u"审批 😀"));
    EXPECT_EQ(driver->Got(0)[1]["defaultUrl"], "https://oa.test/?_lang=zh-TW");
    // the host's answer to CreateView, through the main window
    EXPECT_TRUE(RunLoopUntil([&] { return link.GetWindowHandle() == 1001; }));
    EXPECT_EQ(window->results, std::vector<int>{1});
}

TEST_F(BrowserHostRoadTest, OtherProcessesAreRefusedAndLoggedAndTheHostIsStillTaken) {
    const std::string log = env.StartLog();
    driver->Hold(true);
    window = std::make_unique<MainWindowStandIn>();
    ASSERT_TRUE(RunLoopUntil([&] { return driver->At(0).pid > 0; }));
    // this test process knocks on both pipes first
    const std::u16string name = FormatW(u"QRNBrowserPipe%d", static_cast<int>(::getpid()));
    for (const std::u16string& pipe : {name, name + u"_1"}) {
        std::unique_ptr<win32::PipeStream> stranger = win32::ConnectPipe(pipe);
        ASSERT_NE(stranger, nullptr);
        char byte;
        EXPECT_EQ(stranger->Read(&byte, 1), 0) << "a connection of another process is closed";
    }
    driver->Connect(0);
    ASSERT_TRUE(HostConnected(0));
    CSeparateBrowserInterface link;
    link.CreateView(0, u"oa");
    EXPECT_TRUE(RunLoopUntil([&] { return link.GetWindowHandle() == 1001; }));
    const std::string text = env.LogText();
    const std::string refused = "refused a pipe connection of process " + std::to_string(::getpid());
    EXPECT_NE(text.find(refused), std::string::npos) << text;
    EXPECT_NE(text.find(refused, text.find(refused) + 1), std::string::npos) << "both pipes log it";
}

TEST_F(BrowserHostRoadTest, FramesInOneWriteInPiecesOrOversizedAreEachHandledOnce) {
    const std::string log = env.StartLog();
    InputLimits limits;
    limits.pipeMessageMaxBytes = 1024;
    SetInputLimits(limits);
    window = std::make_unique<MainWindowStandIn>();
    ASSERT_TRUE(HostConnected(0));
    CSeparateBrowserInterface link;
    LinkEvents events(link);
    link.CreateView(0, u"svc");
    ASSERT_TRUE(RunLoopUntil([&] { return link.GetWindowHandle() == 1001; }));

    // two messages in one write
    driver->Raw(0, Rpc("svc", "a") + Rpc("svc", "b"));
    ASSERT_TRUE(RunLoopUntil([&] { return events.texts.size() == 2; }));
    // one message in three writes, beyond GBK
    const std::string split = Rpc("svc", U(u"标题 😀"));
    driver->Raw(0, split.substr(0, 3));
    driver->Raw(0, split.substr(3, 20));
    driver->Raw(0, split.substr(23));
    ASSERT_TRUE(RunLoopUntil([&] { return events.texts.size() == 3; }));
    // a message over the bound, then one within it
    driver->Raw(0, Rpc("svc", std::string(2000, 'x')) + Rpc("svc", "d"));
    ASSERT_TRUE(RunLoopUntil([&] { return events.texts.size() == 4; }));
    const std::vector<std::pair<int, CString>> expected = {
        {15, u"a"}, {15, u"b"}, {15, u"标题 😀"}, {15, u"d"}};
    EXPECT_EQ(events.texts, expected);
    EXPECT_EQ(window->results, (std::vector<int>{1, 1, 1, 1, 1}));
    const std::string text = env.LogText();
    EXPECT_NE(text.find("dropped a message of 2044 bytes from the browser host (at most 1024)"), std::string::npos)
        << text;
}

TEST_F(BrowserHostRoadTest, AKilledHostIsReplacedByTheWatchdogWithTheMapsCleared) {
    window = std::make_unique<MainWindowStandIn>(true);
    ASSERT_TRUE(HostConnected(0));
    CSeparateBrowserInterface link;
    link.CreateView(0, u"oa");
    ASSERT_TRUE(RunLoopUntil([&] { return link.GetWindowHandle() == 1001; }));

    driver->Kill(0);
    ASSERT_TRUE(RunLoopUntil([&] { return window->restarts == 1; }, 5000)) << "the watchdog's timer saw no end";
    EXPECT_TRUE(BrowserViewMap().empty());
    EXPECT_TRUE(BrowserWindowHandleMap().empty());
    ASSERT_TRUE(HostConnected(1));
    EXPECT_NE(driver->At(1).pid, driver->At(0).pid);
    EXPECT_EQ(static_cast<long>(BrowserHostProcessId()), driver->At(1).pid);
    // the presenters close their links: the new host hears of the old windows
    link.CloseView();
    ASSERT_TRUE(RunLoopUntil([&] { return driver->Got(1).size() == 1; }));
    EXPECT_EQ(driver->Got(1)[0]["type"], "CloseView");
    EXPECT_EQ(driver->Got(1)[0]["serviceId"], "oa");
    EXPECT_EQ(window->restarts, 1);  // the new host runs on
}

TEST_F(BrowserHostRoadTest, FiftyRestartsLeaveNoThreadsDescriptorsOrProcessesBehind) {
    window = std::make_unique<MainWindowStandIn>();
    ASSERT_TRUE(HostConnected(0));
    std::size_t threads = 0, descriptors = 0, children = 0;
    for (std::size_t i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        driver->Kill(i);
        bool restarted = false;  // the check restarts: ask it until it has, then no more
        ASSERT_TRUE(RunLoopUntil([&] { return restarted || (restarted = CheckBrowserHost() == 0); }));
        ASSERT_TRUE(HostConnected(i + 1));
        // both threads in their loops: a message each way
        CSeparateBrowserInterface link;
        link.CreateView(0, u"oa");
        ASSERT_TRUE(RunLoopUntil([&] { return link.GetWindowHandle() == 1001; }));
        if (i == 0) {
            threads = Entries("/proc/self/task");
            descriptors = Entries("/proc/self/fd");
            children = Children();
            EXPECT_EQ(children, 1u);
        }
    }
    EXPECT_LE(Entries("/proc/self/task"), threads);
    EXPECT_LE(Entries("/proc/self/fd"), descriptors);
    EXPECT_LE(Children(), children);
}

TEST_F(BrowserHostRoadTest, WritesToAnEndedHostAreLoggedOncePerConnection) {
    const std::string log = env.StartLog();
    window = std::make_unique<MainWindowStandIn>();
    CSeparateBrowserInterface link;
    for (std::size_t host = 0; host < 2; ++host) {
        SCOPED_TRACE(host);
        ASSERT_TRUE(HostConnected(host));
        link.CreateView(0, u"oa");
        ASSERT_TRUE(RunLoopUntil([&] { return link.GetWindowHandle() == 1001; }));
        driver->Kill(host);
        ASSERT_TRUE(RunLoopUntil([&] { return driver->At(host).gone; }));  // its end of every socket is closed
        for (int i = 0; i < 3; ++i) link.ActiveWindow();
        ASSERT_TRUE(RunLoopUntil([&] { return CNamePipeServer::Instance().Queued() == 0; }));
        bool restarted = false;
        ASSERT_TRUE(RunLoopUntil([&] { return restarted || (restarted = CheckBrowserHost() == 0); }));
    }
    const std::string text = env.LogText();
    EXPECT_EQ(Occurrences(text, "writing to the browser host failed"), 2u) << text;
    EXPECT_EQ(Occurrences(text, "close handle"), 2u) << "once per connection\n" << text;
}

TEST_F(BrowserHostRoadTest, AMissingHostProgramIsLoggedOnceAndTriedAgain) {
    const std::string log = env.StartLog();
    driver.reset();  // no Tessiv beside the program
    std::filesystem::remove(env.dir / "App/bin/Tessiv");
    window = std::make_unique<MainWindowStandIn>();
    EXPECT_EQ(BrowserHostProcessId(), 0u);
    CSeparateBrowserInterface link;
    link.CreateView(0, u"oa");  // waits in the queue
    EXPECT_EQ(CheckBrowserHost(), 0);
    EXPECT_EQ(CheckBrowserHost(), 0);
    EXPECT_EQ(CNamePipeServer::Instance().Queued(), 1u);
    // a retry is a look-up: no pipe threads are started and ended for a program that is not there
    EXPECT_EQ(CNamePipeServer::Instance().Running(), 0);
    // the program appears: the next tick starts it, and it gets what waited
    driver = std::make_unique<FakeHostDriver>(env.dir / "App/bin");
    EXPECT_EQ(CheckBrowserHost(), 0);
    ASSERT_TRUE(HostConnected(0));
    EXPECT_TRUE(RunLoopUntil([&] { return driver->Types(0) == std::vector<std::string>{"CreateView"}; }));
    EXPECT_EQ(CheckBrowserHost(), 1);
    const std::string text = env.LogText();
    const std::string missing = "could not be started";
    EXPECT_EQ(Occurrences(text, missing), 1u) << text;
    // Each restart ended the threads still waiting for a host: no failure of the pipes.
    EXPECT_EQ(Occurrences(text, "close handle"), 0u) << text;
    EXPECT_EQ(Occurrences(text, "pipe fail"), 0u) << text;
}

}  // namespace
