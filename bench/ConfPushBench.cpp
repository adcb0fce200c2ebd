// Participant pushes of a 120-member conference: 10,000 conferenceMemberState stanzas through the
// conference protocol (read from the XMPP door's message signal) into the conference controller, which
// applies each to its table and checks the version on thread 2, against reading the same stanzas alone
// (the stanza parsed and the push read), in alternating rounds. Medians, the ratio and the time per push
// (goal < 0.5 ms).
//
//   kx_conf_push_bench [ROUNDS]   (5 by default)
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_Conf.h"
#include "Module/Service/Ctrl_/testing/ScriptedCallCtrl.h"
#include "Module/Service/Proto_/Proto_Conf.h"
#include "Module/Service/Storage_/IStorage_Conf.h"
#include "Module/Service/testing/ScriptedConfigCtrl.h"
#include "Module/Service/testing/TaskSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "bench/RoundStats.h"
#include "common/Utility/VizHelper.h"
#include "tests/support/StoreEnvironment.h"

namespace {

using kxbench::Median;

constexpr int kMembers = 120;
// Each round uses this many consecutive version numbers, so round n works on versions n * 10000 +
// 2 to (n + 1) * 10000 + 1.
constexpr int kPushes = 10000;
constexpr const char* kNs = "http://www.kestrix.net/viz/cti";

// Conf.db without rows: the login task's history load finds nothing.
class EmptyConfStore : public IStorage_Conf, public ModuleImpl<EmptyConfStore> {
public:
    // The writes report success and the lookups find nothing, so whatever the controller stores is
    // dropped and no disk time enters the measurement.
    bool AddConfRecord(const ConfRecord&) override { return true; }
    bool GetConfRecord(const CString&, ConfRecord&) override { return false; }
    void GetAllConfRecords(std::vector<ConfRecord>& out) override { out.clear(); }
    bool DelConfRecord(const CString&) override { return true; }
    bool SetConfRecordTop(const CString&) override { return true; }
    bool UnsetConfRecordTop(const CString&) override { return true; }
};

std::string Participator(int id, int state) {
    return "<participator id='" + std::to_string(id) + "' role='0' state='" + std::to_string(state) +
           "' sipAccount='8" + std::to_string(1000 + id) + "' callNumber='8" + std::to_string(1000 + id) +
           "' name='member " + std::to_string(id) + "' jid='u" + std::to_string(id) + "@kx.test' vState='1'/>";
}

// Serial number 9 and conf-9 have to match what Ready answers, since that is the conference the
// pushes are meant for. Each stanza carries a single participant.
std::string Push(int version, int id, int state) {
    return "<message from='cti.kx.test' to='me@kx.test/kx' id='p" + std::to_string(version) + "'><xqEvent xmlns='" +
           kNs + "'><conferenceMemberState><serialNumber>9</serialNumber><version>" + std::to_string(version) +
           "</version><conferenceId>conf-9</conferenceId><onlineCount>" + std::to_string(kMembers) +
           "</onlineCount>" + Participator(id, state) + "</conferenceMemberState></xqEvent></message>";
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One signed-in client with the real protocol and controller between doubles. Each round makes a
// new one, so its table starts from the version given to Ready.
class Client {
public:
    Client() {
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<ICtrl_UserSession, TaskSession>();
        RegisterModuleOf<IConfigCtrl, ScriptedConfigCtrl>();
        RegisterModuleOf<IStorage_Conf, EmptyConfStore>();
        RegisterModuleOf<IProto_Conf, CProto_Conf>();
        RegisterModuleOf<ICtrl_Call, ScriptedCallCtrl>();
        RegisterModuleOf<ICtrl_Conf, CCtrl_Conf>();
        // The modules are registered before this call, and the instances below are read only after
        // it.
        env.Load<AppEnvironment::Threads::Manual>();
        CurrentUserInfo& user = GetUserFolders();
        // The same address and domain stand in the stanzas from Push and in the ReadPush call of
        // the reference.
        user.fullJid = u"me@kx.test/kx";
        user.domain = u"kx.test";
        viz = ModuleSingleton<RecordingVizClient>::s_instance;
        ctrl = ModuleSingleton<CCtrl_Conf>::s_instance;
    }
    // Signed in with conference 9 of 120 members at version `version`.
    bool Ready(int version) {
        ModuleSingleton<TaskSession>::s_instance->RunLevel(CCtrl_Conf::kLoginTaskLevel);
        env.app.Dispatcher().RunUntilIdle();
        // Answer fails when no such query is pending, so this also checks that the login task
        // asked. The dispatcher is not run between the two answers: queryConference has to be
        // pending by the time this one returns.
        if (!Answer("<queryOwn", "<queryOwn><conference><serialNumber>9</serialNumber></conference></queryOwn>"))
            return false;
        std::string members;
        for (int id = 1; id <= kMembers; ++id) members += Participator(id, 3);
        return Answer("<queryConference", "<queryConference><serialNumber>9</serialNumber><conferenceId>conf-9"
                                          "</conferenceId><version>" + std::to_string(version) +
                                          "</version><participators>" + members + "</participators></queryConference>") &&
               ctrl->FindConf(u"9") && ctrl->FindConf(u"9")->members.size() == kMembers;
    }
    // Answers the first request still pending whose sent text contains `op`; requests already
    // answered are passed over because only pending ids are tried. Returns false when none
    // matches.
    bool Answer(const std::string& op, const std::string& payload) {
        for (int id : viz->PendingIds())
            for (const auto& row : viz->SentTable())
                if (row.id == id && row.text.find(op) != std::string::npos) return viz->AnswerResult(id, payload);
        return false;
    }

    StoreEnvironment env;
    RecordingVizClient* viz = nullptr;
    CCtrl_Conf* ctrl = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    // A process-wide TinyXML setting, so it comes before the first parse and holds for both timed
    // halves.
    TiXmlBase::SetCondenseWhiteSpace(false);
    // Text that is not a number reads as 0 and is raised to one round, so the medians have at
    // least one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> applied, parsed;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> stanzas;
        // Versions rise by one from the table's own: in round 0 the table is at 1, i = 0 sends
        // version 2 for member 1 in state 31, i = 1 version 3 for member 2 in state 3, and i = 120
        // comes back to member 1. Building the strings here keeps that cost out of both timings.
        for (int i = 0; i < kPushes; ++i) stanzas.push_back(Push(round * kPushes + i + 2, i % kMembers + 1, i % 2 ? 3 : 31));
        {
            // The block ends this client before the reference is timed and before the next round
            // registers its modules again.
            Client client;
            if (!client.Ready(round * kPushes + 1)) {
                std::fprintf(stderr, "the conference did not come\n");
                return 1;
            }
            const auto start = std::chrono::steady_clock::now();
            for (const std::string& s : stanzas) client.viz->InjectMessage(s);
            applied.push_back(Seconds(start));
            // Read without running the dispatcher first, so only work finished inside the
            // InjectMessage calls counts.
            const ConfInfo* conf = client.ctrl->FindConf(u"9");
            // The last push of round 0 has version 9999 + 2 = 10001, which is (0 + 1) * 10000 + 1.
            // The member count must stay at 120 because the pushes only name ids already in the
            // table.
            if (!conf || conf->version != (round + 1) * kPushes + 1 || conf->members.size() != kMembers) {
                std::fprintf(stderr, "the pushes were not applied\n");
                return 1;
            }
        }
        {
            const auto start = std::chrono::steady_clock::now();
            int taken = 0;
            for (const std::string& s : stanzas) {
                // The document, head and push are made anew for each stanza, so their set-up and
                // release are part of the reference time.
                TiXmlDocument doc;
                StanzaHead head;
                TiXmlElement* root = VizHelper::ReadStanza(doc, s, head);
                CProto_Conf::Push push;
                // ReadPush is skipped when the stanza gave no root; such a stanza leaves the count
                // short and fails the check below.
                taken += root && CProto_Conf::ReadPush(head, root, u"kx.test", push);
            }
            parsed.push_back(Seconds(start));
            if (taken != kPushes) {
                std::fprintf(stderr, "the pushes were not read\n");
                return 1;
            }
        }
    }
    const double a = Median(applied), p = Median(parsed);
    std::printf("%d participant pushes on %d members, median of %d rounds:\n", kPushes, kMembers, rounds);
    // Seconds for all pushes become milliseconds for one: 2 s would print as 0.2 ms. The goal is
    // only printed and does not change the exit code.
    std::printf("  applied by the controller %.3f s (%.4f ms per push, goal < 0.5 ms)\n", a, a * 1000 / kPushes);
    std::printf("  read alone                %.3f s (%.4f ms per push)\n", p, p * 1000 / kPushes);
    std::printf("  ratio (applied / read alone) %.2f\n", a / p);
    return 0;
}
