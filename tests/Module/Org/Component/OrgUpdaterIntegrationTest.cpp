// The organisation updater against the test company server: its real tar.gz packages of the fixture
// organisation (3 tenements of 105 departments, 20,000 members) downloaded with the file-service token,
// unpacked, decoded and merged; the store read at the start; the failures that end a run; nothing left
// in the temporary folder.
#include "Module/Org/Component/OrgUpdater.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Module/Org/Component/OrgBuilder.h"
#include "tests/Module/Org/OrgReplies.h"
#include "tests/Module/Org/OrgRoad.h"

namespace {

// Runs OrgUpdater's Load and Update and checks the tree, the change lists and the store rows that
// each run delivers. Each run gets an Outcome of its own; the callback from Fn keeps its address,
// so the Outcome has to live until the run has reported. Wait keeps the road turning until calls
// leaves zero, and only then are the other fields meaningful. A first run usually supplies the
// starting point of the next: its tree is either written to the store for a second Load or lent to
// Update as the current tree.
struct Outcome {
    int calls = 0;
    // Differs from the 0 and -1 the tests expect, so a callback that never came cannot pass for
    // success or failure.
    int result = -2;
    bool isLoad = false;
    CString tenementId;
    std::unique_ptr<OrgTree> tree;
    std::set<CString> memberIds;
    std::vector<CString> tenementsAdded, tenementsUpdated, tenementsDeleted;
    std::vector<DepartmentInfo> departmentsAdded, departmentsUpdated;
    std::vector<CString> departmentsDeleted;
    OrgStoreRows rows;

    // Tree, member ids and rows are moved out of the result, while the changes are copied as ids
    // and values, so no test depends on how long the nodes behind those pointers live. Changes is
    // read whatever the result code, so a failed run has to deliver it too.
    void On(AsyContext*, OrgUpdateResult* r) {
        ++calls;
        result = r->Result;
        isLoad = r->IsLoad;
        tenementId = r->TenementId;
        tree = std::move(r->Tree);
        memberIds = std::move(r->MemberIds);
        for (auto* t : r->Changes->Tenements.Added) tenementsAdded.push_back(t->Id);
        for (auto* t : r->Changes->Tenements.Updated) tenementsUpdated.push_back(t->Id);
        tenementsDeleted = r->Changes->Tenements.DeletedIds;
        for (auto* d : r->Changes->Departments.Added) departmentsAdded.push_back(*d);
        for (auto* d : r->Changes->Departments.Updated) departmentsUpdated.push_back(*d);
        departmentsDeleted = r->Changes->Departments.DeletedIds;
        rows = std::move(r->Rows);
    }
    OrgUpdater::Done Fn() { return OrgUpdater::Done(this, &Outcome::On); }
};

// Adds up the departments of every tenement in the tree; the full fixture gives 3 * 105 = 315.
std::size_t Departments(const OrgTree& tree) {
    std::size_t n = 0;
    for (const auto& t : tree) {
        std::vector<DepartmentNode*> all;
        OrgBuilder::CollectDepartments(*t, all);
        n += all.size();
    }
    return n;
}

class OrgUpdaterIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(road.Start());
        ASSERT_TRUE(road.SignIn());
        // Created after the sign-in, from the store and protocol objects that road owns or
        // provides; a new updater for each test keeps runs from sharing state.
        updater = std::make_unique<OrgUpdater>(road.store, road.proto, GetModule<ITrdDispatch>(),
                                               GetModule<FTRAN::IFileTokenService>(), GetModule<IFileTransfer>());
    }
    // The updater goes first, while road and the objects it was given still exist.
    void TearDown() override { updater.reset(); }

    // A failed ASSERT leaves only this helper, not the calling test, which is why the tests assert
    // the result code again before using the tree.
    void Wait(const Outcome& o) { ASSERT_TRUE(road.Until([&] { return o.calls > 0; })); }

    // Writes a tree's tenements, departments and members as the controller does after a first load.
    void Store(const OrgTree& tree) {
        TreeRows rows(tree);
        struct Flag {
            bool done = false;
            void On(AsyContext*, IOrgStorage::Result*) { done = true; }
        } flag;
        // Only the last of the three writes has a completion. Waiting for it covers the earlier
        // two because the store handles its requests in the order they were made.
        road.store->SetTenements(rows.tenements, {}, nullptr);
        road.store->SetDepartments(rows.departments, {}, nullptr);
        road.store->SetMembers(rows.members, IOrgStorage::Done(&flag, &Flag::On), nullptr);
        ASSERT_TRUE(road.Until([&] { return flag.done; }));
    }

    OrgRoad road;
    std::unique_ptr<OrgUpdater> updater;
};

