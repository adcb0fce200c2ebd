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
