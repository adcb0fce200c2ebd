// The older organisation controller and its updater over the real older protocol (against the recording
// XMPP client), a recording store and the manual dispatcher: the update's comparisons, the tree it
// builds, its one store transaction, vCards kept current, subscriptions and the password change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Service/Ctrl_/Ctrl_Org.h"
#include "Module/Service/Proto_/Proto_Org.h"
#include "Module/Service/testing/ManualDispatcher.h"
#include "Module/Service/testing/ScriptedUserSession.h"
#include "Module/testing/RecordingVizClient.h"
#include "tests/support/Completions.h"
#include "tests/support/SignedInUser.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// A store that records its writes in order; its reads answer "closed" unless rows were given.
class RecordingOrgStore : public IStorage_Org, public ModuleImpl<RecordingOrgStore> {
public:
    Strings calls;
    // While this is false, GetDeparts empties the caller's vector and returns -1, even after
    // SetDeparts has kept rows, so an update under test cannot find its earlier departments here.
    bool open = false;
    std::vector<OrgDepartRow> departs;

    // The comma expression records the call and then yields true, so the controller is told that
    // the transaction opened and goes on to its writes.
    bool BeginTransaction() override { return calls.push_back("begin"), true; }
    void CommitTransaction() override { calls.push_back("commit"); }
    int GetDeparts(std::vector<OrgDepartRow>& rows) override {
        rows = open ? departs : std::vector<OrgDepartRow>();
        return open ? 0 : -1;
    }
    // One entry covers the whole list, with the ids in row order, so an expected line such as
    // "departs d1 d2 d3" pins the order as well as the content.
    void SetDeparts(const std::vector<OrgDepartRow>& rows) override {
        std::string line = "departs";
        for (const auto& r : rows) line += " " + U(r.Id);
        calls.push_back(line);
        departs = rows;
    }
    int GetVCardContent(const CString&, CString&, CString&) override { return -1; }
    // Only the id and version reach the record; the other three texts are dropped. The "vcard"
    // prefix differs from the "queue" prefix of QueueVCards, which lets a test tell a direct save
    // from a queued one.
    void SaveVCard(const CString& id, const CString& version, const CString&, const CString&, const CString&) override {
        calls.push_back("vcard " + U(id) + " " + U(version));
    }
    void QueueVCards(const std::vector<OrgVCardRow>& rows) override {
        for (const auto& r : rows) calls.push_back("queue " + U(r.Id));
    }
    // From here on, the overrides that write nothing to the record answer with a failure value or
    // do nothing. A controller call to AddRelations or DeleteVCard would therefore not show up in
    // calls, and an exact comparison of calls would not notice it.
    int GetVCardRows(std::vector<OrgVCardRow>&) override { return -1; }
    int LoadVCards(std::map<CString, VCard>&) override { return -1; }
    void GetChangedIds(const std::map<CString, CString>&, std::vector<CString>&) override {}
    void DeleteVCard(const CString&) override {}
    void AddRelations(const std::vector<OrgRelationRow>&) override {}
    bool AddRelation(const CString&, const CString&) override { return false; }
    void DelRelations(const std::vector<OrgRelationRow>&) override {}
    void DelRelation(const CString&, const CString&) override {}
    int GetMembers(const CString&, std::vector<CString>&) override { return -1; }
    // An empty member list still leaves an entry, "members d2:" with nothing after the colon, so
    // clearing a department differs in the record from not touching it.
    void SetMembers(const CString& departId, const std::vector<CString>& members) override {
        std::string line = "members " + U(departId) + ":";
        for (const auto& m : members) line += " " + U(m);
        calls.push_back(line);
    }
    int GetRelations(std::map<CString, std::vector<CString>>&) override { return -1; }
    bool HasDeparts() override { return false; }
};

struct Listener {
    std::vector<OrgUpdatedInfo> updates;
    Strings changes;
    void Updated(const OrgUpdatedInfo& info) { updates.push_back(info); }
    void Changed(const VCard* previous, const VCard* card) {
        changes.push_back((previous ? U(previous->Version) : std::string("-")) + ">" + U(card->Id) + " " + U(card->Version));
    }
};

