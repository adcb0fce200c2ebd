// The organisation directory at sign-in, with the test company server's fixture organisation (3
// tenements, 315 departments, 20,000 members) in real tar.gz packages:
// - first load: the updater's run on an empty Org.db (tenements, department and member packages
//   downloaded with the token, unpacked, decoded, merged into the tree) and the store calls that write
//   it, against the same requests with the same packages fetched by curl, unpacked by tar and decoded by a
//   plain RapidJSON loop into rows for the same store calls;
// - second sign-in, nothing changed: the tree built from Org.db and the server's tenement list compared
//   with it, against the same store reads and request with the rows indexed in plain maps.
// Alternating rounds (SideBySide); prints the times and ratios (client / reference; the goal is <= 1.3)
// and the process's peak memory over each side's first-load round.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Module/Org/Component/OrgBuilder.h"
#include "Module/Org/Component/OrgUpdater.h"
#include "base/FileHelper.h"
#include "base/StringHelper.h"
#include "bench/RunProgram.h"
#include "bench/SideBySide.h"
#include "tests/Module/Org/OrgReplies.h"
#include "tests/Module/Org/OrgRoad.h"
#include "tests/support/PeakMemory.h"

namespace {

namespace fs = std::filesystem;
constexpr DWORD kWaitMs = 10 * 60 * 1000;

OrgRoad* g_road = nullptr;

// Waits for one reply of the protocol or the store, moving it out.
template <class R>
struct Wait {
    bool done = false;
    R result;
    void On(AsyContext*, void* r) {
        result = std::move(*static_cast<R*>(r));
        done = true;
    }
    void OnStore(AsyContext*, R* r) { On(nullptr, r); }
    IOrgProto::ReplyFn Fn() { return IOrgProto::ReplyFn(this, &Wait::On); }
    IOrgStorage::Callback<R> StoreFn() { return IOrgStorage::Callback<R>(this, &Wait::OnStore); }
    R& Get() {
        win32::RunLoopUntil([&] { return done; }, kWaitMs);
        return result;
    }
};

// The store calls of a first load, answered once the last is done.
void WriteRows(std::vector<TenementRecord> tenements, std::vector<DepartmentInfo> departments,
               std::vector<MemberInfo> members) {
    IOrgStorage* store = g_road->store;
    store->SetTenements(std::move(tenements), {}, nullptr);
    store->SetDepartments(std::move(departments), {}, nullptr);
    Wait<IOrgStorage::Result> written;
    store->SetMembers(std::move(members), written.StoreFn(), nullptr);
    written.Get();
}

// ---- the client

struct Run {
    int result = -2;
    std::unique_ptr<OrgTree> tree;
    void On(AsyContext*, OrgUpdateResult* r) {
        result = r->Result;
        tree = std::move(r->Tree);
    }
};

std::unique_ptr<OrgTree> ClientRun(OrgUpdater& updater, const OrgTree* tree, bool load) {
    Run run;
    if (load) updater.Load(OrgUpdater::Done(&run, &Run::On), nullptr);
    else updater.Update(tree, CString(), OrgUpdater::Done(&run, &Run::On), nullptr);
    win32::RunLoopUntil([&] { return run.result != -2; }, kWaitMs);
    if (run.result != 0) std::fprintf(stderr, "the updater's run failed\n");
    return std::move(run.tree);
}

// From an empty tree (what a load from an empty Org.db starts from), so that every round runs the whole
// update and both sides replace the same rows.
bool ClientFirstLoad(OrgUpdater& updater) {
    const OrgTree empty;
    std::unique_ptr<OrgTree> tree = ClientRun(updater, &empty, false);
    if (!tree) return false;
    TreeRows rows(*tree);
    WriteRows(std::move(rows.tenements), std::move(rows.departments), std::move(rows.members));
    return true;
}

// Level 1 (the tree from Org.db) and level 3 (the server's tenements compared with it).
bool ClientSecondSignIn(OrgUpdater& updater) {
    std::unique_ptr<OrgTree> tree = ClientRun(updater, nullptr, true);
    return tree && ClientRun(updater, tree.get(), false) != nullptr;
}

// ---- the reference

CString Token() {
    struct Got {
        bool done = false;
        CString token;
        void On(AsyContext*, const FileTokenResult* r) {
            token = r->token;
            done = true;
        }
    } got;
    GetModule<FTRAN::IFileTokenService>()->GetToken(FTRAN::IFileTokenService::Callback(&got, &Got::On), nullptr);
    win32::RunLoopUntil([&] { return got.done; }, kWaitMs);
    return got.token;
}

// curl and tar for each package; each JSON file's bytes to `each`.
template <class Each>
void FetchWithTools(const std::vector<CString>& urls, Each&& each) {
    static int sequence = 0;
    const std::string ca = g_road->server->Certificate().caFile;
    const std::string token = U(Token());
    for (const CString& url : urls) {
        const std::string folder = g_road->env.dir / ("reference-" + std::to_string(++sequence));
        fs::create_directories(folder);
        const std::string archive = folder + ".tar.gz";
        std::string full = U(url);
        full += (full.find('?') == std::string::npos ? "?token=" : "&token=") + token;
        if (!RunProgram({"curl", "-sS", "-f", "--cacert", ca, "-o", archive, full}) ||
            !RunProgram({"tar", "-xzf", archive, "-C", folder}))
            std::fprintf(stderr, "curl or tar failed\n");
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string bytes = FileHelper::ReadFileToString(W(entry.path().string()));
            rapidjson::Document doc;
            doc.Parse(bytes.c_str(), bytes.size());
            if (!doc.HasParseError() && doc.IsObject()) each(doc);
        }
        fs::remove(archive);
        fs::remove_all(folder);
    }
}

