// Text searches over the stored messages and the list of file messages.
#include <gtest/gtest.h>

#include "tests/Module/Service/Storage_/ImStoreFixture.h"

namespace imstore {
namespace {

// The helpers make a request look like a plain call: they ask the store, run the queued requests
// and hand back the ids in the order answered, so a test can compare contents and order at once.
class ImStoreSearchTest : public ImStoreTest {
protected:
    void SetUp() override {
        ImStoreTest::SetUp();
        OpenStore();
    }
    // Kind 0 is the default and puts no limit on the kind of message. The code is optional because
    // most callers look at the ids alone.
    std::vector<std::string> SearchAll(const CString& text, int kind = 0, int* code = nullptr) {
        auto answer = NewAnswer<ImMsgsResult>();
        store().SearchAll({text, kind}, answer.Callback(), nullptr);
        // The answer is read only after the queued requests have run, so this has to stand between
        // the search and the first use of the result.
        RunRequests();
        if (code) *code = answer.result.Code;
        return IdsOf(*answer.result.Msgs);
    }
    // Unlike in SearchAll, the code is written without a null check, so a caller has to pass a
    // real address.
    std::vector<std::string> SearchSession(const SessionSearchQuery& query, int* code) {
        auto answer = NewAnswer<ImMsgsResult>();
        store().SearchSession(query, answer.Callback(), nullptr);
        RunRequests();
        *code = answer.result.Code;
        return IdsOf(*answer.result.Msgs);
    }
};

TEST_F(ImStoreSearchTest, PercentUnderscoreQuoteAndSlashAreMatchedLiterally) {
    // Several messages have a near twin that a loose match would also find: taken as a pattern,
    // "a_b" fits "axb" and "0%" fits "100 percent sure".
    ASSERT_TRUE(store().SetMsgs({TextMsg(u"bob@kx.test", u"pct", kT0, u"100% sure"),
                                 TextMsg(u"bob@kx.test", u"nopct", kT0 + 1, u"100 percent sure"),
                                 TextMsg(u"bob@kx.test", u"us", kT0 + 2, u"a_b"),
                                 TextMsg(u"bob@kx.test", u"nous", kT0 + 3, u"axb"),
                                 TextMsg(u"bob@kx.test", u"quote", kT0 + 4, u"it's"),
                                 TextMsg(u"bob@kx.test", u"noquote", kT0 + 5, u"its"),
                                 TextMsg(u"bob@kx.test", u"slash", kT0 + 6, u"and/or"),
                                 TextMsg(u"bob@kx.test", u"bracket", kT0 + 7, u"[x]&(y)")},
                                false));
    // Each text occurs in exactly one of the eight messages. A bare "%" used as a wildcard would
    // return them all, and a bare quote pasted into a statement would end its text literal.
    const std::vector<std::pair<CString, std::string>> cases = {
        {u"0%", "pct"}, {u"%", "pct"}, {u"a_b", "us"}, {u"_", "us"}, {u"t's", "quote"}, {u"'", "quote"},
        {u"d/o", "slash"}, {u"[x]&(", "bracket"}};
    for (const auto& [text, id] : cases) {
        SCOPED_TRACE(U(text));
        EXPECT_EQ(SearchAll(text), std::vector<std::string>{id});
        // One list serves both searches below. The second still expects a single id, so each
        // search has to replace what the list held and not append to it.
        std::vector<ImMsg> msgs;
        store().SearchInSession(text, msgs, u"bob@kx.test", 0, 10);
        EXPECT_EQ(IdsOf(msgs), std::vector<std::string>{id});
        store().SearchInAllSessions(text, msgs, 5);
        EXPECT_EQ(IdsOf(msgs), std::vector<std::string>{id});
    }
    std::vector<ImMsg> msgs;
    // Both "pct" and "nopct" hold "sure", and "nopct" is newer by one. Newest first gives nopct,
    // pct; offset 1 skips the former and leaves "pct".
    store().SearchInSession(u"sure", msgs, u"bob@kx.test", 1, 10);
    EXPECT_EQ(IdsOf(msgs), std::vector<std::string>{"pct"}) << "newest first, after the offset";
}

TEST_F(ImStoreSearchTest, OneHitPerConversationInTheOrderOfTheTables) {
    // The names run backwards, so an answer sorted by name would start with "a" and fail.
    for (const char* who : {"e", "d", "c", "b", "a"}) {  // tables made in this order
        const CString session = W(std::string(who) + "@kx.test");
        // The newest message of each conversation does not match. The expected hit is therefore
        // the newest match, an hour after the old one, and not simply the last message.
        ASSERT_TRUE(store().SetMsgs({TextMsg(session, W(std::string(who) + "-old"), kT0, u"needle old"),
                                     TextMsg(session, W(std::string(who) + "-new"), kT0 + kHour, u"needle new"),
                                     TextMsg(session, W(std::string(who) + "-other"), kT0 + 2 * kHour, u"hay")},
                                    false));
    }
    std::vector<ImMsg> msgs;
    // The limit counts conversations here: five match and the first three made are returned. Their
    // times are equal, so time cannot decide the order.
    store().SearchInAllSessions(u"needle", msgs, 3);
    EXPECT_EQ(IdsOf(msgs), (std::vector<std::string>{"e-new", "d-new", "c-new"}));

    auto search = NewAnswer<ImMsgsResult>();
    // The 7 and the last text leave the result alone. Used as an offset, 7 would skip all five
    // conversations, yet the first two are expected.
    store().Search(u"needle", 2, 7, u"ignored", search.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(search.result.Code, 0);
    EXPECT_EQ(IdsOf(*search.result.Msgs), (std::vector<std::string>{"e-new", "d-new"}));
}

TEST_F(ImStoreSearchTest, SearchWithoutCallbackDoesNothingAndAClosedStoreAnswersFailure) {
    // With an empty callback there is nobody to answer, so no request is queued.
    store().Search2(u"x", 3, {}, nullptr);
    EXPECT_EQ(dispatcher().PendingTotal(), 0u);
    store().Close();
    auto search = NewAnswer<ImMsgsResult>();
    // A caller still gets exactly one answer from a closed store, with code -1 and a list that
    // exists but is empty, so it can read the list without a check.
    store().Search2(u"x", 3, search.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(search.calls, 1);
    EXPECT_EQ(search.result.Code, -1);
    EXPECT_TRUE(search.result.Msgs->empty());
}

TEST_F(ImStoreSearchTest, ASessionSearchKeepsToItsDatesNewestFirstWithinLimitAndOffset) {
    const std::int64_t day = 24 * kHour;
    std::vector<ImMsg> msgs;
    // Six texts fall on the second day, one an hour from its start. Around them lie "d0" a day
    // before, "d2" exactly at the start of the third day, and an image at hour 7.
    for (int i = 0; i < 6; ++i) msgs.push_back(TextMsg(u"bob@kx.test", W("d1-" + std::to_string(i)), kT0 + day + i * kHour, u"word"));
    msgs.push_back(TextMsg(u"bob@kx.test", u"d0", kT0, u"word"));
    msgs.push_back(TextMsg(u"bob@kx.test", u"d2", kT0 + 2 * day, u"word"));
    msgs.push_back(ItemMsg(u"bob@kx.test", u"d1-img", kT0 + day + 7 * kHour, ImType::kImage, u"word"));
    ASSERT_TRUE(store().SetMsgs(msgs, false));
    int code = 1;
    // The later bound comes before the earlier one. It ends one short of the third day, which
    // keeps "d2" out. Inside the range the newest is "d1-img"; offset 1 skips it and limit 3 takes
    // d1-5, d1-4 and d1-3.
    SessionSearchQuery query{u"word", TimeHelper::ToTime(kT0 + 2 * day - 1), TimeHelper::ToTime(kT0 + day), 0,
                             u"bob@kx.test", 3, 1};
    EXPECT_EQ(SearchSession(query, &code), (std::vector<std::string>{"d1-5", "d1-4", "d1-3"}));
    EXPECT_EQ(code, 0);
    // Kind 1 leaves just the image, so the offset has to go back to 0 or the only hit would be
    // skipped.
    query.Kind = 1;
    query.Offset = 0;
    EXPECT_EQ(SearchSession(query, &code), (std::vector<std::string>{"d1-img"}));
    // A conversation without stored messages answers -1, not success with an empty list.
    query.Session = u"nobody@kx.test";
    EXPECT_TRUE(SearchSession(query, &code).empty());
    EXPECT_EQ(code, -1);
}

TEST_F(ImStoreSearchTest, KindsAcrossConversationsAndEveryFileMessageNewestFirst) {
    int code = 1;
    auto files = NewAnswer<ImMsgsResult>();
    // With nothing stored yet, the list of files is a success with no entries.
    store().GetAllFileMsg(files.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(files.result.Code, 0);
    EXPECT_TRUE(files.result.Msgs->empty());

    // All five messages share one text and alternate between two conversations, so kind and time
    // alone decide what is found and in which order.
    ASSERT_TRUE(store().SetMsgs({ItemMsg(u"bob@kx.test", u"img-old", kT0, ImType::kImage, u"pic"),
                                 ItemMsg(u"carol@kx.test", u"img-new", kT0 + kHour, ImType::kImage, u"pic"),
                                 TextMsg(u"carol@kx.test", u"txt", kT0 + 2 * kHour, u"pic"),
                                 ItemMsg(u"bob@kx.test", u"file", kT0 + 3 * kHour, ImType::kFile, u"pic"),
                                 ItemMsg(u"carol@kx.test", u"msgfile", kT0 + 4 * kHour, ImType::kMsgFile, u"pic")},
                                false));
    EXPECT_EQ(SearchAll(u"pic", 1, &code), (std::vector<std::string>{"img-new", "img-old"}));
    EXPECT_EQ(code, 0);
    // Kind 2 covers both file kinds, and the results of the two conversations are merged by time.
    EXPECT_EQ(SearchAll(u"pic", 2), (std::vector<std::string>{"msgfile", "file"}));
    // Capitals in the searched text make no difference: "PIC" finds every "pic".
    EXPECT_EQ(SearchAll(u"PIC", 0), (std::vector<std::string>{"msgfile", "file", "txt", "img-new", "img-old"}));

    store().GetAllFileMsg(files.Callback(), nullptr);
    RunRequests();
    EXPECT_EQ(IdsOf(*files.result.Msgs), (std::vector<std::string>{"msgfile", "file"}));
}

}  // namespace
}  // namespace imstore