// Three departments cover the three parent cases: d1 has an empty parent, d2 hangs under d1, and
// d3 names a parent that is not listed. Tests make variants by replacing the first match of
// name='East' and of parentId='d1', so both texts must stay present and must first occur in d2.
const std::string kTenements =
    "<getTenements><tenement><id>t1</id><name>Acme</name><departments>"
    "<department id='d1' name='Sales' parentId=''/><department id='d2' name='East' parentId='d1'/>"
    "<department id='d3' name='Lost' parentId='ghost'/></departments></tenement></getTenements>";

class Ctrl_OrgTest : public ::testing::Test {
protected:
    Ctrl_OrgTest() {
        RegisterModuleOf<ITrdDispatch, ManualDispatcher>();
        RegisterModuleOf<IVizClient, RecordingVizClient>();
        RegisterModuleOf<ICtrl_UserSession, ScriptedUserSession>();
        RegisterModuleOf<IProto_Org, CProto_Org>();
        RegisterModuleOf<IStorage_Org, RecordingOrgStore>();
        RegisterModuleOf<ICtrl_Org, CCtrl_Org>();
        // Each interface is registered before this call, and the pointers are fetched after it.
        // The static casts below are unchecked: they hold only as long as they name the same
        // classes as the registrations above.
        ModuleRegistry::Instance().LoadAll();
        dispatcher = static_cast<ManualDispatcher*>(GetModule<ITrdDispatch>());
        viz = static_cast<RecordingVizClient*>(GetModule<IVizClient>());
        store = static_cast<RecordingOrgStore*>(GetModule<IStorage_Org>());
        ctrl = static_cast<CCtrl_Org*>(GetModule<ICtrl_Org>());
        static_cast<ScriptedUserSession*>(GetModule<ICtrl_UserSession>())->SignIn();
        ctrl->OrgUpdated.Connect(&listener, &Listener::Updated);
        ctrl->VCardChanged.Connect(&listener, &Listener::Changed);
    }
    // The first element name of the last IQ's body.
    std::string LastRequest() {
        // The +1 steps past the '<' of xqExtension itself, so the next '<' belongs to its first
        // child; without it the search would find xqExtension again. The name ends at a space, '>'
        // or '/', so "<getVCard>", "<getVCard/>" and "<getVCard a='1'>" all give "getVCard".
        const std::string& text = viz->LastIq().text;
        const auto start = text.find('<', text.find("<xqExtension") + 1);
        return text.substr(start + 1, text.find_first_of(" >/", start + 1) - start - 1);
    }
    // One update: the tenements answer, then the members and vCards answers when they are asked for.
    void Update(const std::string& tenements, const std::string& members, const std::string& vcards) {
        // The tenements request alone brings the table to before + 1. Only a larger count shows
        // that its answer led to a further request.
        const std::size_t before = viz->SentTable().size();
        ctrl->StartUpdateOrg();
        // A failed ASSERT here leaves only this helper, not the calling test, which then carries
        // on with its own checks.
        ASSERT_EQ(LastRequest(), "getTenements");
        viz->AnswerResult(viz->LastIq().id, tenements);
        // An update that finds no department to fetch skips this step, and then requests does not
        // grow. Tests use its size to see whether members were asked for.
        if (viz->SentTable().size() > before + 1 && LastRequest() == "getUsersByDepartment") {
            requests.push_back(viz->LastIq().text);
            viz->AnswerResult(viz->LastIq().id, members);
        }
        // The whole element name is compared, so the similar getVCards request that follows an
        // update is not answered here by mistake.
        if (LastRequest() == "getVCard") viz->AnswerResult(viz->LastIq().id, vcards);
        // The manual dispatcher runs queued work only when told to, so it is drained before the
        // caller looks at the tree, the store or the listener.
        dispatcher->RunUntilIdle();
    }

    SignedInUser user;
    ManualDispatcher* dispatcher = nullptr;
    RecordingVizClient* viz = nullptr;
    RecordingOrgStore* store = nullptr;
    CCtrl_Org* ctrl = nullptr;
    Listener listener;
    Strings requests;  // the member requests sent
};

