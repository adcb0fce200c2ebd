#pragma once
// How one message travels in a conversation: its direction, the resource of the sending side and the
// session, and for room messages the individual sender. A route owns its session (held by value), and
// Clone copies both. Direction tests of room routes read the signed-in user's JID (IData_UserSession).
#include <memory>
#include <utility>

#include "Module/ChatSession/ChatSession.h"
#include "base/CString.h"
#include "common/Utility/VizHelper.h"

class ChatRoute {
public:
    static constexpr int kReceived = 1;
    static constexpr int kSent = 2;

    virtual int GetDirection() const = 0;
    // Owned by the route.
    virtual const ChatSession& GetSession() const = 0;
    virtual bool IsOutgoing() const = 0;
    // Sent by this very client: outgoing and from its resource.
    virtual bool IsFromThisClient() const = 0;
    virtual std::unique_ptr<ChatRoute> Clone() const = 0;
    virtual ~ChatRoute() = default;
};

// A route that knows its direction and the resource of the sending side.
class DirectRoute : public ChatRoute {
public:
    int GetDirection() const override { return m_direction; }
    bool IsOutgoing() const override { return m_direction == kSent; }
    // Outgoing with this desktop client's resource ("kx").
    bool IsFromThisClient() const override;
    const CString& GetResource() const { return m_resource; }

protected:
    DirectRoute(int direction, const CString& resource) : m_direction(direction), m_resource(resource) {}
    DirectRoute(const DirectRoute&) = default;

private:
    int m_direction;
    CString m_resource;
};

// A route that knows the sender; its direction follows from the sender being the signed-in user.
class SenderRoute : public ChatRoute {
public:
    int GetDirection() const override { return IsOutgoing() ? kSent : kReceived; }
    bool IsOutgoing() const override;
    bool IsFromThisClient() const override;
    const FullJid& GetSender() const { return m_sender; }

protected:
    explicit SenderRoute(const FullJid& sender) : m_sender(sender) {}
    SenderRoute(const SenderRoute&) = default;

private:
    FullJid m_sender;
};

class UserRoute final : public DirectRoute {
public:
    UserRoute(int direction, const CString& resource, const FullJid& jid)
        : DirectRoute(direction, resource), m_session(jid) {}
    const ChatSession& GetSession() const override { return m_session; }
    std::unique_ptr<ChatRoute> Clone() const override { return std::make_unique<UserRoute>(*this); }

private:
    UserSession m_session;
};

class AppRoute final : public DirectRoute {
public:
    AppRoute(int direction, const CString& resource, const CString& appId)
        : DirectRoute(direction, resource), m_session(appId) {}
    const ChatSession& GetSession() const override { return m_session; }
    std::unique_ptr<ChatRoute> Clone() const override { return std::make_unique<AppRoute>(*this); }

private:
    AppSession m_session;
};

class PublicAccountRoute final : public DirectRoute {
public:
    PublicAccountRoute(int direction, const CString& resource, const CString& accountId)
        : DirectRoute(direction, resource), m_session(accountId) {}
    const ChatSession& GetSession() const override { return m_session; }
    std::unique_ptr<ChatRoute> Clone() const override { return std::make_unique<PublicAccountRoute>(*this); }

private:
    PublicAccountSession m_session;
};

class WeChatAssociateRoute final : public DirectRoute {
public:
    WeChatAssociateRoute(int direction, const CString& resource, const FullJid& jid)
        : DirectRoute(direction, resource), m_session(jid) {}
    const ChatSession& GetSession() const override { return m_session; }
    std::unique_ptr<ChatRoute> Clone() const override { return std::make_unique<WeChatAssociateRoute>(*this); }

private:
    WeChatAssociateSession m_session;
};

// A consultation; AgentJid is the user's own side (the sender when sent, the receiver when received).
class PublicAccountAssociateRoute final : public DirectRoute {
public:
    PublicAccountAssociateRoute(int direction, const CString& resource, const FullJid& agent, const CString& accountId,
                                const FullJid& associate)
        : DirectRoute(direction, resource), AgentJid(agent), m_session(accountId, associate) {}
    PublicAccountAssociateRoute(int direction, const CString& resource, const FullJid& agent,
                                PublicAccountAssociateSession session)
        : DirectRoute(direction, resource), AgentJid(agent), m_session(std::move(session)) {}
    const ChatSession& GetSession() const override { return m_session; }
    std::unique_ptr<ChatRoute> Clone() const override { return std::make_unique<PublicAccountAssociateRoute>(*this); }

    FullJid AgentJid;

private:
    PublicAccountAssociateSession m_session;
};

class GroupRoute final : public SenderRoute {
public:
    GroupRoute(const FullJid& sender, const CString& roomId) : SenderRoute(sender), m_session(roomId) {}
    const ChatSession& GetSession() const override { return m_session; }
    std::unique_ptr<ChatRoute> Clone() const override { return std::make_unique<GroupRoute>(*this); }

private:
    GroupSession m_session;
};
