#pragma once
// Texts from outside (server names, page replies, callback ids) placed into a JavaScript call that a page
// runs. Every such text goes through here, so none can end its string literal or the script element
// around it.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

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

// CallWithFragment appended to `script` in room reserved once (a whole list's fragment runs to megabytes).
void AppendCallWithFragment(std::u16string& script, std::u16string_view function, std::initializer_list<CString> args,
                            const CString& fragment);

// The room AppendCallWithFragment takes, near enough to reserve it once (quoting may add a little).
std::size_t CallWithFragmentSize(std::u16string_view function, std::initializer_list<CString> args, const CString& fragment);

// "name('f1', 'f2')": a call whose arguments are all fragments, each as it stands.
CString CallWithFragments(const char16_t* function, std::initializer_list<CString> fragments);

// A JavaScript (and JSON) boolean literal.
inline const char16_t* Bool(bool value) { return value ? u"true" : u"false"; }

}  // namespace JsString
