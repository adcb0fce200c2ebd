#pragma once
// The native smiley view's layout of the tests: the program's own layout of that name holds only the
// page picker's web view.
// 450 x 282: a row of the four buttons over the tab control of the panels, each panel's container
// 450 x 250 (a bar of 10 beside it once there is more than one page).
inline constexpr const char* kSmileyViewLayout = R"(<SOUI name="EmoIconsView" width="450" height="282" resizable="0" toolWindow="1">
  <root colorBkgnd="#FFFFFF">
    <radio name="BtnShowDefEmoIcons" pos="0,0,@100,@32" checked="1">Emoji</radio>
    <radio name="BtnShowBuildInEmoIcons" pos="[0,0,@100,@32">Smileys</radio>
    <radio name="BtnShowLargeEmoIcons" pos="[0,0,@100,@32">Stickers</radio>
    <radio name="BtnShowFavoriteEmoIcons" pos="[0,0,@100,@32">Favourites</radio>
    <tabctrl name="TabEmoIcons" pos="0,32,-0,-0" tabHeight="0">
      <page><emoiconview name="ViewDefIcons" pos="0,0,-0,-0" sbWidth="10"><tabctrl name="TabContainer" pos="0,0,-0,-0" tabHeight="0"/></emoiconview></page>
      <page><emoiconview name="ViewBuildinIcons" pos="0,0,-0,-0" sbWidth="10"><tabctrl name="TabContainer" pos="0,0,-0,-0" tabHeight="0"/></emoiconview></page>
      <page><emoiconview name="ViewCustomizedIcons" pos="0,0,-0,-0" sbWidth="10"><tabctrl name="TabContainer" pos="0,0,-0,-0" tabHeight="0"/></emoiconview></page>
      <page><emoiconview name="ViewPrivateIcons" pos="0,0,-0,-0" sbWidth="10"><tabctrl name="TabContainer" pos="0,0,-0,-0" tabHeight="0"/></emoiconview></page>
    </tabctrl>
  </root>
</SOUI>)";
