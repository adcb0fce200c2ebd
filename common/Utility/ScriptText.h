#pragma once
// Texts handed to the client's pages inside the scripts that call them: every text of outside origin
// (names, messages, server texts, replies) travels as the body of a JavaScript string literal and is
// written with Escape, so that it can neither end the literal nor the script element around it, whatever
// quote the literal uses. The page inserts it as text, never as HTML.
#include <initializer_list>

#include "base/CString.h"

namespace ScriptText {

// The text as the body of a JavaScript string literal in single or double quotes: backslash and both
// quotes escaped, line breaks as \n and \r, U+2028 and U+2029 escaped, "<" as \x3C (no "</script>" nor
// "<!--"), other control characters as \xNN. Every other character stays as it is.
CString Escape(const CString& text);

// "name('a', 'b')": a call of a page function with each argument escaped into single quotes.
CString Call(const char16_t* function, std::initializer_list<CString> args);

}  // namespace ScriptText
