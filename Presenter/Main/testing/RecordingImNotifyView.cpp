/*
 * Stands in for the unread popup in tests: each list operation changes the rows and then adds a
 * text line to calls, so a test can check both the outcome and the order of requests. CreateView
 * and CloseView raise their signals themselves, so a presenter goes through its start and end
 * without a real window.
 */
#include "Presenter/Main/testing/RecordingImNotifyView.h"

#include <algorithm>

#include "Module/Service/ViewRegistry.h"
#include "base/StringHelper.h"

RecordingImNotifyView* RecordingImNotifyView::last = nullptr;

namespace {
std::string NotifyU8(const CString& s) { return StringHelper::CStringToUtf8(s); }
// Joins the ids with commas, with the unread count when asked: "a:2,b:1" with counts, "a,b"
// without.
std::string NotifyIds(const std::vector<ImNotifyItem>& items, bool counts) {
    std::string out;
    for (const ImNotifyItem& item : items)
        out += (out.empty() ? "" : ",") + NotifyU8(item.id) + (counts ? ":" + std::to_string(item.unread) : "");
    return out;
}
}  // namespace

void RecordingImNotifyView::Register() { RegisterView<IImNotifyView, RecordingImNotifyView>(); }

std::string RecordingImNotifyView::Rows() const { return NotifyIds(rows, true); }

void RecordingImNotifyView::CreateView(int, int) {
    calls.push_back("CreateView");
    ReadySignal.Emit();
}

// Sets the flag before the signal, so a handler already sees the view as closed. No line is added
// to calls.
void RecordingImNotifyView::CloseView() {
    closed = true;
    SecondSignal.Emit();
}

void RecordingImNotifyView::SetKeepShown(int mode) {
    keepShown = mode;
    calls.push_back("SetKeepShown " + std::to_string(mode));
}

// Appends without looking for an id already present, so adding the same id twice gives two rows.
void RecordingImNotifyView::AddMessageItems(const std::vector<ImNotifyItem>& items) {
    rows.insert(rows.end(), items.begin(), items.end());
    calls.push_back("Add " + NotifyIds(items, true));
}

// Removes every row with a given id. An unknown id changes no row but still appears in the line.
void RecordingImNotifyView::DeleteMessageItems(const std::vector<ImNotifyItem>& items) {
    for (const ImNotifyItem& item : items)
        std::erase_if(rows, [&](const ImNotifyItem& r) { return r.id == item.id; });
    calls.push_back("Delete " + NotifyIds(items, false));
}

// Replaces the whole row in place, keeping its position; an id without a row is not added.
void RecordingImNotifyView::UpdateMessageItems(const std::vector<ImNotifyItem>& items) {
    for (const ImNotifyItem& item : items)
        for (ImNotifyItem& r : rows)
            if (r.id == item.id) r = item;
    calls.push_back("Update " + NotifyIds(items, true));
}
