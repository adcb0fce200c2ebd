/*
 * Loads an icon file at two sizes and checks the decoded pixels, then that a destroyed handle and
 * a missing file are both refused.
 */
#include "platform/win32/gdi/Icon.h"

#include <gtest/gtest.h>

namespace {

TEST(IconTest, LoadsTheProgramIconAtTheRequestedSize) {
    // The u prefix carries over to the adjacent literals, so the whole path is UTF-16.
    auto icon = static_cast<HICON>(LoadImageW(nullptr, u"" KX_SOURCE_DIR "/res/icon/Kestrix.ico", IMAGE_ICON, 16, 16,
                                              LR_LOADFROMFILE));
    ASSERT_NE(icon, nullptr);
    win32::IconPixels px;
    ASSERT_TRUE(win32::GetIconPixels(icon, px));
    EXPECT_EQ(px.width, 16);
    // One 32-bit element per pixel, 16 * 16 = 256, with alpha in the top byte.
    EXPECT_EQ(px.bgra.size(), 256u);
    EXPECT_EQ(px.bgra[0] >> 24, 0u);          // transparent corner
    // Row 2, column 2: index 34.
    EXPECT_EQ(px.bgra[2 * 16 + 2] >> 24, 255u);  // opaque inside
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_FALSE(win32::GetIconPixels(icon, px));

    auto big = static_cast<HICON>(LoadImageW(nullptr, u"" KX_SOURCE_DIR "/res/icon/Kestrix.ico", IMAGE_ICON, 32, 32,
                                             LR_LOADFROMFILE));
    ASSERT_TRUE(win32::GetIconPixels(big, px));
    EXPECT_EQ(px.width, 32);
    DestroyIcon(big);
}

TEST(IconTest, MissingFileGivesNoIcon) {
    EXPECT_EQ(LoadImageW(nullptr, u"/nonexistent/Kestrix.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(LoadImageW(nullptr, u"/nonexistent/Kestrix.ico", IMAGE_ICON, 16, 16, 0), nullptr);
}

}  // namespace
