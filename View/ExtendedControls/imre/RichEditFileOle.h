#pragma once
// The transfer objects of the IM rich edit: the card of a file or folder in a chat ("file": icon, name,
// size, description, progress, result mark and the row of action links chosen by the FileLink bits) and
// the bubble of a voice message ("voice": its length, the red point while unplayed, the play animation).
// UI thread only.
#include "View/ExtendedControls/imre/RichEditOle.h"

namespace SOUI {

class SAntialiasSkin;
class EventArgs;

// The picture of a path's file type (a folder's for an existing folder), a new skin (one reference) or
// null when it cannot be loaded (logged).
SAntialiasSkin* GetFileIconSkin(const SStringW& path);
// The texts of an object's windows are keys of the chat's translation context ("ChatViewCtx"): the tree
// has no host window of its own to translate them.
void TranslateOleTexts(SWindow* root);

class RichEditFileOle : public RichEditOleBase {
    SOUI_CLASS_NAME(RichEditFileOle, u"file")

public:
    RichEditFileOle();

    // "description", "file-name", "file-icon", "links", "file-size", "show-lightning", "result".
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitOleWindow(IRichEditObjHost* host) override;

    void SetFileSize(const SStringW& sizeText, bool relayout);
    void SetFileName(const SStringW& name);
    void SetFileIcon(const SStringW& icon);
    // 0 no mark, 1 success, anything else failure.
    void SetResult(int result);
    // Shows the links whose bits are set.
    void SetLinks(int mask);
    // The lightning mark of a transfer straight between the peers.
    void SetShowLightning(bool show);
    void SetDescription(const SStringW& text);
    void SetProgress(long long transferred);

    long long GetFileSize() const { return m_fileSize; }
    SStringW GetFileName() const { return m_fileName; }

    // "%.2f %s" of the size in B, KB, MB, GB or TB, each step dividing by 1024 while above 1024.
    static SStringW FormatFileSize(long long size);
    // The bit of a link's name, 0 for another name.
    static int LinkBit(const SStringW& name);

private:
    bool OnLinkClick(EventArgs* e);

    SStringW m_description, m_fileName, m_fileIcon, m_fileSizeText;
    long long m_fileSize = 0;
    int m_links = 0, m_showLightning = 0, m_result = 0;
};

class RichEditVoiceOle : public RichEditOleBase {
    SOUI_CLASS_NAME(RichEditVoiceOle, u"voice")

public:
    RichEditVoiceOle();

    // "new" (unplayed), "length" (seconds).
    bool SetAttribute(const SStringW& name, const SStringW& value) override;
    bool InitOleWindow(IRichEditObjHost* host) override;
    void UpdatePosition() override;
    void StartPlayAnimation();
    void StopPlayAnimation();
    bool IsPlayAnimating() const;

    bool IsUnplayed() const { return m_unplayed != 0; }
    // The red point shown while unplayed.
    void SetUnplayed(bool unplayed);
    int GetLength() const { return m_length; }

private:
    SWindow* m_left = nullptr;
    SWindow* m_right = nullptr;
    int m_unplayed = 0, m_length = 0;
};

}  // namespace SOUI