TEST_F(Ctrl_OrgTest, AnUpdateBuildsTheTreeAndWritesItInOneTransaction) {
    Update(kTenements,
           "<getUsersByDepartment><department id='d1'><user jid='a@kx.test'/><user jid='b@kx.test'/></department>"
           "<department id='d2'><user jid='c@kx.test'/></department></getUsersByDepartment>",
           "<getVCard><user jid='a@kx.test' version='1'><vCard/></user><user jid='b@kx.test' version='1'><vCard/></user>"
           "<user jid='c@kx.test'/></getVCard>");
    ASSERT_EQ(listener.updates.size(), 1u);
    EXPECT_TRUE(listener.updates[0].success);
    EXPECT_EQ(listener.updates[0].changed, 1);
    EXPECT_EQ(store->calls, (Strings{"begin", "departs d1 d2 d3", "members d1: a@kx.test b@kx.test", "members d2: c@kx.test",
                                     "vcard a@kx.test 1", "vcard b@kx.test 1", "commit"}));

    const auto tenements = ctrl->GetTenements();
    ASSERT_EQ(tenements.size(), 1u);
    ASSERT_NE(tenements[0]->Root, nullptr);
    // The root is not a department from the answer: its id is "Holder" followed by the tenement
    // id. Departments with an empty parentId, such as d1, are hung below it.
    EXPECT_EQ(U(tenements[0]->Root->Id), "Holdert1");
    const Depart2* d1 = ctrl->FindDepartment(u"d1");
    const Depart2* d2 = ctrl->FindDepartment(u"d2");
    const Depart2* d3 = ctrl->FindDepartment(u"d3");
    ASSERT_TRUE(d1 && d2 && d3);
    EXPECT_EQ(d1->Parent, tenements[0]->Root);
    EXPECT_EQ(d2->Parent, d1);
    EXPECT_EQ(d3->Parent, nullptr);  // its parent is not among the tenement's departments
    EXPECT_TRUE(ctrl->IsTenementMember(u"c@kx.test", u"t1"));
    EXPECT_TRUE(ctrl->IsOrgMember(u"a@kx.test"));
    EXPECT_FALSE(ctrl->IsOrgMember(u"z@kx.test"));
    EXPECT_TRUE(ctrl->HasTenement(u"t1"));
    EXPECT_NE(ctrl->GetVCard(u"a@kx.test", false), nullptr);
    EXPECT_FALSE(ctrl->IsUpdating());
}

TEST_F(Ctrl_OrgTest, LaterUpdatesAskOnlyForWhatChanged) {
    const std::string members = "<getUsersByDepartment><department id='d1'><user jid='a@kx.test'/></department></getUsersByDepartment>";
    Update(kTenements, members, "<getVCard><user jid='a@kx.test' version='1'><vCard/></user></getVCard>");
    ASSERT_EQ(requests.size(), 1u);

    // The store answers "closed": the current tree is compared instead. The same answer asks nothing.
    store->calls.clear();
    Update(kTenements, "", "");
    EXPECT_EQ(requests.size(), 1u);
    ASSERT_EQ(listener.updates.size(), 2u);
    EXPECT_EQ(listener.updates[1].changed, 0);
    // Even an update that finds no change opens and commits a transaction, so "begin" and "commit"
    // alone do not show that anything differed.
    EXPECT_EQ(store->calls.front(), "begin");
    EXPECT_EQ(store->calls.back(), "commit");
    EXPECT_TRUE(ctrl->IsTenementMember(u"a@kx.test", u"t1"));  // kept from the previous tree

    // A renamed department has its members fetched again; a moved one only counts as a change.
    std::string renamed = kTenements;
    // 11 is the length of name='East', so exactly that attribute of d2 is replaced while its id
    // and parent stay as they were.
    renamed.replace(renamed.find("name='East'"), 11, "name='West'");
    Update(renamed, "<getUsersByDepartment><department id='d2'/></getUsersByDepartment>", "");
    ASSERT_EQ(requests.size(), 2u);
    // Only d2 may appear in the request. The match includes the closing tag, so asking for d1 or
    // d3 as well would fail it.
    EXPECT_NE(requests[1].find("<getUsersByDepartment><department id='d2'/></getUsersByDepartment>"), std::string::npos);
    EXPECT_EQ(listener.updates.back().changed, 1);
    EXPECT_EQ(U(ctrl->FindDepartment(u"d2")->Name), "West");

    std::string moved = renamed;
    // The first parentId='d1', 13 characters long, belongs to d2. Emptying it moves d2 from below
    // d1 to the tenement's root, with the name and the id unchanged, so no members are requested.
    moved.replace(moved.find("parentId='d1'"), 13, "parentId=''");
    Update(moved, "", "");
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(listener.updates.back().changed, 1);
    EXPECT_EQ(ctrl->FindDepartment(u"d2")->Parent, ctrl->GetTenements()[0]->Root);
}

