#pragma once
// Identifiers, phone numbers and folder copies.
#include "base/CString.h"

namespace Utility {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper-case hex of a random GUID); empty when none could be made.
CString NewGuidString();
// Exactly eleven digits starting with 13, 14, 15, 17 or 18.
bool IsMobileNumber(const CString& text);
// Copies a folder tree, creating the target folders. False for an empty source, at the first entry
// that fails, and for a source without entries (the target is still created).
bool CopyFolder(const CString& source, const CString& target, bool failIfExists);

}  // namespace Utility
