/*
 * Pins the texts of shared string constants and how the numbers handed out at run time for
 * registered names relate to each other.
 */
#include "common/Constants.h"

#include <gtest/gtest.h>

#include "platform/win32/Window.h"

namespace {

TEST(ConstantsTest, EqualTextsAreSeparateObjects) {
    EXPECT_EQ(MsgItemType::kImage, ChatViewKind::kImage);
    // Equal text, different addresses: comparing these constants by pointer would miss the match.
    EXPECT_NE(&MsgItemType::kImage, &ChatViewKind::kImage);
    EXPECT_EQ(MsgItemType::kShortVideo, u"shortvideo");
    EXPECT_EQ(MsgSeparator::kLineFeed, u"\n");
    EXPECT_TRUE(PresenceShow::kNone.IsEmpty());
    EXPECT_EQ(StoreFile::kEmoticon, u"emoticon.db");
    EXPECT_EQ(VCardField::kCallNumSip, u"callNumSIP");
    EXPECT_EQ(VCardValue::kGroupNoticeId, u"__GROUP_NOTICE_ID__");
    EXPECT_EQ(RichEditObj::kContentSeperator, u"ContentSeperator");
}

TEST(ConstantsTest, RegisteredNamesShareOneNumberSpace) {
    EXPECT_GE(Registered::kCfHtml, 0xC000u);
    // Registering one name twice yields one number, so equality here means both constants use the
    // same format name.
    EXPECT_EQ(Registered::kCfHtml, Registered::kCfRichEditHtml);
    EXPECT_NE(Registered::kCfHtml, Registered::kCfMozUrl);
    EXPECT_EQ(Registered::kMsgTaskbarCreated, RegisterWindowMessageW(u"TaskbarCreated"));
}

}  // namespace
