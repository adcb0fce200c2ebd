#pragma once
// The entries of the windows that list stored messages outside the chat view: the chat history panel
// (its messages, pictures and files), the message manager and the multi-select window. Filled by the
// conversions of MessageItems.h and FileEntries.h. Plain values.
#include <cstdint>
#include <vector>

#include "Module/Component/ImMsg.h"
#include "Presenter/Base/CommonAvatar.h"
#include "base/CString.h"

// Kinds of a history entry.
namespace ListItemKind {
inline constexpr int kOrdinary = 0;
inline constexpr int kTips = 1;  // sender-less, red packet, recalled
inline constexpr int kError = 2;
inline constexpr int kNews = 3;
}  // namespace ListItemKind

struct HistoryItem {
    CString msgId;
    CString extra;
    int kind = ListItemKind::kOrdinary;
    CString label;  // the sender's name, "系统消息" or "图文消息"
    CString time;
    std::vector<ImItem> formatItems;  // "Font" items
    std::vector<ImItem> items;
    int isSelf = 0;
};

struct ManagerItem {
    CString msgId;
    std::uint8_t isSelf = 0;
    TwoStringRecord avatar;
    CString label;
    CString time;
    std::vector<ImItem> items;
};

struct SelectItem {
    CString msgId;
    int isSelf = 0;
    TwoStringRecord avatar;
    CString label;
    std::vector<ImItem> items;
};

// One picture of the history's picture list.
struct HistoryImageRecord {
    CString msgId;
    CString id;    // the image item's "Id"
    CString path;  // the "Path" its display item gets
};

// One file of the history's file list.
struct HistoryFileItem {
    CString msgId;
    CString extra;
    CString sender;
    CString time;
    std::int64_t size = 0;
    int isOffline = 0;
    int displayState = 0;  // TransferDisplayState
    CString percent;
    std::vector<ImItem> items;  // the file's display item
};
