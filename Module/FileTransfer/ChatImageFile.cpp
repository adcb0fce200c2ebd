/*
 * Keeps the two linked records of a chat image consistent while they are created, cloned and
 * destroyed. The main record owns the partner, so replacing or deleting the main also removes the
 * partner.
 */
#include "Module/FileTransfer/ChatImageFile.h"

namespace FTRAN {

ChatImageFile::ChatImageFile(ChatImageFile& main)
    : IsHighQuality(main.IsHighQuality), Width(main.Width), Height(main.Height), m_isMain(false), m_partner(&main) {
    main.CopyMessageTo(*this);
}

ChatImageFile::~ChatImageFile() {
    if (!m_partner) return;
    if (m_isMain) {
        // With its link cleared, the partner's destructor returns at once instead of writing back
        // into this record.
        m_partner->m_partner = nullptr;
        delete m_partner;
    } else if (m_partner->m_partner == this) {
        m_partner->m_partner = nullptr;
    }
}

ChatImageFile* ChatImageFile::AddPartner() {
    if (!m_isMain) return nullptr;
    if (m_partner) {
        m_partner->m_partner = nullptr;
        delete m_partner;
    }
    m_partner = new ChatImageFile(*this);
    return m_partner;
}

std::unique_ptr<BaseFile> ChatImageFile::Clone() const {
    if (!m_isMain) return nullptr;
    auto clone = CloneAs<ChatImageFile>();
    clone->IsHighQuality = IsHighQuality;
    clone->Width = Width;
    clone->Height = Height;
    // Called after the image fields are set, because the partner's constructor copies them. The
    // clone gets a partner even when this record has none.
    ChatImageFile* partner = clone->AddPartner();
    if (m_partner) {
        // The large picture keeps its own path, result and transfer in the copy.
        partner->IsHighQuality = m_partner->IsHighQuality;
        partner->Width = m_partner->Width;
        partner->Height = m_partner->Height;
        m_partner->CopyTo(*partner);
    }
    return clone;
}

}  // namespace FTRAN
