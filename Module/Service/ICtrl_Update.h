#pragma once
// The version check: whether the server offers a newer client (asked as a level-0 login task after every
// login and reconnection, and pushed by the server), whether that update is compulsory, and whether the
// server is older than this client needs (a level-3 task). The update window follows the two NewVersion
// signals, asks the user, and calls EndUpdateTask: until then the login task queue stays at level 0.
//
// User-interface thread only. Completions run once there with (context, reply record*) and the context is
// deleted after them.
#include "Module/Service/UpdateRecords.h"
#include "base/AsyContext.h"
#include "base/CallbackMap.h"
#include "base/Signal.h"

class ICtrl_Update {
public:
    using ReplyFn = CallbackMap::Callback;

    // A push announced a version, or a query brought a server version other than the stored one.
    Signal<const VersionInfo*> VersionChanged;
    // The version task of a login run found a newer version (the query's reply); EndUpdateTask follows.
    Signal<const VersionQueryReply*> NewVersionAtLogin;
    // The same in a reconnection's run.
    Signal<const VersionQueryReply*> NewVersionAtConnect;
    // The server's configured version is lower than the minimum this client needs.
    Signal<> ServerVersionLow;

    // Asks the server's version service; the reply: VersionQueryReply.
    virtual void QueryVersion(ReplyFn completion, AsyContext* context) = 0;
    // Asks the configuration service for the installation package; the reply: InstallationReply.
    virtual void QueryInstallation(ReplyFn completion, AsyContext* context) = 0;
    virtual const VersionInfo* GetVersionInfo() = 0;
    // 1 when the local version compares lower than the server version.
    virtual int HasNewVersion() = 0;
    // 1 when HasNewVersion and the extra control is "force".
    virtual int IsForceUpdate() = 0;
    // The user has answered the update prompt: the level-0 version task ends.
    virtual void EndUpdateTask() = 0;

protected:
    virtual ~ICtrl_Update() = default;
};
