// The promotion controller in a scripted session: the login task asks the utilities service for the
// items, the list is replaced by each answer and kept on a failure, and each item's icon goes to the
// avatar service under the item's id.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "Module/Avatar/testing/RecordingAvatarCtrl.h"
#include "Module/Service/Ctrl_/Ctrl_Promotion.h"
#include "Module/Service/Proto_/Proto_Promotion.h"
#include "common/Utility/VizHelper.h"
#include "tests/Module/Service/Ctrl_/SessionFixture.h"

namespace {

using Strings = std::vector<std::string>;

class Ctrl_PromotionTest : public SessionFixture {
protected:
    void RegisterMoreModules() override {
        RegisterModuleOf<ICtrl_Promotion, CCtrl_Promotion>();
        RegisterModuleOf<IProto_Promotion, CProto_Promotion>();
        RegisterModuleOf<IAvatarCtrl, RecordingAvatarCtrl>();
    }
    void SetUp() override {
        SessionFixture::SetUp();
        promotions = GetModule<ICtrl_Promotion>();
        avatars = ModuleSingleton<RecordingAvatarCtrl>::s_instance;
    }
    void Run() { env.Dispatcher().RunUntilIdle(); }
    Strings Items() {
        std::list<PromotionItem> items{PromotionItem{u"old", u"", u"", u"", {}}};
        promotions->GetPromotions(items);
        Strings lines;
        for (const auto& i : items)
            lines.push_back(U(i.Id) + "|" + U(i.Name) + "|" + U(i.Icon) + "|" + U(i.Url));
        return lines;
    }
    Strings AvatarCalls() {
        Strings calls;
        for (const auto& [id, url] : avatars->calls) calls.push_back(U(id) + "=" + U(url));
        avatars->calls.clear();
        return calls;
    }

    ICtrl_Promotion* promotions = nullptr;
    RecordingAvatarCtrl* avatars = nullptr;
};

TEST_F(Ctrl_PromotionTest, EachSignInReplacesTheItemsAndRegistersTheirIcons) {
    SignIn();
    AnswerLevelZero();
    Run();
    EXPECT_EQ(viz->LastIq().text,
              U(VizHelper::FormatIq(u"get", u"xqutils", u"kx.test", u"xq:viz:promotionPlatform",
                                    u"<getPromotionItems><maxNumber>1000</maxNumber></getPromotionItems>")));
    EXPECT_EQ(viz->LastIq().timeoutMs, 20000);
    EXPECT_EQ(viz->LastIq().sends, 3);
    EXPECT_TRUE(controller->Queue().IsRunning());
    ASSERT_TRUE(AnswerResult("getPromotionItems",
                             "<getPromotionItems><promotionItem><id>p1</id><name>Sale</name><icon>https://f/1</icon>"
                             "<url>https://p/1</url><creationDate>2021-05-06T07:08:09.000Z</creationDate>"
                             "</promotionItem><promotionItem><id>p2</id></promotionItem></getPromotionItems>"));
    EXPECT_FALSE(controller->Queue().IsRunning());
    EXPECT_EQ(Items(), (Strings{"p1|Sale|https://f/1|https://p/1", "p2|||"}));
    std::list<PromotionItem> items;
    promotions->GetPromotions(items);
    EXPECT_EQ(items.front().CreationDate.year(), 2021);
    // An item without icon removes whatever picture its id had.
    EXPECT_EQ(AvatarCalls(), (Strings{"p1=https://f/1", "p2="}));

    // A failed request keeps the list and the pictures, and still ends the task.
    ReconnectAndAnswerLevelZero();
    Run();
    ASSERT_TRUE(viz->TimeOut(Pending("getPromotionItems")));
    EXPECT_FALSE(controller->Queue().IsRunning());
    EXPECT_EQ(Items().size(), 2u);
    EXPECT_TRUE(AvatarCalls().empty());

    // The next answer replaces the list rather than adding to it; an empty one empties it.
    ReconnectAndAnswerLevelZero();
    Run();
    ASSERT_TRUE(AnswerResult("getPromotionItems",
                             "<getPromotionItems><promotionItem><id>p3</id><icon>i3</icon></promotionItem>"
                             "</getPromotionItems>"));
    EXPECT_EQ(Items(), (Strings{"p3||i3|"}));
    ReconnectAndAnswerLevelZero();
    Run();
    ASSERT_TRUE(AnswerResult("getPromotionItems", "<getPromotionItems/>"));
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(AvatarCalls(), Strings{"p3=i3"});
}

}  // namespace
