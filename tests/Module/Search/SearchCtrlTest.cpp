// The search controller over doubles of the owners of the data: the chat rooms, the public accounts and
// the personal contacts answer what the test sets, the recent-conversation list holds the test's entries
// and the message controller waits for the test's answer. The organisation stage runs against the test
// company server (SearchIntegrationTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/Conversation/testing/RecordingConversations.h"
#include "Module/Group/IGroupCtrl.h"
#include "Module/LocalContacts/ILocalContactsCtrl.h"
#include "Module/Search/SearchCtrl.h"
#include "Module/Service/ICtrl_PublicAccount.h"
#include "Module/Service/Storage_/ImSearchHits.h"
#include "Module/Service/Storage_/IStorage_Im.h"
#include "Module/Service/testing/RecordingImCtrl.h"
#include "base/TimeHelper.h"
#include "tests/support/StoreEnvironment.h"
#include "tests/support/Text.h"

namespace {

using Strings = std::vector<std::string>;

// Rooms live in `rooms`, and lookups and searches hand out pointers into that vector, so a test
// must not change it while it still uses a result.
class FakeGroups : public IGroupCtrl, public ModuleImpl<FakeGroups> {
public:
    void GetGroups(std::vector<const GroupInfo*>& out) override {
        for (const GroupInfo& g : rooms) out.push_back(&g);
    }
    const GroupInfo* FindGroup(const CString& id) override {
        for (const GroupInfo& g : rooms)
            if (g.Id == id) return &g;
        return nullptr;
    }
    // The calls that the search does not need never run their callback, but they still free the
    // context, which the callee owns.
    void CreateChatRoom(const ChatRoomCreateRequest&, ReplyFn, AsyContext* c) override { delete c; }
    void UpdateChatRoom(const ChatRoomUpdateRequest&, ReplyFn, AsyContext* c) override { delete c; }
    void ExitChatRoom(const CString&, ReplyFn, AsyContext* c) override { delete c; }
    void DelChatRoom(const CString&, ReplyFn, AsyContext* c) override { delete c; }
    void TransferAdmin(const CString&, const CString&, ReplyFn, AsyContext* c) override { delete c; }
    // Every room whose subject holds the text (the real search is the group controller's own).
    void SearchGroups(const VCardSearchRequest& request, SearchFn done, AsyContext* context) override {
        // Both logs are written before any matching, so they show that the controller asked and
        // with what, even when `rooms` is empty.
        masks.push_back(request.Columns);
        // Only the number of ids is kept, and the matching below does not apply them: a room
        // outside the restriction would still be returned.
        restrictions.push_back(request.Ids.size());
        GroupSearchResult result;
        // The subject is tried first and is the reported text when it holds the keyword; otherwise
        // the initials are, and only if bit 0x4 is set. For "ab", the room "研发 ab" reports its
        // subject. ShortPy[0] needs at least one entry, which Room provides.
        for (const GroupInfo& g : rooms)
            if (g.Subject.Find(request.Text) >= 0 || (request.Columns & 0x4 && g.ShortPy[0].Find(request.Text) >= 0))
                result.matches.push_back({&g, g.Subject.Find(request.Text) >= 0 ? g.Subject : g.ShortPy[0]});
        // `result` is a local, so the callback must take what it needs before it returns; the
        // context is freed right after it.
        done(context, &result);
        delete context;
    }
    bool IsSynced(const CString&) override { return false; }
    void AddSynced(const CString&) override {}
    void RemoveSynced(const CString&) override {}
    std::vector<GroupInfo> rooms;
    std::vector<int> masks;
    std::vector<std::size_t> restrictions;
};

// SearchAccounts returns every account whatever the keyword. Matching, ranking and the limit to
// recent accounts are therefore the controller's own work in these tests.
class FakeAccounts : public ICtrl_PublicAccount, public ModuleImpl<FakeAccounts> {
public:
    void GetSubscribedAccounts(std::vector<PublicAccountInfo>&) override {}
    void GetAccounts2(std::vector<PublicAccountInfo>&) override {}
    void GetAllAccounts(std::vector<PublicAccountInfo>& out) override { out = accounts; }
    bool GetAccount(const CString&, PublicAccountInfo&) override { return false; }
    void GetSubscribers(const CString&, ReplyFn, AsyContext* c) override { delete c; }
    void SearchPubAccUser(const CString&, const CString&, int) override {}
    void SearchPublicAccount(ReplyFn, AsyContext* c) override { delete c; }
    void Subscribe(const CString&) override {}
    void UnSubscribe(const CString&) override {}
    int IsCustomerServiceShown() override { return 0; }
    void GetVisibleAccounts(std::vector<PublicAccountInfo>&) override {}
    void SearchAccounts(const CString&, std::vector<PublicAccountInfo>& out) override { out = accounts; }
    std::vector<PublicAccountInfo> accounts;
};

// Like the accounts, the contacts come back unfiltered. This is how a contact without the keyword
// can reach the controller's ranking.
class FakeLocal : public ILocalContactsCtrl, public ModuleImpl<FakeLocal> {
public:
    void GetContacts(std::vector<LocalContact>& out) override { out = contacts; }
    const LocalContact* FindContactById(const CString&) override { return nullptr; }
    void RefreshContacts(ReplyFn, AsyContext* c) override { delete c; }
    void SearchContacts(const LocalContactsQuery& query, std::vector<LocalContact>& out) override {
        // The flags tell which fields the controller asked to have searched; they are logged and
        // do not affect the answer.
        masks.push_back(query.Flags);
        out = contacts;
    }
    const LocalContact* FindContactByNumber(const CString&) override { return nullptr; }
    std::vector<LocalContact> contacts;
    std::vector<int> masks;
};

// Gives the room exactly one entry of initials and one full spelling, which FakeGroups relies on.
GroupInfo Room(const char16_t* id, const char16_t* subject, const char16_t* shortPy, const char16_t* fullPy) {
    GroupInfo g;
    g.Id = id;
    g.Subject = subject;
    g.ShortPy = {shortPy};
    g.FullPy = {fullPy};
    return g;
}

PublicAccountInfo Account(const char16_t* jid, const char16_t* name, const char16_t* initials) {
    PublicAccountInfo a;
    a.jid = jid;
    a.name = name;
    a.nameInitials = {initials};
    return a;
}

// Without titles the message is plain text; with titles it is one news entry holding an article
// per title, and `text` is ignored. `micros` sets the message time, which the ranking test depends
// on.
ImMsg Msg(const char16_t* id, std::int64_t micros, std::vector<const char16_t*> titles, const char16_t* text = u"") {
    ImMsg m;
    m.DateTime = TimeHelper::ToTime(micros);
    m.Id = id;
    if (titles.empty()) {
        ImItem item;
        item.TextRef() = text;
        m.CItems.push_back(item);
    } else {
        ImNews news;
        for (const char16_t* t : titles) {
            ImItem article;
            article.TitleRef() = t;
            news.Items.push_back(article);
        }
        m.NewsItems.push_back(news);
    }
    return m;
}

// The doubles are owned by the module registry; the fixture holds plain pointers to them and
// deletes none.
class SearchCtrlTest : public ::testing::Test {
protected:
    // The order counts: interfaces are bound first, then the environment is loaded, and only then
    // are the controller and the instances of the doubles picked up.
    void SetUp() override {
        RegisterModuleOf<IGroupCtrl, FakeGroups>();
        RegisterModuleOf<ICtrl_PublicAccount, FakeAccounts>();
        RegisterModuleOf<ILocalContactsCtrl, FakeLocal>();
        RegisterModuleOf<IConversationCtrl, RecordingConversations>();
        RegisterModuleOf<ICtrl_ImHistory, RecordingImCtrl>();
        RegisterModuleOf<ISearchCtrl, SearchCtrl>();
        env.Load<AppEnvironment::Threads::Manual>();
        ctrl = GetModule<ISearchCtrl>();
        groups = ModuleSingleton<FakeGroups>::s_instance;
        accounts = ModuleSingleton<FakeAccounts>::s_instance;
        local = ModuleSingleton<FakeLocal>::s_instance;
        conversations = ModuleSingleton<RecordingConversations>::s_instance;
        im = ModuleSingleton<RecordingImCtrl>::s_instance;
    }
    // The search's results as "type id kind text", delivered before the call returns.
    Strings Search(const char16_t* keyword, int stages, int scope) {
        // Collects the reply on the stack of Search, which is sound only because the reply arrives
        // before Search returns.
        struct Got {
            Strings lines;
            int calls = 0;
            void On(AsyContext*, SearchContactsReply* r) {
                ++calls;
                for (const SearchContactResult& x : r->Results)
                    lines.push_back(std::to_string(x.Type) + " " + U(x.Id) + " " + std::to_string(x.MatchKind) + " " +
                                    U(x.MatchText));
            }
        } got;
        ctrl->SearchContacts({keyword, stages, scope, CString(), CString()}, ISearchCtrl::ContactsFn(&got, &Got::On),
                             nullptr);
        // Exactly one reply per search, also when there is no hit. Zero would mean that the
        // callback was lost or came late, more than one that stages reported separately.
        EXPECT_EQ(got.calls, 1);
        return got.lines;
    }

