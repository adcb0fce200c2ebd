#pragma once
// The file-service token of the older file stack: asked of the server once, kept, and handed to every
// caller until it is cleared. User-interface thread only.
#include "Module/File/IFileProto.h"
#include "base/AsyContext.h"
#include "base/FastDelegate.h"

namespace FTRAN {

class IFileTokenService {
public:
    // (caller's context, {code 0 and the token, or -1 and an empty token}) valid during the call.
    using Callback = fastdelegate::FastDelegate<void(AsyContext*, const FileTokenResult*)>;

    // A kept token answers at once, before the call returns; otherwise the caller waits for the one
    // request on its way. `completion` runs once with `context`, which is deleted after it.
    virtual void GetToken(Callback completion, AsyContext* context) = 0;
    // Forgets the token unless a request for one is on its way.
    virtual void ClearTokens() = 0;

protected:
    virtual ~IFileTokenService() = default;
};

}  // namespace FTRAN