TEST_F(Ctrl_OrgTest, AFailedUpdateKeepsTheDataAndWritesNothing) {
    ctrl->StartUpdateOrg();
    ctrl->StartUpdateOrg();  // one update at a time
    EXPECT_EQ(viz->PendingIds().size(), 1u);
    // The timeout answers the only pending request, so the update ends at its first step.
    // IsUpdating must fall back to false here too, or no later update could start.
    viz->TimeOut(viz->LastIq().id);
    ASSERT_EQ(listener.updates.size(), 1u);
    EXPECT_FALSE(listener.updates[0].success);
    // No update has succeeded yet, so there is no earlier tree to keep and the data stays null.
    EXPECT_EQ(ctrl->GetOrgData(), nullptr);
    // Not even "begin" is recorded: the transaction is not opened while the server's answer is
    // still awaited.
    EXPECT_TRUE(store->calls.empty());
    EXPECT_FALSE(ctrl->IsUpdating());
}

TEST_F(Ctrl_OrgTest, VCardRequestsAnswerTheirCallersAlsoWithoutData) {
    Completions<ORG::VCardsResult> got;
    ctrl->UpdateVCard({u"a@kx.test"}, got.Fn(), got.New());
    ctrl->UpdateVCardIfNoExist({u"a@kx.test"}, got.Fn(), got.New());
    // Both replies are there although nothing was answered on the wire. Without organisation data
    // the controller completes each request at once with code -1, and each tag is still released,
    // which the count of 2 proves.
    ASSERT_EQ(got.replies.size(), 2u);
    EXPECT_EQ(got.deleted, 2);
    EXPECT_EQ(got.Last().Code, -1);
    EXPECT_EQ(ctrl->GetVCard(u"a@kx.test", true), nullptr);

    Update(kTenements, "<getUsersByDepartment/>", "");
    viz->ClearSent();
    ctrl->UpdateVCard({u"x@kx.test"}, got.Fn(), got.New(7));
    ctrl->UpdateVCard({u"x@kx.test"}, got.Fn(), got.New(8));  // already asked for: answered at once, empty
    ASSERT_EQ(got.replies.size(), 3u);
    EXPECT_EQ(got.tags.back(), 8);
    EXPECT_TRUE(got.Last().VCards.empty());
    ASSERT_EQ(viz->SentTable().size(), 1u);
    viz->AnswerResult(viz->LastIq().id, "<getVCard><user jid='x@kx.test' version='2' mainVersion='1'><vCard/></user></getVCard>");
    // The four replies are the two without data, then tag 8, then tag 7. The first caller has to
    // wait for the server, so it finishes after the second.
    ASSERT_EQ(got.replies.size(), 4u);
    EXPECT_EQ(got.tags.back(), 7);
    EXPECT_EQ(got.Last().VCards.size(), 1u);
    EXPECT_EQ(listener.changes, (Strings{"->x@kx.test 2"}));
    // A card that arrives outside an update goes to the store through QueueVCards, not through
    // SaveVCard inside a transaction.
    EXPECT_EQ(store->calls.back(), "queue x@kx.test");

    // A refresh with the versions held; the same versions again announce nothing.
    ASSERT_NE(ctrl->RefreshVCard(u"x@kx.test"), nullptr);
    // Both versions come from the card just received. The text is matched literally, including the
    // space before the second equals sign, so a change in the request's spacing breaks this check.
    EXPECT_NE(viz->LastIq().text.find("localVersion='2' mainVersion ='1'"), std::string::npos);
    viz->AnswerResult(viz->LastIq().id, "<getVCard><user jid='x@kx.test' version='2' mainVersion='1'><vCard/></user></getVCard>");
    EXPECT_EQ(listener.changes.size(), 1u);
}