CString Str(const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsString() ? StringHelper::Utf8ToCString(it->value.GetString())
                                                            : CString();
}
int Int(const rapidjson::Value& object, const char* name) {
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : -1;
}

bool ReferenceFirstLoad() {
    IOrgProto* proto = g_road->proto;
    Wait<OrgTenementsResult> tenements;
    proto->GetTenements(false, tenements.Fn(), nullptr);
    std::vector<TenementRecord> rows;
    std::vector<CString> ids;
    for (auto& e : tenements.Get().tenements) {
        ids.push_back(e.Tenement.Id);
        rows.push_back(std::move(e.Tenement));
    }
    Wait<OrgTextsResult> departmentUrls;
    proto->LoadDepartments(ids, departmentUrls.Fn(), nullptr);
    std::vector<DepartmentInfo> departments;
    FetchWithTools(departmentUrls.Get().texts, [&](const rapidjson::Document& doc) {
        const CString tenementId = Str(doc, "tenementId");
        for (const auto& d : doc["departments"].GetArray())
            departments.push_back({Str(d, "id"), Str(d, "name"), Str(d, "parentId"), Str(d, "version"), tenementId,
                                   Int(d, "memberCount"), Int(d, "order")});
    });
    Wait<OrgTextsResult> memberUrls;
    proto->LoadDepartmentMembers(ids, {}, memberUrls.Fn(), nullptr);
    std::vector<MemberInfo> members;
    const CString domain = u"@" + GetUserFolders().domain;
    FetchWithTools(memberUrls.Get().texts, [&](const rapidjson::Document& doc) {
        for (const auto& d : doc["departments"].GetArray()) {
            const CString department = Str(d, "id");
            for (const auto& m : d["members"].GetArray()) members.push_back({Str(m, "u") + domain, department, Int(m, "o")});
        }
    });
    const bool ok = !departments.empty() && !members.empty();
    WriteRows(std::move(rows), std::move(departments), std::move(members));
    return ok;
}

