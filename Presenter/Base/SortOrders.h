#pragma once
// The orders in which windows list people, groups and files. Each comparison is true when the first
// argument sorts before the second and is a strict weak ordering, fit for std::sort and
// std::stable_sort. User-interface thread (people and groups are looked up in the controllers' caches).
#include "base/CString.h"

struct MyFileItem;

namespace CommonCall {

// Removes every character that is not an ASCII letter or digit.
void KeepLettersAndDigits(CString& text);
// Over the ASCII letters and digits of each text, upper-cased: at the first difference a letter comes
// before a digit, otherwise the lower code first; a prefix comes before the longer text.
bool CompareLettersFirst(const CString& a, const CString& b);
// By short pinyin (GetUserShortPinyin) with CompareLettersFirst; users without one come last.
bool ComparePinyin(const CString& userA, const CString& userB);
// Online users (any resource online) first, then ComparePinyin. Presences are read without subscribing.
bool ComparePresenceThenPinyin(const CString& userA, const CString& userB);
// By the first full-pinyin spelling of each chat room with CompareLettersFirst; unknown rooms come last.
bool CompareGroupsBySpelling(const CString& groupA, const CString& groupB);
// The later file first.
bool CompareMyFileByTime(const MyFileItem& a, const MyFileItem& b);
// With a keyword: the earlier position of the keyword in the file name (letter case aside) first, a
// name without it before all others; at equal positions, and without a keyword, the later file first.
bool CompareMyFileByMatch(const CString& keyword, const MyFileItem& a, const MyFileItem& b);

}  // namespace CommonCall