TEST_F(Ctrl_OrgTest, SubscriptionsAreSentOnceAndFetchChangedCards) {
    Update(kTenements, "<getUsersByDepartment/>", "");
    ctrl->UpdateVCard({u"a@kx.test"}, {}, nullptr);
    viz->AnswerResult(viz->LastIq().id, "<getVCard><user jid='a@kx.test' version='1'><vCard/></user></getVCard>");
    viz->ClearSent();
    EXPECT_FALSE(ctrl->SubscribeVCard({u"a@kx.test", u"b@kx.test"}));
    EXPECT_TRUE(ctrl->SubscribeVCard({u"a@kx.test"}));
    ASSERT_EQ(viz->SentTable().size(), 1u);
    viz->AnswerResult(viz->LastIq().id, "<subscribeVCard><user jid='a@kx.test' version='3'/><user jid='b@kx.test' version='1'/>"
                                        "</subscribeVCard>");
    EXPECT_EQ(LastRequest(), "getVCard");  // only the held card whose version moved
    EXPECT_NE(viz->LastIq().text.find("<user jid='a@kx.test' localVersion='1'"), std::string::npos);
    EXPECT_EQ(viz->LastIq().text.find("b@kx.test"), std::string::npos);
}

TEST_F(Ctrl_OrgTest, APasswordChangeIsAnsweredAndKeptForTheSessionOnly) {
    Completions<ModifyPwdResult> got;
    ctrl->ModifyPwd(u"old", u"new-secret", got.Fn(), got.New());
    viz->AnswerResult(viz->LastIq().id, "");
    ctrl->ModifyPwd(u"new-secret", u"x", got.Fn(), got.New());
    viz->AnswerError(viz->LastIq().id, "<error type='modify'><text>too short</text></error>");
    ASSERT_EQ(got.replies.size(), 2u);
    // Both tags are released, so the error path must free the caller's tag just as the success
    // path does.
    EXPECT_EQ(got.deleted, 2);
    EXPECT_EQ(got.replies[0].ok, 1);
    EXPECT_EQ(got.replies[1].ok, 0);
    EXPECT_EQ(U(got.replies[1].ErrorText), "too short");
    // The first change succeeded and set "new-secret"; the refused one must not replace it with
    // "x".
    EXPECT_EQ(U(GetUserFolders().password), "new-secret");
}

TEST_F(Ctrl_OrgTest, DisplayRulesAreMergedAfterAnUpdate) {
    Update(kTenements, "<getUsersByDepartment/>", "");
    ASSERT_EQ(viz->PendingIds().size(), 2u);  // display rules, then the cards changed since the last exit
    // An answered request leaves the pending list, so index 0 means the display rules here and the
    // changed cards in the second answer below.
    viz->AnswerResult(viz->PendingIds()[0], "<getVCardMetasByTenement><item id='mobile' tenementId='t1'>"
                                            "<prop name='show'>2</prop></item></getVCardMetasByTenement>");
    EXPECT_EQ(U(ctrl->GetMetaValue(u"mobile", u"t1", u"show")), "2");
    // A property that was not sent and a tenement without rules both give an empty string, so a
    // caller cannot tell the two apart.
    EXPECT_TRUE(ctrl->GetMetaValue(u"mobile", u"t1", u"hide").IsEmpty());
    EXPECT_TRUE(ctrl->GetMetaValue(u"mobile", u"t2", u"show").IsEmpty());
    viz->AnswerResult(viz->PendingIds()[0], "<getVCards><user jid='n@kx.test' version='5'><vCard/></user></getVCards>");
    EXPECT_EQ(listener.changes, (Strings{"->n@kx.test 5"}));
}

}  // namespace
