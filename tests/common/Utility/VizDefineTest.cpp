/*
 * Pins the namespace constants: chosen ones to their exact text, and the listed ones to being
 * distinct and having one of two known beginnings.
 */
#include "common/Utility/VizDefine.h"

#include <gtest/gtest.h>

#include <set>

#include "base/StringHelper.h"

namespace {

TEST(VizDefineTest, HttpNamespacesShareOneBase) {
    using namespace VizDefine;
    // An assertion, because the comparisons below are built on this base.
    ASSERT_EQ(kNsBase.Left(7), u"http://");
    EXPECT_EQ(kNsOnlineFile, kNsBase + u"/viz/client/onlineFile");
    EXPECT_EQ(kNsRemoteAssist, kNsBase + u"/viz/client/remoteassist");
    EXPECT_EQ(kNsMessageState, kNsBase + u"/viz/xqmessage/state");
    EXPECT_EQ(kNsPrivileges, kNsBase + u"/viz/privacy/privileges");
    EXPECT_EQ(kNsOrg, u"xq:viz:org");
    EXPECT_EQ(kNsClientConfig, u"xq:x:client:config");

    const CString all[] = {
        kNsOrganization, kNsOrg, kNsSubscribe, kNsPrivacy, kNsPrivileges, kNsTopContact, kNsMessage,
        kNsChatRoom, kNsFileSystem, kNsPublic, kNsCti, kNsUtils, kNsVersion, kNsSimpleService, kNsOnlineFile,
        kNsRemoteAssist, kNsFriend, kNsPromotionPlatform, kNsMessageState, kNsXqIm, kNsIm, kNsApp,
        kNsVisitor, kNsEmoticon, kNsLocalContacts, kNsClientConfig, kNsNotice, kNsArchives,
    };
    // A set keeps one of several equal texts, so the sizes agree only if no two constants are the
    // same. A new constant is covered once it is added to the array.
    std::set<CString> distinct(std::begin(all), std::end(all));
    EXPECT_EQ(distinct.size(), std::size(all));
    for (const CString& ns : all) {
        // Names the namespace in a failure, as the check itself would only print false.
        SCOPED_TRACE(StringHelper::CStringToUtf8(ns));
        EXPECT_TRUE(ns.Left(kNsBase.GetLength()) == kNsBase || ns.Left(3) == u"xq:");
    }
}

}  // namespace
