#pragma once
// The start command by which other programs and desktop shortcuts steer the client: the argument
// "/command=<code>", the code being the URL-safe Base64 of the UTF-8 JSON {"command": …, "data": {…}}.
// It comes from outside (a command line, another process's WM_COPYDATA): the text is bounded, the JSON
// read within the JSON limits, and anything that does not fit is no command.
#include <string>

#include "base/CString.h"

struct StartCommand {
    CString command;  // "main", "openSession", "openSessionInfo", "makeCall", "openApp", "openContactView", …
    // values of "data"; missing or not texts: empty
    CString id;
    CString type;
    CString number;
};

namespace StartCommandText {

// Longest code taken (the text after "command=" up to a blank or a double quote).
constexpr int kMaxCodeChars = 16 * 1024;

// The code of the argument (see Parse), checked only for its length and its alphabet (URL-safe Base64):
// all a launcher needs before it hands the text on. Inline, so that small programs take it alone.
inline bool ExtractCode(const CString& text, CString& code) {
    int at = text.Find(u"command");
    if (at < 0) return false;
    CString rest = text.Mid(at + 7);
    at = rest.Find(u'=');
    if (at < 0) return false;
    rest = rest.Mid(at + 1);
    rest.TrimLeft(u" \t");
    for (char16_t stop : {u' ', u'\t', u'"'})
        if (int end = rest.Find(stop); end >= 0) rest = rest.Left(end);
    if (rest.IsEmpty() || rest.GetLength() > kMaxCodeChars) return false;
    for (char16_t c : rest.Str())
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' ||
              c == u'+' || c == u'/' || c == u'='))
            return false;
    code = rest;
    return true;
}

// Finds "command", then the first "=" after it; the code runs from there (leading blanks skipped) to the
// first blank or double quote: so the argument is found with or without its slash, quoted, or inside a
// whole command line. False when there is none, the code is too long, or it is no Base64 of a JSON
// object with a text "command".
bool Parse(const CString& text, StartCommand& out);
// The code of a command with its data (a JSON object's compact text, "{}" when empty).
std::string Encode(const std::string& command, const std::string& dataJson);
// The argument "/command=<code>" of an "openApp" command for the application.
CString OpenAppArgument(const CString& appId);

}  // namespace StartCommandText
