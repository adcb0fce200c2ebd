// libFuzzer target: any byte string as the elements of a message block, read by the rich edit's object
// factory into the message objects (pictures, videos, files, voice, cards, notices, markers) without a
// control, and their copy texts built. Besides crashes it stops on a broken contract: a copy text is
// well-formed XML, and a notice's copy gives back its text whole (a "]]>" inside split, never cut).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "View/ExtendedControls/imre/RichEditCardOle.h"
#include "View/ExtendedControls/imre/RichEditImageOle.h"
#include "base/StringHelper.h"
#include "base/xml/XmlHelper.h"

namespace {

using namespace SOUI;

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (!XmlHelper::WithinLimits(input)) return 0;
    pugi::xml_document doc;
    if (!doc.load_buffer(input.data(), input.size(), pugi::parse_default | pugi::parse_cdata, pugi::encoding_utf8)) return 0;
    for (pugi::xml_node node : doc.children()) {
        if (node.type() != pugi::node_element) continue;
        RichObjRef<RichEditObj> object(RichEditObjFactory::GetInstance().CreateObject(StringHelper::Utf8ToCString(node.name())));
        if (!object.get()) continue;
        object->InitFromXml(node);
        auto* ole = dynamic_cast<RichEditOleBase*>(object.get());
        if (!ole) continue;
        const std::string copy = StringHelper::CStringToUtf8(ole->GetContentXml());
        if (copy.empty()) continue;
        pugi::xml_document back;
        const std::string wrapped = "<p>" + copy + "</p>";
        Check(static_cast<bool>(back.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_default | pugi::parse_cdata)));
        if (auto* reminder = dynamic_cast<RichEditReminderOle*>(ole)) {
            std::string text;
            for (pugi::xml_node t : back.child("p").children("text")) text += t.text().get();
            Check(StringHelper::Utf8ToCString(text.c_str()) == reminder->GetText());
        }
    }
    return 0;
}
