#pragma once
// The records the chat window takes from the presenter helpers: one message of the chat view as its
// display items (filled by CommonCall::ImToChatItem), what the input box delivers before sending, and
// the conversation a context menu was opened on. Plain values.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Module/Component/ImMsg.h"
#include "Presenter/Base/CommonAvatar.h"
#include "base/CString.h"
#include "base/TimeHelper.h"

struct ChatItem {
    static constexpr int kOrdinary = 0;
    static constexpr int kTips = 2;
    static constexpr int kRecalled = 3;
    static constexpr int kError = 4;
    static constexpr int kNews = 5;

    CString msgId;
    CString extra;
    int kind = kOrdinary;
    CString label;  // the sender's name (ordinary messages)
    TwoStringRecord avatar;
    std::vector<ImItem> formatItems;  // "Font" items
    std::vector<ImItem> items;
    int isAtMe = 0;
    int isReceived = 0;     // 1 when the signed-in user is not the sender
    int showReadState = 0;  // read state shown for this sent message
    int unreadCount = 0;    // recipients who have not read it
    Poco::LocalDateTime dateTime = TimeHelper::Now();
    int flag = 0;  // 1 or 2 as the message controller keeps it for the message
};

// The input box's items ("Text", "Smiley", "Emoticon", "Image", "File", "At") for one conversation.
struct ChatInput {
    CString sessionId;
    std::vector<ImItem> items;
};

// A conversation and where it was picked, for the context menus.
struct SessionKey {
    static constexpr int kOther = 0;
    static constexpr int kRecentList = 1;
    static constexpr int kContactList = 3;
    static constexpr int kGroupMemberList = 4;
    static constexpr int kGroupChatMember = 6;
    static constexpr int kChatPartner = 8;

    explicit SessionKey(const CString& sessionId) : id(sessionId) {}

    CString id;
    int context = kOther;
    CString groupId;
};
