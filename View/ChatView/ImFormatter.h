#pragma once
// The message formatter: one message of a conversation (a ChatItem) as the RichEditContent block of the
// history rich edit — received messages on the left with the sender's picture, the user's own on the
// right with the unread mark, the resend button and the sending mark — and its plain-text summary
// ("[Image]" and the like) for previews. The group formatter adds the sender's name over received
// messages and counts unread members. Call Reset, Format, the setters, then GetXml. Every value from a
// message goes into the XML escaped; text runs are CDATA split at "]]>". User-interface thread.
#include <cstdint>

#include "Module/Component/ImMsg.h"
#include "Presenter/Base/ChatItem.h"
#include "base/CString.h"

namespace SOUI {

class ImFormatter {
public:
    explicit ImFormatter(int scale);
    virtual ~ImFormatter() = default;

    virtual void Reset();
    virtual void SetContentType(const CString& type) { m_contentType = type; }
    virtual void SetAutoLayout(int autoLayout) { m_autoLayout = autoLayout; }
    virtual void SetAvatarVersion(const CString& version) { m_avatarVersion = version; }
    virtual void SetUnreadVisible(int visible) { m_unreadVisible = visible; }
    virtual void ShowResendButton() { m_resendVisible = 1; }
    virtual void Format(const ChatItem& item);
    virtual CString GetXml() const { return m_side == kRight ? GetRightXml() : GetLeftXml(); }
    virtual CString GetPlainText() const { return m_plainText; }
    virtual CString GetLeftXml() const;
    virtual CString GetRightXml() const;
    virtual CString GetUnreadText() const;
    virtual int IsUnreadInteractive() const { return 0; }
    virtual void SetUnreadState(int count, int visible) {
        m_unreadCount = count;
        m_unreadVisible = visible;
    }
    // 0xAABBGGRR.
    virtual std::uint32_t GetUnreadTextColor() const { return m_unreadCount != 0 ? 0xFFFF7A00u : 0xFF7E7E7Eu; }
    virtual void SetAvatarInteractive(int interactive) { m_avatarInteractive = interactive; }

    // The body of the message: one element per content item.
    CString GetImBody(const ChatItem& item);
    std::int64_t Timestamp() const { return m_timestamp; }
    int Scale() const { return m_scale; }

    static constexpr int kLeft = 0, kRight = 2;

protected:
    // The bubble's offsets: horizontal, vertical, and the right side's horizontal one.
    int BubbleA() const { return m_isVoice ? -10 : 10; }
    int BubbleB() const { return m_isFile ? 5 : 10; }
    CString LeftBubble() const;

    int m_isFile = 0;
    int m_isVoice = 0;
    int m_unreadVisible = 0;
    int m_avatarInteractive = 1;
    int m_unreadCount = 0;
    int m_showBubble = 1;
    int m_side = kLeft;
    CString m_body;
    CString m_plainText;
    int m_autoLayout = 1;
    CString m_avatarVersion;
    CString m_contentType;
    CString m_messageId;
    std::int64_t m_timestamp = 0;
    int m_resendVisible = 0;
    int m_scale;
};

class GroupImFormatter : public ImFormatter {
public:
    using ImFormatter::ImFormatter;
    void Format(const ChatItem& item) override;
    CString GetLeftXml() const override;
    CString GetUnreadText() const override;
    int IsUnreadInteractive() const override { return m_unreadCount > 0 ? 1 : 0; }

private:
    CString m_senderName;  // escaped
};

// 1 "Success", 2 "Cancel", else 0.
int GetFileResult(const ImItem& item);
CString FormatFileDescription(const ImItem& item);
// The FileLink bits of a file item.
int GetFileLinks(const ImItem& item);
// Bytes transferred so far while "Transfer", else 0.
std::int64_t GetFileProgress(const ImItem& item);
// "%.2f %s" in B, KB, MB, GB or TB.
CString FormatFileSize(std::int64_t bytes);
CString GetImPlainText(const ChatItem& item);
// The message time in whole seconds since 1970.
std::int64_t ChatItemSeconds(const ChatItem& item);

}  // namespace SOUI
