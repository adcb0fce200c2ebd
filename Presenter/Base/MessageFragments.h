#pragma once
// The fragments of the pages that show stored messages and files: the chat history panel (all messages,
// the search, pictures and files), the message manager, the multi-select window and my files; and the
// member grid of a running conference. The rules of common/Utility/HtmlListBuilder.h hold: every text of
// outside origin is escaped, local files go through ImageUrl. A search keyword is marked in the visible
// text: the matches are found in the plain text and each piece is escaped on its own. Stateless;
// user-interface thread.
#include <Poco/LocalDateTime.h>

#include <vector>

#include "Presenter/Base/ListItems.h"
#include "Presenter/Base/MyFileItem.h"
#include "base/CString.h"
#include "common/Utility/PageFragments.h"

struct HistoryImageDay {
    CString date;
    std::vector<HistoryImageRecord> images;
};

struct HistoryImagePage {
    int hasMore = 0;  // older pictures exist
    std::vector<HistoryImageDay> days;
};

struct HistoryFilePage {
    int hasMore = 0;
    std::vector<HistoryFileItem> files;
};

// What the history panel shows when it opens.
struct HistoryPageData {
    std::vector<Poco::LocalDateTime> days;  // the days holding messages
    std::vector<HistoryItem> messages;
    HistoryImagePage images;
    HistoryFilePage files;
};

struct HistorySearchResult {
    CString keyword;  // as typed
    std::vector<HistoryItem> found;
};

// One page of the message manager.
struct ImMgrList {
    CString keyword;  // empty while browsing
    std::vector<ManagerItem> messages;
};

struct MultiSelectList {
    int hasMore = 0;
    int group = 0;  // a group conversation
    std::vector<SelectItem> messages;
};

namespace HtmlListBuilder {

// ---- the chat history panel
struct HistoryLists {
    CString messages, images, files;
};
// Each list, or its empty block.
HistoryLists MakeHistoryLists(const HistoryPageData& data);
CString MakeHistoryMsgList(const std::vector<HistoryItem>& messages);
CString MakeHistorySearchList(const HistorySearchResult& result);
// An empty keyword: the all-messages entry; else the search entry, every match in text marked.
CString MakeHistoryMsgItem(const HistoryItem& item, const CString& keyword);
CString MakeHistoryImageList(const HistoryImagePage& page);
CString MakeHistoryImageItem(const HistoryImageRecord& image);
CString MakeHistoryFileList(const HistoryFilePage& page);
CString MakeHistoryFileItem(const HistoryFileItem& file);

// ---- the message manager (the first match of the keyword marked, letters compared case-blind)
CString MakeImMgrList(const ImMgrList& list);
CString MakeImMgrItem(const ManagerItem& item, const CString& keyword);

// ---- the multi-select window; a message with nothing to show gives an empty text
CString MakeMultiSelectList(const MultiSelectList& list);
CString MakeMultiSelectItem(const SelectItem& item, int group);

// ---- my files; the two texts are the window's "From" and "To"
CString MakeMyFileItem(const MyFileItem& file, const CString& receivedFrom, const CString& sentTo);
CString MakeMyFileList(const std::vector<MyFileItem>& files, const CString& receivedFrom, const CString& sentTo);

// ---- the conference window (menus by the role and the member's state, the signed-in user's own)
CString MakeConfMemberList(const ConfViewData& data, int voiceManagement);

}  // namespace HtmlListBuilder