TEST_F(OrgUpdaterIntegrationTest, EmptyStoreMakesAFullUpdateAndAStoredTenementLoadsWithoutARequest) {
    Outcome first;
    updater->Load(first.Fn(), nullptr);
    Wait(first);
    ASSERT_EQ(first.result, 0);
    EXPECT_TRUE(first.isLoad);
    ASSERT_TRUE(first.tree);
    EXPECT_EQ(first.tenementsAdded, (std::vector<CString>{u"kx-t1", u"kx-t2", u"kx-t3"}));
    EXPECT_EQ(first.departmentsAdded.size(), 315u);
    EXPECT_EQ(Departments(*first.tree), 315u);
    // Only tenements were added: the membership request names them, no department.
    const auto members = road.OrgStanzas("loadOrg");
    // Index 1 below is the membership request, so exactly two requests have to be there before it
    // is read.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_NE(members[1].find("departmentWithMember"), std::string::npos);
    EXPECT_EQ(members[1].find("<department"), std::string::npos);

    const kxtest::OrgFixture org = road.server->Org().Snapshot();
    std::set<CString> ids;
    OrgBuilder::CollectMemberIds(*first.tree, ids);
    // The ids are gathered in a set, so a person who sits in several departments counts once, as
    // in the fixture's member list.
    EXPECT_EQ(ids.size(), org.members.size());
    EXPECT_EQ(first.memberIds, ids);  // collected by the run, not by its caller
    const kxtest::OrgFixture::Department& leaf = org.departments.back();
    // at(0) throws when the department is not found, which fails the test instead of reading past
    // an empty list.
    DepartmentNode* node = OrgBuilder::FindDepartments({W(leaf.id)}, *first.tree).at(0);
    EXPECT_EQ(node->Name, W(leaf.name));
    ASSERT_EQ(node->MemberIds.size(), org.MembersOf(leaf.id).size());
    // MembersOf yields positions in org.members, not ids. The fixture holds bare user names and
    // the tree full ids, hence the added "@localhost"; the order of members is checked through the
    // first one.
    EXPECT_EQ(node->MemberIds[0], W(org.members[org.MembersOf(leaf.id)[0]].user + "@localhost"));
    EXPECT_EQ(road.TempLeft(), std::vector<std::string>());
    // The store's rows come made with the result (on the updater's thread, not in the completion): every
    // membership of the new tree, every department, a top one under its tenement's name.
    const TreeRows expected(*first.tree);
    EXPECT_EQ(first.rows.members.size(), expected.members.size());
    EXPECT_EQ(first.rows.departments.size(), 315u);
    EXPECT_EQ(first.rows.addedDepartmentIds.size(), 315u);
    const TenementNode& t1 = *first.tree->front();
    const DepartmentNode& top = *t1.Departments.front();
    // Looked up by id, so the test does not depend on the order of the rows.
    auto row = std::find_if(first.rows.departments.begin(), first.rows.departments.end(),
                            [&](const DepartmentInfo& d) { return d.Id == top.Id; });
    ASSERT_NE(row, first.rows.departments.end());
    EXPECT_EQ(row->Name, t1.ShortName.IsEmpty() ? t1.Name : t1.ShortName);

    Store(*first.tree);
    // Counts the requests of every operation, so an unchanged number after the second Load proves
    // that the tree came from the store alone.
    const int before = road.OrgRequests();
    Outcome second;
    updater->Load(second.Fn(), nullptr);
    Wait(second);
    EXPECT_EQ(second.result, 0);
    EXPECT_TRUE(second.isLoad);
    EXPECT_EQ(road.OrgRequests(), before);
    // What is read back from the store is not reported as a change, even though the caller had no
    // tree before.
    EXPECT_TRUE(second.tenementsAdded.empty() && second.departmentsAdded.empty());
    ASSERT_TRUE(second.tree);
    EXPECT_EQ(Departments(*second.tree), 315u);
    std::set<CString> loadedIds;
    OrgBuilder::CollectMemberIds(*second.tree, loadedIds);
    EXPECT_EQ(loadedIds, ids);
    EXPECT_EQ(second.memberIds, ids);
}

