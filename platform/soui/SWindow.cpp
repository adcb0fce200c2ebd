#include "platform/soui/SWindow.h"

namespace SOUI {

bool SObject::SetAttribute(const SStringW&, const SStringW&) { return false; }

bool ISkinObj::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"name") {
        m_name = value;
        return true;
    }
    return SObject::SetAttribute(name, value);
}

SSkinImgList::~SSkinImgList() {
    if (m_image) m_image->Release();
}

bool SSkinImgList::SetAttribute(const SStringW& name, const SStringW& value) {
    if (name == u"states") {
        int states = 0;
        for (char16_t c : value.View()) {
            if (c < u'0' || c > u'9' || states > 10000) break;
            states = states * 10 + (c - u'0');
        }
        m_states = states > 0 ? states : 1;
        return true;
    }
    return ISkinObj::SetAttribute(name, value);
}

void SSkinImgList::SetImage(IBitmap* image) {
    if (image) image->AddRef();
    if (m_image) m_image->Release();
    m_image = image;
}

int SSkinScrollbar::GetIdealSize() const { return 0; }

RECT SSkinScrollbar::GetPartRect(int, int, bool) const { return RECT(); }

}  // namespace SOUI
