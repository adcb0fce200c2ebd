#pragma once
// The my-files window of a presenter test (Presenter/Base/testing/RecordingView.h): every operation a line
// ("InitMyFileInfo <received ids> | <sent ids> <received pages> <received page> <sent pages> <sent page>",
// "InitMyFileSearch <ids>", "UpdateMyFileItem <id> <state>", "ShowFileTips <code>", "ShowFileMenu <id>
// <commands>", "ShowFileDialog <folder> <file name> <filter> <context>", "ShowSendFileTips <value>",
// "Activate"); ids joined by ",".
#include <vector>

#include "Presenter/Base/testing/RecordingView.h"
#include "Presenter/MyFile/IMyFileView.h"

class RecordingMyFileView : public RecordingView<IMyFileView> {
public:
    // The views made through the registry (RegisterView<IMyFileView, RecordingMyFileView>), oldest first;
    // the test deletes them with DeleteMade.
    static std::vector<RecordingMyFileView*>& Made() {
        static std::vector<RecordingMyFileView*> made;
        return made;
    }
    static void DeleteMade() {
        for (RecordingMyFileView* view : Made()) delete view;
        Made().clear();
    }
    RecordingMyFileView() { Made().push_back(this); }

    std::vector<FileDialogRequest> dialogs;

    void InitMyFileInfo(const std::vector<MyFileItem>& received, const std::vector<MyFileItem>& sent, int receivedPages,
                        int receivedPage, int sentPages, int sentPage) override {
        Record("InitMyFileInfo " + Ids(received) + " | " + Ids(sent) + " " + std::to_string(receivedPages) + " " +
               std::to_string(receivedPage) + " " + std::to_string(sentPages) + " " + std::to_string(sentPage));
    }
    void UpdateMyFileItem(const MyFileItem& item) override {
        Record("UpdateMyFileItem " + Text(item.msgId) + " " + std::to_string(item.displayState));
    }
    void InitMyFileSearch(const std::vector<MyFileItem>& found) override { Record("InitMyFileSearch " + Ids(found)); }
    void ShowFileTips(int code) override { Record("ShowFileTips " + std::to_string(code)); }
    void ShowFileMenu(const MyFileMenu& menu) override {
        std::string line = "ShowFileMenu " + Text(menu.msgId);
        for (int command : menu.entries) line += " " + std::to_string(command);
        Record(line);
    }
    void ShowFileDialog(const FileDialogRequest& request) override {
        dialogs.push_back(request);
        Record("ShowFileDialog " + std::to_string(request.folder) + " " + Text(request.fileName) + " " + Text(request.filter) +
               " " + Text(request.context));
    }
    HWND GetHwnd() override { return nullptr; }
    void ShowSendFileTips(int value) override { Record("ShowSendFileTips " + std::to_string(value)); }
    void Activate() override { Record("Activate"); }

    // The ids of a list, joined by ",".
    static std::string Ids(const std::vector<MyFileItem>& files) {
        std::string out;
        for (const MyFileItem& file : files) out += (out.empty() ? "" : ",") + Text(file.msgId);
        return out.empty() ? "-" : out;
    }
};
