/*
 * Builds the XML markup of the objects embedded in the chat's rich edit, one string per call and
 * with no state kept. String arguments pass through E before they reach Format, while integers are
 * written as they are. EmojiSide stands beside the builders and computes a pixel side for emoji
 * pictures.
 */
#include "View/ExtendedControls/imre/RichEditElements.h"

#include <algorithm>

#include "base/xml/XmlHelper.h"

namespace SOUI {
namespace {
// Escapes a value once, here; one already escaped by the caller would show its entities as text.
CString E(const CString& text) { return XmlHelper::EscapeXml(text); }
}  // namespace

CString MakeImageXml(const CString& name, const CString& id, const CString& subId, const CString& type, const CString& skin,
                     const CString& path, const CString& encoding, int maxSide) {
    CString size;
    // Stays empty for 0 or less, so the closing %s adds nothing and the object keeps its own
    // limits; 20 gives max-size="20,20" with a space in front.
    if (maxSide > 0) size.Format(u" max-size=\"%d,%d\"", maxSide, maxSide);
    CString xml;
    xml.Format(u"<img name=\"%s\" id=\"%s\" subid=\"%s\" type=\"%s\" skin=\"%s\" path=\"%s\" encoding=\"%s\"%s/>", E(name), E(id),
               E(subId), E(type), E(skin), E(path), E(encoding), size);
    return xml;
}

int EmojiSide(int fontPoints, int scalePercent, bool alone) {
    // Sizes of 0 or less fall back to 10 points and 100 percent, and the upper bounds hold the
    // result to 480, or 960 when alone.
    const int points = fontPoints > 0 ? std::min(fontPoints, 72) : 10;
    const int scale = scalePercent > 0 ? std::min(scalePercent, 400) : 100;
    // a point is 4/3 of a pixel at 96 dpi; the line about 1.25 of the font's size
    const int side = (points * 4 * 125 / 300) * scale / 100;
    // Each division drops its fraction: 10 points at 150 percent give 5000 / 300 = 16, then 2400 /
    // 100 = 24, doubled to 48 when alone.
    return alone ? side * 2 : side;
}

CString MakeVideoXml(const CString& id, const CString& url, const CString& digest, const CString& length,
                     const CString& imageId, const CString& previewPath, const CString& width, const CString& height) {
    CString xml;
    xml.Format(u"<shortvideo id=\"%s\" videoURL=\"%s\" videoDigest=\"%s\" length=\"%s\" imageId=\"%s\" previewpath=\"%s\" "
               u"imageWidth=\"%s\" imageHeight=\"%s\"/>",
               E(id), E(url), E(digest), E(length), E(imageId), E(previewPath), E(width), E(height));
    return xml;
}

CString MakeFileXml(const CString& fileName, const CString& icon, const CString& size, int showLightning, int result,
                    const CString& description, int links) {
    CString xml;
    xml.Format(u"<file name=\"FileOle\" selectable=\"0\" file-name=\"%s\" file-icon=\"%s\" file-size=\"%s\" show-lightning=\"%d\" "
               u"result=\"%d\" description=\"%s\" links=\"%d\" />",
               E(fileName), E(icon), E(size), showLightning, result, E(description), links);
    return xml;
}

CString MakeVoiceXml(int lengthMs, int isNew) {
    CString xml;
    xml.Format(u"<voice name=\"VoiceOle\" length=\"%d\" new=\"%d\" />", lengthMs, isNew);
    return xml;
}

CString MakeExtMsgXml(const CString& icon, const CString& title, const CString& desc, const CString& funcName) {
    CString xml;
    xml.Format(u"<extMsg name=\"ExtMsgOle\" icon=\"%s\" title=\"%s\" desc=\"%s\" funcName=\"%s\" />", E(icon), E(title), E(desc),
               E(funcName));
    return xml;
}

CString MakeReminderXml(const CString& text, int height, int fontSize) {
    CString color;
    // %02x pads the 0 to two digits, which gives #006efe.
    color.Format(u"#%02x%02x%02x", 0, 110, 254);
    CString xml;
    xml.Format(u"<RichEditContent><remainder color-text=\"%s\" height=\"%d\" font=\"size:%d\">%s</remainder></RichEditContent>", color,
               height, fontSize, E(text));
    return xml;
}

}  // namespace SOUI
