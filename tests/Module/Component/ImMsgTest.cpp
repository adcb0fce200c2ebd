/*
 * Checks the message record ImMsg and its items: defaults, copying, field access, direction, item
 * lookup, and the summary and tags derived from the content. An item is a sorted map from field
 * name to text, and much of the behaviour here follows from whether an access inserts a missing
 * field. Reading does not, but writing through a reference and looking an item up by Id do. The
 * last test guards the cost of keeping messages in a growing vector.
 */
#include "Module/Component/ImMsg.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "base/TimeHelper.h"
#include "tests/support/SignedInUser.h"

namespace {

// Both fields are present even when the text is empty.
ImItem Item(const char16_t* type, const char16_t* text = u"") {
    return ImItem{{ImField::kType, type}, {ImField::kText, text}};
}

TEST(ImMsgTest, DefaultsAndDeepCopies) {
    // Taken before the record is created, so the default time can be checked as "not earlier than
    // this" without a fixed clock.
    const std::int64_t before = TimeHelper::ToTimestamp(Poco::LocalDateTime());
    ImMsg msg;
    EXPECT_EQ(msg.MsgType, 0);
    EXPECT_EQ(msg.NeedAck, 1);
    EXPECT_EQ(msg.SetRead, 1);
    EXPECT_EQ(msg.SystemNotify, 0);
    EXPECT_EQ(msg.ShowInRecent, 1);
    EXPECT_EQ(msg.Resend, 0);
    EXPECT_GE(TimeHelper::ToTimestamp(msg.DateTime), before);
    EXPECT_TRUE(msg.Id.IsEmpty() && msg.CItems.empty() && msg.SItems.empty() && msg.NewsItems.empty());

    msg.CItems.push_back(Item(ImType::kText, u"a"));
    msg.NewsItems.push_back(ImNews{u"1", u"News", {Item(ImType::kNews)}});
    // Changes to the copy, at the top level and inside a news group, must not reach the original.
    // TitleRef adds the Title field in the copy alone.
    ImMsg copy = msg;
    copy.CItems[0].TextRef() = u"b";
    copy.NewsItems[0].Items[0].TitleRef() = u"t";
    EXPECT_EQ(msg.CItems[0].GetText(), u"a");
    EXPECT_FALSE(msg.NewsItems[0].Items[0].HasField(ImField::kTitle));
}

TEST(ImMsgTest, ReadingAFieldNeverInsertsItWritingThroughAReferenceDoes) {
    ImItem item{{ImField::kType, ImType::kText}};
    EXPECT_EQ(item.GetText(), u"");
    EXPECT_EQ(item.GetField(u"Anything"), u"");
    EXPECT_EQ(item.GetUrl(), u"");
    EXPECT_EQ(item.GetFields().size(), 1u);
    item.UrlRef() = u"http://x";
    // Calling it without assigning is enough to add an empty Title, so the item grows from one
    // field to three together with Url.
    item.TitleRef();
    EXPECT_EQ(item.GetFields().size(), 3u);
    EXPECT_TRUE(item.HasField(ImField::kTitle));
    // Fields are kept in code-unit order: capitals before lower case.
    ImItem order{{u"b", u""}, {u"a", u""}, {u"Z", u""}, {u"\u5f20", u""}};
    std::vector<CString> names;
    for (const auto& field : order.GetFields()) names.push_back(field.first);
    EXPECT_EQ(names, (std::vector<CString>{u"Z", u"a", u"b", u"\u5f20"}));
}

// The account on each side decides first. Between two clients of the same account the resource
// decides, so kx gives 2 and KX_Mobile gives 1, unless a room in FromAs marks the message as sent.
// A question to the own public account counts as received.
TEST(ImMsgTest, DirectionFollowsSenderReceiverAndResource) {
    // GetDirection has no parameter for the own address, so a user must be signed in before it is
    // called.
    SignedInUser user;
    const struct {
        const char* name;
        const char16_t *from, *fromRs, *fromAs, *to, *toAs;
        int direction;
    } cases[] = {
        {"from a partner", u"b@kx.test", u"kx", u"", u"me@kx.test", u"", 1},
        {"to a partner", u"me@kx.test", u"KX_Mobile", u"", u"b@kx.test", u"", 2},
        {"between my clients, from here", u"me@kx.test", u"kx", u"", u"me@kx.test", u"", 2},
        {"between my clients, from my phone", u"me@kx.test", u"KX_Mobile", u"", u"me@kx.test", u"", 1},
        {"my room message from my phone", u"me@kx.test", u"KX_Mobile", u"r@xqconference.kx.test", u"me@kx.test", u"",
         2},
        {"my question to my own account", u"me@kx.test", u"kx", u"", u"me@kx.test", u"p@dururodi.kx.test", 1},
    };
    for (const auto& c : cases) {
        ImMsg msg;
        msg.From = c.from;
        msg.FromRs = c.fromRs;
        msg.FromAs = c.fromAs;
        msg.To = c.to;
        msg.ToAs = c.toAs;
        EXPECT_EQ(msg.GetDirection(), c.direction) << c.name;
    }
}

// The search changes the message: it inserts an empty Id into the items it passes that have none.
// The results point into the vectors, so they stay valid only until those grow.
TEST(ImMsgTest, FindItemGivesEveryVisitedItemAnId) {
    ImMsg msg;
    msg.CItems = {Item(ImType::kText), ImItem{{ImField::kId, u"2"}}};
    msg.NewsItems = {ImNews{u"1", u"News", {Item(ImType::kNews)}}, ImNews{u"2", u"News", {ImItem{{ImField::kId, u"n"}}}}};
    EXPECT_EQ(msg.FindItem(u"2"), &msg.CItems[1]);
    EXPECT_TRUE(msg.CItems[0].HasField(ImField::kId));
    // No match means the whole list was searched, and the result is null.
    EXPECT_EQ(msg.FindItem(u"3"), nullptr);
    // The search runs across the groups, so the item in group 1 is visited, and given an Id,
    // before the match in group 2.
    EXPECT_EQ(msg.FindNewsItem(u"n"), &msg.NewsItems[1].Items[0]);
    EXPECT_TRUE(msg.NewsItems[0].Items[0].HasField(ImField::kId));
    EXPECT_EQ(msg.FindItem(u""), &msg.CItems[0]) << "an item without an Id now has an empty one";
}

// Tags follow a fixed order and not that of the items, so a text followed by an image gives
// (Image)(Text). Folders and emoticons have no tag, though a folder counts as a file item. Message
// types 3 and 5 have an empty summary but keep their tags.
TEST(ImMsgTest, SummaryTagsAndFileItems) {
    const struct {
        const char* name;
        std::vector<ImItem> items;
        // News titles replace the item texts and are joined by line breaks across groups. An empty
        // title in the middle still takes its line, so A, empty, B gives "A\n\nB", while an empty
        // one at the start adds none and leaves just "B".
        std::vector<ImNews> news;
        int msgType;
        const char16_t *summary, *tags;
        bool hasFile;
    } cases[] = {
        {"text and image", {Item(ImType::kText, u"hi "), Item(ImType::kImage, u"[pic]")}, {}, 0, u"hi [pic]",
         u"(Image)(Text)", false},
        {"every tag", {Item(ImType::kText), Item(ImType::kFunction), Item(ImType::kMsgFile), Item(ImType::kFile),
                       Item(ImType::kVoice), Item(ImType::kImage), Item(ImType::kNews)},
         {}, 0, u"", u"(Image)(Voice)(File)(MsgFile)(News)(Function)(Text)", true},
        {"a folder alone", {Item(ImType::kFolder, u"f")}, {}, 0, u"f", u"", true},
        {"an emoticon alone", {Item(ImType::kEmoticon, u"[smile]")}, {}, 0, u"[smile]", u"", false},
        {"no items", {}, {}, 0, u"", u"", false},
        {"recalled", {Item(ImType::kText, u"gone")}, {}, 5, u"", u"(Text)", false},
        {"system notification", {Item(ImType::kText, u"x")}, {}, 3, u"", u"(Text)", false},
        {"news titles replace the items",
         {Item(ImType::kText, u"ignored")},
         {ImNews{u"1", u"News", {ImItem{{ImField::kTitle, u"A"}}, ImItem{{ImField::kTitle, u""}}}},
          ImNews{u"2", u"News", {ImItem{{ImField::kTitle, u"B"}}}}},
         0, u"A\n\nB", u"(News)(Text)", false},
        {"first title empty", {}, {ImNews{u"1", u"News", {ImItem{}, ImItem{{ImField::kTitle, u"B"}}}}}, 0, u"B",
         u"(News)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImMsg msg;
        msg.CItems = c.items;
        msg.NewsItems = c.news;
        msg.MsgType = c.msgType;
        EXPECT_EQ(msg.GetSummaryText(), c.summary);
        EXPECT_EQ(msg.GetItemTypeTags(), c.tags);
        EXPECT_EQ(msg.HasFileItem(), c.hasFile);
    }
}

// A growing vector of messages (a sync's unread cache, a page of thousands) moves them: their items
// stay where they were, with the time and the fields intact.
TEST(ImMsgTest, AGrowingVectorMovesItsMessagesRatherThanCopyingThem) {
    // When a vector reallocates it moves its elements only if their move constructor cannot throw,
    // and copies them otherwise. A new member whose move may throw would bring the copies back,
    // and this line catches that at compile time.
    static_assert(std::is_nothrow_move_constructible_v<ImMsg>);
    std::vector<ImMsg> msgs;
    // A small capacity, so the hundred messages added below force the vector to reallocate.
    msgs.reserve(1);
    ImMsg first;
    first.Id = u"m1";
    first.DateTime = TimeHelper::ToTime(1577934245006000);
    first.CItems = {ImItem{{ImField::kId, u"1"}, {ImField::kType, ImType::kText}, {ImField::kText, u"hello"}}};
    msgs.push_back(std::move(first));
    // Moving a message hands over its item buffer, so this address stays the same, whereas a copy
    // would have a buffer of its own.
    const ImItem* items = msgs[0].CItems.data();
    for (int i = 0; i < 100; ++i) msgs.emplace_back();
    EXPECT_EQ(msgs[0].CItems.data(), items);
    EXPECT_EQ(msgs[0].Id, u"m1");
    EXPECT_EQ(msgs[0].CItems[0].GetText(), u"hello");
    EXPECT_EQ(TimeHelper::ToTimestamp(msgs[0].DateTime), 1577934245006000);
}

}  // namespace
