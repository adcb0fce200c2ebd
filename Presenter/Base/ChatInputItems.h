#pragma once
// What the chat window's input box delivers, turned into a message's content items before sending, the
// counts its send checks read, and the items of picked pictures and mentions. Pictures are copied into
// the account's picture folder and stored upright. User-interface thread.
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Presenter/Base/ChatItem.h"
#include "base/CString.h"

namespace CommonCall {

// The largest MP4 file sent as a short video.
inline constexpr long long kShortVideoMaxBytes = 26214400;

// Sets the message's session and appends the content items of the input, adjacent texts joined; a sticker
// that IsSendableEmoticon refuses is left out. Returns 1.
int InputItemsToIm(const ChatInput& input, ImMsg& msg);
// An input's "Emoticon": one of the user's packages, or one that carries its id, package and name itself
// (a received sticker pasted).
bool IsSendableEmoticon(const ImItem& input);
int CountImageItems(const std::vector<ImItem>& items, int& count);
int CountFileItems(const std::vector<ImItem>& items, int& count);
// Characters of the "Text" items.
int CountTextLength(const std::vector<ImItem>& items, int& length);
int CountImImageItems(const ImMsg& msg, int& count);
// "File", "MsgFile" and "Folder" items.
int CountImFileItems(const ImMsg& msg, int& count);
// {"At", "@<name of the conversation>"}.
int MakeAtDisplayItem(const CString& sessionId, ImItem& item);
int ImagePathsToDisplayItems(const std::vector<CString>& paths, std::vector<ImItem>& items);
// Copies the picture into the picture folder under a safe, free name; false when the copy failed.
bool CopyImageToTempFolder(const CString& path, CString& newPath);
// False, with both outputs untouched, when the picture does not load.
bool GetImageSize(const CString& path, int& width, int& height);

}  // namespace CommonCall
