#pragma once
// Stored messages as the chat view and the message lists show them: one ChatItem, HistoryItem,
// ManagerItem or SelectItem per message, made of display items (content items in the views' dialect:
// "Text", "Smiley", "Emoticon", "Image", "Voice", "shortvideo", "File", "News", "Resend", "Tips",
// "Font", "Function"), and the conversions of single content items they share. Picture and file states
// come from the message controller's transfer records. Every function reads the message without changing
// it, writes only the record it is given and never fails. User-interface thread.
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Presenter/Base/ChatItem.h"
#include "Presenter/Base/ListItems.h"

namespace CommonCall {

// ---- the chat view
// News, error notice, tips, recalled or ordinary, by the first rule that holds. Returns 1.
int ImToChatItem(const ImMsg& msg, ChatItem& item);
int NewsImToChatItem(const ImMsg& msg, ChatItem& item);
int ErrorImToChatItem(const ImMsg& msg, ChatItem& item);
int TipsImToChatItem(const ImMsg& msg, ChatItem& item);
int RecalledImToChatItem(const ImMsg& msg, ChatItem& item);
int NormalImToChatItem(const ImMsg& msg, ChatItem& item);
// True at the first message of the list that mentions the signed-in user.
bool HasAtMeIm(const std::vector<ImMsg>& msgs);

// ---- single content items; each returns 1
// Appends the item's text as "Text" runs and "Smiley" items of the emoticon codes and emoji in it.
int TextItemToDisplayItems(const ImItem& text, std::vector<ImItem>& items);
// Picture state of the item's file or thumbnail; a full-size picture is shown reduced.
int ImageItemToDisplay(bool thumbnail, const ImItem& item, ImItem& out);
// A collected emoticon; "Text" when the collection no longer has it.
int EmoticonItemToDisplay(const ImItem& item, ImItem& out);
// Length in whole seconds, and "Play" while the player plays this message.
int VoiceItemToDisplay(ImItem& out, const ImMsg& msg, const ImItem& item);
int VideoItemToDisplay(const ImItem& item, ImItem& out);
// A file, folder or message file with its transfer's state (ExpireTime is the caller's).
int FileItemToDisplay(const ImItem& item, ImItem& out);
int ConvertFunctionItem(const ImItem& source, ImItem& target);

// ---- the message lists
int ImToHistoryItem(const ImMsg& msg, HistoryItem& item);
int ImToManagerItem(const ImMsg& msg, ManagerItem& item);
// 0, with the record untouched, for what must not be forwarded: tips, error entries, recalled messages.
int ImToSelectItem(const ImMsg& msg, SelectItem& item);
// Appends one record per picture of the message.
int ImToHistoryImageItems(const ImMsg& msg, std::vector<HistoryImageRecord>& images);

}  // namespace CommonCall
