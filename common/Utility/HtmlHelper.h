#pragma once
// Text transformations for the local pages: texts put into the fragments and page calls, file sizes,
// file-icon classes and the keyword highlight. Stateless; any thread.
#include <cstdint>

#include "base/CString.h"

namespace HtmlHelper {

// "&" first, then "'", the double quote, "\", "<", ">" as entities; CR LF, a lone CR and a lone LF each
// as "<br/>"; TAB removed.
CString EscapeHtml(const CString& text);
// Line breaks ("\r\n", "\r", "\n") as "<br/>", for texts a page shows as HTML.
CString LineBreaksToHtml(const CString& text);
// EscapeHtml, then every UTF-16 unit as "\u%04x": safe inside a quoted JavaScript string of a page
// call, and shown literally by the HTML the page builds from it.
CString EscapeJsonUnicode(const CString& text);
// "%.2f <unit>" of B, KB, ... EB, dividing while the value is above 1024.
CString FormatFileSize(std::uint64_t bytes);
// The page's icon class of an extension (case kept: "PDF" is "unknown").
CString GetFileIconClass(const CString& extension);
// The web folder's picture of that class, "img/file/<class>.png"; the caller lower-cases the extension.
CString FileTypeIconPath(const CString& extension);
// Marks the first case-blind match of the keyword in red; the text keeps its letters and positions.
void HighlightKeyword(CString& text, const CString& keyword);

}  // namespace HtmlHelper