bool ReferenceSecondSignIn() {
    IOrgStorage* store = g_road->store;
    Wait<IOrgStorage::TenementsResult> tenements;
    Wait<IOrgStorage::DepartmentsResult> departments;
    Wait<IOrgStorage::MembersResult> members;
    store->GetTenements(tenements.StoreFn(), nullptr);
    store->GetDepartments(departments.StoreFn(), nullptr);
    store->GetMembers(members.StoreFn(), nullptr);
    std::map<CString, std::vector<const DepartmentInfo*>> byParent;
    for (const DepartmentInfo& d : departments.Get().departments) byParent[d.ParentId].push_back(&d);
    std::map<CString, std::vector<CString>> byDepartment;
    for (const MemberInfo& m : members.Get().members) byDepartment[m.DepartmentId].push_back(m.Id);
    std::map<CString, CString> versions;
    for (const TenementRecord& t : tenements.Get().tenements) versions[t.Id] = t.Version;
    Wait<OrgTenementsResult> server;
    g_road->proto->GetTenements(false, server.Fn(), nullptr);
    int changed = 0;
    for (const auto& e : server.Get().tenements) changed += versions[e.Tenement.Id] != e.Tenement.Version;
    return changed == 0 && !byDepartment.empty();
}

OrgUpdater& Updater() {
    static OrgUpdater updater(g_road->store, g_road->proto, GetModule<ITrdDispatch>(),
                              GetModule<FTRAN::IFileTokenService>(), GetModule<IFileTransfer>());
    return updater;
}

double g_ratio[2] = {0, 0};
double g_seconds[2][2] = {};

void Record(benchmark::State& state, int which) {
    g_ratio[which] = state.counters["ratio"];
    g_seconds[which][0] = state.counters["client_ns"] / 1e9;
    g_seconds[which][1] = state.counters["reference_ns"] / 1e9;
}

void BM_FirstLoadAgainstTarAndRapidJson(benchmark::State& state) {
    kxbench::SideBySide(
        state, 1, [] { ClientFirstLoad(Updater()); }, [] { ReferenceFirstLoad(); });
    Record(state, 0);
}

void BM_SecondSignInNothingChanged(benchmark::State& state) {
    kxbench::SideBySide(state, 1, [] { ClientSecondSignIn(Updater()); }, [] { ReferenceSecondSignIn(); });
    Record(state, 1);
}

void PrintPeaks() {
    ResetPeak();
    long before = PeakKiB();
    const bool client = ClientFirstLoad(Updater());
    std::printf("peak memory over a first load through the updater: %ld KiB (%+ld KiB over the start)%s\n", PeakKiB(),
                PeakKiB() - before, client ? "" : " FAILED");
    ResetPeak();
    before = PeakKiB();
    const bool reference = ReferenceFirstLoad();
    std::printf("peak memory over a first load through curl, tar and RapidJSON: %ld KiB (%+ld KiB over the start)%s\n",
                PeakKiB(), PeakKiB() - before, reference ? "" : " FAILED");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        OrgRoad road;
        if (!road.Start() || !road.SignIn()) return 1;
        g_road = &road;
        PrintPeaks();
        benchmark::RegisterBenchmark("BM_FirstLoadAgainstTarAndRapidJson", BM_FirstLoadAgainstTarAndRapidJson)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(6);
        benchmark::RegisterBenchmark("BM_SecondSignInNothingChanged", BM_SecondSignInNothingChanged)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(30);
        benchmark::RunSpecifiedBenchmarks();
        std::printf("first load: updater %.3f s, curl + tar + RapidJSON %.3f s, ratio %.2f (goal <= 1.3)\n",
                    g_seconds[0][0], g_seconds[0][1], g_ratio[0]);
        std::printf("second sign-in, nothing changed: updater %.3f s, store reads + maps %.3f s, ratio %.2f (goal <= 1.3)\n",
                    g_seconds[1][0], g_seconds[1][1], g_ratio[1]);
        g_road = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
