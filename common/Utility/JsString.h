#pragma once
// Texts from outside (server names, page replies, callback ids) placed into a JavaScript call that a page
// runs. Every such text goes through here, so none can end its string literal or the script element
// around it.
#include <initializer_list>

#include "base/CString.h"

namespace JsString {

// The text as the inside of a JavaScript string literal in single or double quotes: backslash, both
// quotes, line breaks, U+2028, U+2029, the other control characters and the "/" of "</" escaped;
// everything else as it stands.
CString Escape(const CString& text);

// Escape in single quotes: 'text'.
CString Quote(const CString& text);

// "name('a', 'b')": a call of a page function with each argument quoted.
CString Call(const char16_t* function, std::initializer_list<CString> args);

// Call, then a fragment of the page fragments' builders (common/Utility/PageFragments.h) as the last
// argument: a fragment is already the inside of a string literal (its texts escaped as \uXXXX), so it goes
// in as it stands — quoted again, the page would show the escapes.
CString CallWithFragment(const char16_t* function, std::initializer_list<CString> args, const CString& fragment);

// A JavaScript (and JSON) boolean literal.
inline const char16_t* Bool(bool value) { return value ? u"true" : u"false"; }

}  // namespace JsString