TEST_F(OrgUpdaterIntegrationTest, ChangedDepartmentComesWithItsMembersAndTheCallersTreeStaysAsItWas) {
    Outcome first;
    // With no current tree everything counts as new. The run still reports IsLoad as false, which
    // tells it apart from Load.
    updater->Update(nullptr, CString(), first.Fn(), nullptr);
    Wait(first);
    ASSERT_EQ(first.result, 0);
    EXPECT_FALSE(first.isLoad);
    const kxtest::OrgFixture org = road.server->Org().Snapshot();
    const std::string changed = org.DepartmentsOf("kx-t2")[3]->id;
    ASSERT_TRUE(road.server->Org().RenameDepartment(changed, "改名的部门"));

    Outcome second;
    // The tree is lent, not handed over: first keeps it, and the old name is looked up in it
    // afterwards.
    updater->Update(first.tree.get(), u"kx-t2", second.Fn(), nullptr);
    Wait(second);
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(second.tenementId, u"kx-t2");
    EXPECT_EQ(second.tenementsUpdated, std::vector<CString>{u"kx-t2"});
    ASSERT_EQ(second.departmentsUpdated.size(), 1u);
    EXPECT_EQ(second.departmentsUpdated[0].Id, W(changed));
    EXPECT_EQ(second.departmentsUpdated[0].Name, u"改名的部门");
    EXPECT_EQ(OrgBuilder::FindDepartments({W(changed)}, *second.tree).at(0)->Name, u"改名的部门");
    // The old tree must keep the old name: the update builds its result apart from the tree it was
    // given.
    EXPECT_NE(OrgBuilder::FindDepartments({W(changed)}, *first.tree).at(0)->Name, u"改名的部门");
    // Its rows: the department (a top one, stored under its tenement's name), and its memberships replaced.
    const TenementNode& t2 = *OrgBuilder::FindTenement(u"kx-t2", *second.tree);
    ASSERT_EQ(second.rows.departments.size(), 1u);
    ASSERT_TRUE(
        std::any_of(t2.Departments.begin(), t2.Departments.end(), [&](const auto& d) { return d->Id == W(changed); }));
    // Node and row differ on purpose here: the node in the tree carries the new name, the row of
    // the same department carries the tenement's.
    EXPECT_EQ(second.rows.departments[0].Name, t2.ShortName.IsEmpty() ? t2.Name : t2.ShortName);
    EXPECT_EQ(second.rows.updatedDepartmentIds, std::vector<CString>{W(changed)});
    EXPECT_EQ(second.rows.members.size(), org.MembersOf(changed).size());
    EXPECT_TRUE(second.rows.tenements.size() == 1u && second.rows.tenements[0].Id == u"kx-t2");
    // A tenement changed: the membership request names the changed department only.
    const std::string request = road.OrgStanzas("loadOrg").back();
    EXPECT_NE(request.find("id='" + changed + "'"), std::string::npos) << request;
    // The first and the last match being the same place means that the tag occurs just once.
    EXPECT_EQ(request.find("<department"), request.rfind("<department")) << request;
    EXPECT_EQ(request.find("<tenement"), std::string::npos) << request;
    EXPECT_EQ(road.TempLeft(), std::vector<std::string>());
}

TEST_F(OrgUpdaterIntegrationTest, OneFailedPackageFailsTheRunAndLeavesNothingBehind) {
    Outcome first;
    updater->Update(nullptr, CString(), first.Fn(), nullptr);
    Wait(first);
    ASSERT_EQ(first.result, 0);
    std::string good;
    // Leaves the URL of the last package listed; which one does not matter, as long as it can be
    // downloaded.
    for (const auto& [id, url] : road.server->Org().Packages()) good = url;
    const std::string missing = road.server->Files().DownloadUrl("no-such-package", "");
    // One package exists and the other does not, so the run has to fail as a whole even if the
    // first one arrives.
    road.server->Components().SetReply("xqorganization", "loadOrg",
                                       "<loadOrg><url>" + good + "</url><url>" + missing + "</url></loadOrg>");
    OrgTree empty;
    Outcome failed;
    updater->Update(&empty, CString(), failed.Fn(), nullptr);
    Wait(failed);
    EXPECT_EQ(failed.result, -1);
    // No partial tree is delivered, so a caller cannot install half an organisation.
    EXPECT_FALSE(failed.tree);
    EXPECT_EQ(road.TempLeft(), std::vector<std::string>());

    // A failed tenement reply fails the run too.
    road.server->Components().SetErrorReply("xqorganization", "getTenements", "<error type='cancel'/>");
    Outcome refused;
    updater->Update(first.tree.get(), CString(), refused.Fn(), nullptr);
    Wait(refused);
    EXPECT_EQ(refused.result, -1);
}

TEST_F(OrgUpdaterIntegrationTest, ACancelledDownloadFailsTheRunAndLeavesNothingBehind) {
    struct Began {
        std::vector<CString> ids;
        void On(const CString* id) { ids.push_back(*id); }
    } began;
    // The transfer module is shared and outlives this local listener, so the connection is undone
    // before the test ends.
    IFileTransfer* transfer = GetModule<IFileTransfer>();
    transfer->Began.Connect(&began, &Began::On);
    // Holds downloads part way, so that the cancel below meets a transfer that is still running.
    road.server->Files().StallAfter(1000);
    Outcome cancelled;
    updater->Update(nullptr, CString(), cancelled.Fn(), nullptr);
    ASSERT_TRUE(road.Until([&] { return road.server->Files().WaitForStall(0); }));
    // Without this check the empty folder at the end would prove nothing, as there might never
    // have been a file to remove.
    EXPECT_NE(road.TempLeft(), std::vector<std::string>()) << "the part written so far";
    for (const CString& id : began.ids) transfer->Cancel(id, 1);  // a cancelled download keeps its part
    Wait(cancelled);
    // Released only after the run has ended, so the failure comes from the cancel and not from a
    // download that went on.
    road.server->Files().ReleaseStalls();
    transfer->Began.Disconnect(&began, &Began::On);
    EXPECT_EQ(cancelled.result, -1);
    EXPECT_EQ(road.TempLeft(), std::vector<std::string>());
}

}  // namespace
