#pragma once
// The HTML dialect, read: an escaped fragment (a DIV with a style, text runs, IMG and BR elements) in the
// "body" of the IM event namespace's xqEvent becomes text and image items, a Font item from the style
// and a "Warp" layout. Line breaks fold into the neighbouring text.
//
// Keeps one workspace document for the fragment, so one parser must not parse two stanzas at once.
#include <memory>

#include "Module/Component/ImContentParser.h"

class TiXmlDocument;

class ImHtmlParser : public ImContentParser {
public:
    ImHtmlParser();
    ~ImHtmlParser();
    ImHtmlParser(const ImHtmlParser&) = delete;
    ImHtmlParser& operator=(const ImHtmlParser&) = delete;

    // Nonzero as soon as the fragment parses as XML with a root element (whatever it holds). Declines,
    // leaving the record untouched, when a piece on the way is missing, the fragment is not XML, or it
    // is beyond the limits of outside XML (XmlHelper::WithinLimits).
    int Parse(ImMsg& msg, const TiXmlElement* message) override;

private:
    std::unique_ptr<TiXmlDocument> m_workspace;
};
