#pragma once
// The order of sort keys (name initials and the like) in every list the windows show.
#include "base/CString.h"

// True when a sorts before b: both reduced to their ASCII letters and digits, upper-cased, then compared
// position by position; at the first difference a letter sorts before a digit, two letters or two digits
// by character code; a text that is a prefix of the other sorts first; equal texts are not less.
bool SortKeyLess(const CString& a, const CString& b);