    StoreEnvironment env;
    ISearchCtrl* ctrl = nullptr;
    FakeGroups* groups = nullptr;
    FakeAccounts* accounts = nullptr;
    FakeLocal* local = nullptr;
    RecordingConversations* conversations = nullptr;
    RecordingImCtrl* im = nullptr;
};

TEST_F(SearchCtrlTest, StagesPickTheirFieldsByKeywordClassAndResultsComeRanked) {
    // Listed out of rank on purpose. "ab" stands at position 0 in r2, 1 in r3 and 3 in r1, and the
    // results must come in that order.
    groups->rooms = {Room(u"r1@xqconference.kx.test", u"研发 ab", u"yfab", u"yanfaab"),
                     Room(u"r2@xqconference.kx.test", u"ab", u"ab", u"ab"),
                     Room(u"r3@xqconference.kx.test", u"xab", u"xab", u"xab")};
    // The name does not hold the keyword but the initials "ABN" do, in another case, so the
    // account is a kind-2 hit.
    accounts->accounts = {Account(u"p1@dururodi.kx.test", u"News", u"ABN")};
    // Bob matches by his initials. Ann matches in no field, but FakeLocal returns her anyway, and
    // the controller files her as kind 5 with her number, after the real hits.
    local->contacts = {{u"1@localContcats", u"Ann", u"A", u"ann", u"555"}, {u"2@localContcats", u"Bob", u"AB", u"bob", u"1"}};
    // Letters: rooms and contacts by name, initials and spellings; names before initials, the keyword
    // nearer the start first, a kind-5 hit without the keyword first within its kind.
    EXPECT_EQ(Search(u"ab", 0xE, 3),
              (Strings{"1 r2@xqconference.kx.test 0 ab", "1 r3@xqconference.kx.test 0 xab", "1 r1@xqconference.kx.test 0 研发 ab",
                       "3 2@localContcats 2 AB", "2 p1@dururodi.kx.test 2 ABN", "3 1@localContcats 5 555"}));
    // Letters ask both searches for three fields, 0x7.
    EXPECT_EQ(groups->masks, std::vector<int>{0x7});
    EXPECT_EQ(local->masks, std::vector<int>{0x7});

    // Digits: rooms by name only, contacts by name and number; Chinese: by name only.
    groups->rooms.clear();
    accounts->accounts.clear();
    // The number begins with the keyword, and the hit is again of kind 5, now with the keyword in
    // it.
    local->contacts = {{u"3@localContcats", u"Cat", u"C", u"cat", u"13800"}};
    EXPECT_EQ(Search(u"138", 0xE, 3), Strings{"3 3@localContcats 5 13800"});
    // The results are not looked at here; the call is made for the masks it leaves behind.
    Search(u"研发", 0xE, 3);
    // The lists have grown over the three searches: letters, digits, Chinese. Bit 0x8 appears only
    // for contacts and only for digits, which is the number field.
    EXPECT_EQ(groups->masks, (std::vector<int>{0x7, 0x1, 0x1}));
    EXPECT_EQ(local->masks, (std::vector<int>{0x7, 0x9, 0x1}));
}

// Scope 0 limits the search to the recent conversations, where the test above used scope 3.
TEST_F(SearchCtrlTest, TheRecentScopeRestrictsRoomsAndAccountsAndSkipsPersonalContacts) {
    groups->rooms = {Room(u"r1@xqconference.kx.test", u"ab", u"ab", u"ab")};
    accounts->accounts = {Account(u"p1@dururodi.kx.test", u"ab", u"ab"), Account(u"p2@dururodi.kx.test", u"abc", u"abc")};
    local->contacts = {{u"1@localContcats", u"ab", u"", u"", u""}};
    // An empty recent list: every stage skipped, the empty reply still delivered.
    EXPECT_EQ(Search(u"ab", 0xF, 0), Strings{});
    // The room and contact searches were not called at all, as opposed to called with no result.
    EXPECT_TRUE(groups->masks.empty());
    EXPECT_TRUE(local->masks.empty());

    ConversationInfo room, account;
    room.Id = u"r1@xqconference.kx.test";
    account.Id = u"p2@dururodi.kx.test";
    // One room and one of the two accounts are recent. p1 has the closer name but is not in the
    // list, so it must be missing from the results.
    conversations->entries = {room, account};
    EXPECT_EQ(Search(u"ab", 0xF, 0), (Strings{"1 r1@xqconference.kx.test 0 ab", "2 p2@dururodi.kx.test 0 abc"}));
    // A single id reaches the room search although the recent list has two entries: the account's
    // id is left out of the restriction for rooms.
    EXPECT_EQ(groups->restrictions, std::vector<std::size_t>{1});
    // The contact is named exactly "ab", so its absence comes from the scope and not from the
    // matching.
    EXPECT_TRUE(local->masks.empty());
}

TEST_F(SearchCtrlTest, TheChatHistorySearchReportsTheMatchingTitleAndRanksByPositionThenNewest) {
    struct Got {
        Strings lines;
        void On(AsyContext*, SearchImReply* r) {
            for (const SearchImResult& x : r->Results) lines.push_back(U(x.Message.Id) + " " + U(x.MatchText));
        }
    } got;
    ctrl->SearchIm({u"Plan", 2}, ISearchCtrl::ImFn(&got, &Got::On), nullptr);
    // A second search without a callback, to show that kind 7 reaches the message controller as 0
    // while kind 2 goes through unchanged.
    ctrl->SearchIm({u"x", 7}, {}, nullptr);
    EXPECT_EQ(im->calls, (Strings{"search Plan 2", "search x 0"}));
    ASSERT_EQ(im->searches.size(), 2u);
    ImMsgsResult result;
    result.Code = 0;
    *result.Msgs = {Msg(u"old", 1000, {}, u"the plan"), Msg(u"news", 2000, {u"Weekly", u"", u"New plan"}),
                    Msg(u"new", 3000, {}, u"our plan"), Msg(u"first", 500, {}, u"Plan B")};
    // Copied before the erase, since the reference would not outlast it. Taking the search out of
    // the list also means that the test must delete its context, which it does after the callback.
    RecordingImCtrl::Search search = im->searches[0];
    im->searches.erase(im->searches.begin());
    search.done(search.context, &result);
    delete search.context;
    // "Plan B" has the keyword at position 0 and leads although it is the oldest. The other three
    // have it at 4, so time decides: 3000, 2000, 1000. Case is ignored, and the news message
    // reports its third title, the one that matched, not "Weekly" or the empty one.
    EXPECT_EQ(got.lines, (Strings{"first Plan B", "new our plan", "news New plan", "old the plan"}));
}

// A paged chat-history search asks the store for one page in the keyword order and hands the places of
// every hit and their number on; the page keeps the store's order (that of the whole answer), and the
// next page hands the places back.
TEST_F(SearchCtrlTest, APagedChatHistorySearchAsksOnePageAndHandsThePlacesOn) {
    // The ids are cleared on each reply so that each page is checked by itself, while `hits` stays
    // for the next request. `total` starts at -2 so that the expected 3 can only come from a
    // reply.
    struct Got {
        Strings ids;
        std::shared_ptr<const ImSearchHits> hits;
        int total = -2;
        void On(AsyContext*, SearchImReply* r) {
            ids.clear();
            for (const SearchImResult& x : r->Results) ids.push_back(U(x.Message.Id));
            hits = r->Hits;
            total = r->Total;
        }
    } got;
    CppSQLite3DB db;
    db.open(u":memory:");
    // Only the identity of this object matters: the test checks that the same pointer travels from
    // the store's answer to the caller and back into the next query.
    const std::shared_ptr<const ImSearchHits> places = ImSearchHits::Find(db, false, {u"plan", u"%plan%", CString(), 1}, {});
    // Answers the one waiting search and frees its context. A failed ASSERT leaves only this
    // lambda, not the test, which is also why the lambda returns nothing.
    auto answer = [&](std::vector<ImMsg> msgs) {
        ASSERT_EQ(im->searches.size(), 1u);
        ImMsgsResult result;
        result.Code = 0;
        *result.Msgs = std::move(msgs);
        result.Hits = places;
        // The number of hits of the whole search, not of the page: it is 3 for the page of two and
        // for the page of one.
        result.Total = 3;
        RecordingImCtrl::Search search = im->searches[0];
        im->searches.clear();
        search.done(search.context, &result);
        delete search.context;
    };

    // Kind 1, a page of two, from offset 0 and with no places yet; the query checked below must
    // carry the same values.
    ctrl->SearchIm({u"plan", 1, 2, 0, nullptr}, ISearchCtrl::ImFn(&got, &Got::On), nullptr);
    ASSERT_EQ(im->searches.size(), 1u);
    SearchAllQuery query = im->searches[0].query;
    EXPECT_TRUE(query.Paged);
    EXPECT_EQ(query.Order, SearchAllQuery::kKeywordFirst);
    EXPECT_EQ(std::vector<int>({query.Kind, query.Offset, query.Limit}), std::vector<int>({1, 0, 2}));
    // The first page has no places to hand over, so the store has to find them itself.
    EXPECT_EQ(query.Hits, nullptr);
    answer({Msg(u"new", 3000, {}, u"our plan"), Msg(u"first", 500, {}, u"Plan B")});
    // The order is the store's. Ranked again within the page, "Plan B" would come first, as in the
    // test above, and the pages would no longer fit together.
    EXPECT_EQ(got.ids, (Strings{"new", "first"}));
    EXPECT_EQ(got.hits, places);
    EXPECT_EQ(got.total, 3);

    // The second page starts at offset 2, after the two messages already shown, and passes on the
    // places that came with the first reply.
    ctrl->SearchIm({u"plan", 1, 2, 2, got.hits}, ISearchCtrl::ImFn(&got, &Got::On), nullptr);
    ASSERT_EQ(im->searches.size(), 1u);
    query = im->searches[0].query;
    EXPECT_EQ(std::vector<int>({query.Offset, query.Limit}), std::vector<int>({2, 2}));
    // The same object as in the first answer, so the store can continue from the known places.
    EXPECT_EQ(query.Hits, places);
    answer({Msg(u"old", 1000, {}, u"the plan")});
    EXPECT_EQ(got.ids, Strings{"old"});
}

}  // namespace
