#pragma once
// The export of a conversation to an HTML file, as the history part starts it: the message exporter
// does the work and reports its progress to the chat window. The process has one exporter in use, the
// message exporter; tests put a recorder in its place. User-interface thread only.
#include "base/CString.h"

class IChatView;

struct HistoryExportRequest {
    IChatView* view = nullptr;  // where the progress goes
    CString sessionId;
    CString path;
};

class IHistoryExporter {
public:
    virtual ~IHistoryExporter() = default;
    // An export runs (a second one is refused by the caller).
    virtual bool IsRunning() const = 0;
    virtual void Export(const HistoryExportRequest& request) = 0;
    // The user closed the progress box: the running export stops.
    virtual void Cancel() = 0;
    // The window goes: the running export reports nothing more to it.
    virtual void ForgetView(IChatView* view) = 0;
};

namespace HistoryExporter {
// The exporter in use: the one set, else the message exporter.
IHistoryExporter& Get();
// Not owned; null puts the message exporter back.
void Set(IHistoryExporter* exporter);
}  // namespace HistoryExporter
