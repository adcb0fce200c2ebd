// libFuzzer target: any byte string as another client's request in the remote-assistance namespace (when
// it passes the stanza limits, as the bridge passes it on), read by the protocol module and handed to the
// controller, which has asked bob first so that an acceptance reaches the viewer's INI. Its tools never
// start (the launcher refuses). Beyond the sanitizers it checks that a claimed request is answered at most
// once, and that a viewer's INI holds as its port only a decimal code of at most ten digits.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Module/Service/Ctrl_/Ctrl_RemoteAssist.h"
#include "Module/Service/Data_UserSession.h"
#include "Module/Service/Proto_/Proto_RemoteAssist.h"
#include "Module/testing/RecordingVizClient.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizDefine.h"

namespace {

class NoLauncher : public IRemoteAssistLauncher {
public:
    HANDLE Start(const std::vector<std::u16string>&, DWORD& error) override {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    bool Wait(HANDLE, DWORD) override { return true; }
    void Terminate(HANDLE) override {}
    void Close(HANDLE) override {}
};

struct Setup {
    Setup() {
        // The INI files go to the current folder when no program folder is known: a folder of our own.
        char pattern[] = "/tmp/kx-remote-assist-fuzz-XXXXXX";
        if (!::mkdtemp(pattern) || ::chdir(pattern) != 0) std::abort();
        RegisterModuleOf<IData_UserSession, CData_UserSession>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<IProto_RemoteAssist, CProto_RemoteAssist>();
        RegisterModuleOf<ICtrl_RemoteAssist, CCtrl_RemoteAssist>();
        ModuleRegistry::Instance().LoadAll();
        CurrentUserInfo& me = GetUserFolders();
        me.bareJid = u"me@kx.test";
        me.resource = u"kx";
        me.jid = FullJid(me.bareJid, me.resource);
        me.domain = u"kx.test";
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        ctrl = static_cast<CCtrl_RemoteAssist*>(GetModule<ICtrl_RemoteAssist>());
        ctrl->SetLauncher(&launcher);
    }
    RecordingVizClient* viz;
    CCtrl_RemoteAssist* ctrl;
    NoLauncher launcher;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* s = new Setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(text)) return 0;
    s->ctrl->StopRemoteAssist(u"bob@kx.test");
    s->ctrl->RequestRemoteAssist(u"bob@kx.test", 0);
    std::filesystem::remove("qrnrac.ini");
    s->viz->ClearSent();
    const int handled = s->viz->InjectIqRequest(VizDefine::kNsRemoteAssist, text);
    if (handled == 1 && s->viz->SentOfKind(RecordingVizClient::Kind::Xml).size() > 1) std::abort();
    std::ifstream ini("qrnrac.ini", std::ios::binary);
    std::stringstream written;
    written << ini.rdbuf();
    const std::string viewer = written.str();
    const auto port = viewer.find("\nport=");
    if (port != std::string::npos) {
        const std::string value = viewer.substr(port + 6, viewer.find('\r', port) - port - 6);
        if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos)
            std::abort();
    }
    s->viz->ClearSent();
    return 0;
}
