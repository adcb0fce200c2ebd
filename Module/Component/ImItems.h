/*
 * Builds the small text and layout items that the parsers put into a record's CItems and SItems,
 * so that they agree on field names and values.
 */
#pragma once
// Items and texts that several content dialects build alike.
#include "Module/Component/ImMsg.h"
#include "base/CString.h"

namespace ImItems {

inline constexpr char16_t kLayoutWarp[] = u"Warp";
inline constexpr char16_t kLayoutSpecialVoice[] = u"Special-Voice";
inline constexpr char16_t kLayoutSpecialFile[] = u"Special-File";
// Goes into an item's "Text", so GetSummaryText still shows something for an item without words of
// its own.
inline constexpr char16_t kImagePlaceholder[] = u"[\u56fe\u7247]";  // "[picture]"
inline constexpr char16_t kVoicePlaceholder[] = u"[\u8bed\u97f3]";  // "[voice]"

inline ImItem Text(const CString& id, const CString& text) {
    return ImItem{{ImField::kId, id}, {ImField::kType, ImType::kText}, {ImField::kText, text}};
}

inline ImItem Layout(const CString& id, const char16_t* layoutType) {
    return ImItem{{ImField::kId, id}, {ImField::kType, ImType::kLayout}, {ImField::kLayoutType, layoutType}};
}

}  // namespace ImItems
