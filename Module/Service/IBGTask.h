#pragma once
// The client's housekeeping while a user is signed in: the server clock offset, the day change, the
// working-set trim, and the upload of logs and crash dumps for support. User-interface thread only.
#include "base/CString.h"
#include "base/Signal.h"

class IBGTask {
public:
    // The local date of the server-corrected clock has changed (about a minute after midnight).
    Signal<> DayChanged;

    // Packs the logs and uploads them to `url`, or, when it is empty, to the server's property
    // "client.log.bakbox.upload.url". Does nothing while a log upload is under way. The upload goes only
    // to the configured file service host, over HTTPS.
    virtual void UploadLog(const CString& url) = 0;
    // Asks the server's time and keeps the clock offset in the account record (VizHelper::GetServerTime).
    virtual void QueryServerTime() = 0;
    // Much memory was just freed (the end of a large load): the working set is trimmed as the minute's
    // trim does, once no further call came for a while, so that a run of loads is followed by one trim.
    virtual void TrimSoon() = 0;

protected:
    virtual ~IBGTask() = default;
};
