#pragma once
// Small readers shared by the older protocol modules for the fields of their pushes and notifications.
#include <Poco/LocalDateTime.h>

#include "base/CString.h"
#include "base/xml/XmlHelper.h"
#include "common/Utility/VizHelper.h"

namespace PushFields {

// The attribute of the element's child; empty when either is missing.
inline CString ChildAttribute(const TiXmlElement* element, const char* child, const char* attribute) {
    CString value;
    XmlHelper::GetChildAttribute(element, child, attribute, value);
    return value;
}

// 1 unless the child's text is exactly "false" (an absent child counts as 1).
inline int UnlessFalse(const TiXmlElement* element, const char* child) {
    return XmlHelper::ChildText(element, child) == u"false" ? 0 : 1;
}

// The server time of a text; the date-time's default (now) when the text is empty.
inline Poco::LocalDateTime ServerTimeOrNow(const CString& text) {
    return text.IsEmpty() ? Poco::LocalDateTime() : VizHelper::SvrFmtTimeToLocalTime(text);
}

}  // namespace PushFields
