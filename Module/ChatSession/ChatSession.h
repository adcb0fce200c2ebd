#pragma once
// The partner of a conversation: a user, a chat room, a work-bench application, a public account, a
// consultation of a public account with an asker, or a contact of an external chat service. Small
// immutable values handled through the base and copied with Clone.
#include <memory>

#include "base/CString.h"
#include "common/Utility/VizHelper.h"

class ChatSession {
public:
    enum Type {
        kUser = 0,
        kGroup = 1,
        kApp = 2,
        kPublicAccount = 3,
        kPublicAccountAssociate = 4,
        kWeChatAssociate = 5,
    };

    virtual int GetType() const = 0;
    // The conversation id.
    virtual CString GetId() const = 0;
    virtual std::unique_ptr<ChatSession> Clone() const = 0;
    virtual ~ChatSession() = default;
};

// A person; the id is the bare JID (the resource is kept but is not part of the id).
class UserSession final : public ChatSession {
public:
    explicit UserSession(const FullJid& jid) : m_jid(jid) {}
    int GetType() const override { return kUser; }
    CString GetId() const override { return m_jid.bare; }
    std::unique_ptr<ChatSession> Clone() const override { return std::make_unique<UserSession>(*this); }
    const FullJid& GetJid() const { return m_jid; }

private:
    FullJid m_jid;
};

class GroupSession final : public ChatSession {
public:
    explicit GroupSession(const CString& roomId) : m_roomId(roomId) {}
    int GetType() const override { return kGroup; }
    CString GetId() const override { return m_roomId; }
    std::unique_ptr<ChatSession> Clone() const override { return std::make_unique<GroupSession>(*this); }

private:
    CString m_roomId;
};

class AppSession final : public ChatSession {
public:
    explicit AppSession(const CString& appId) : m_appId(appId) {}
    int GetType() const override { return kApp; }
    CString GetId() const override { return m_appId; }
    std::unique_ptr<ChatSession> Clone() const override { return std::make_unique<AppSession>(*this); }

private:
    CString m_appId;
};

class PublicAccountSession final : public ChatSession {
public:
    explicit PublicAccountSession(const CString& accountId) : m_accountId(accountId) {}
    int GetType() const override { return kPublicAccount; }
    CString GetId() const override { return m_accountId; }
    std::unique_ptr<ChatSession> Clone() const override { return std::make_unique<PublicAccountSession>(*this); }

private:
    CString m_accountId;
};

// A consultation: the account and the asker (associate). The id is account + "~" + the asker's full JID
// text (its bare JID alone when it has no resource).
class PublicAccountAssociateSession final : public ChatSession {
public:
    PublicAccountAssociateSession(const CString& accountId, const FullJid& associate)
        : m_accountId(accountId), m_associate(associate) {}
    int GetType() const override { return kPublicAccountAssociate; }
    CString GetId() const override { return m_accountId + u"~" + m_associate.ToText(); }
    std::unique_ptr<ChatSession> Clone() const override {
        return std::make_unique<PublicAccountAssociateSession>(*this);
    }
    const CString& GetAccountId() const { return m_accountId; }
    const FullJid& GetAssociate() const { return m_associate; }

private:
    CString m_accountId;
    FullJid m_associate;
};

// A contact reached through an external chat service; the id is the bare JID.
class WeChatAssociateSession final : public ChatSession {
public:
    explicit WeChatAssociateSession(const FullJid& jid) : m_jid(jid) {}
    int GetType() const override { return kWeChatAssociate; }
    CString GetId() const override { return m_jid.bare; }
    std::unique_ptr<ChatSession> Clone() const override { return std::make_unique<WeChatAssociateSession>(*this); }
    const FullJid& GetJid() const { return m_jid; }

private:
    FullJid m_jid;
};
