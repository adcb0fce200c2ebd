#pragma once
// Doubles of the setup dialog's window and of the disk, and a C-heap stack, for the plug-in's logic.
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer-plugin/DiskAndFolders.h"
#include "installer-plugin/NsisStack.h"
#include "installer-plugin/SetupWindow.h"

namespace instreltest {

// Nodes from calloc; counts what is still allocated.
class HeapNodes : public instrel::INodeAllocator {
public:
    instrel::StackNode* Allocate(std::size_t bytes) override {
        ++live;
        lastBytes = bytes;
        return static_cast<instrel::StackNode*>(std::calloc(1, bytes));
    }
    void Free(instrel::StackNode* node) override {
        --live;
        std::free(node);
    }
    int live = 0;
    std::size_t lastBytes = 0;
};

// A stack of texts pushed in order (the last on top), freed with what is left on it.
class TestStack {
public:
    explicit TestStack(int stringSize = 1024) : stringSize(stringSize), stack(&top, stringSize, nodes) {}
    ~TestStack() {
        while (top) stack.PopText();
    }
    void Push(const std::vector<std::u16string>& texts) {
        for (const auto& t : texts) stack.PushText(t);
    }
    // Every text from the top down, emptying the stack.
    std::vector<std::u16string> Drain() {
        std::vector<std::u16string> out;
        while (top) out.push_back(stack.PopText());
        return out;
    }
    int stringSize;
    instrel::StackNode* top = nullptr;
    HeapNodes nodes;
    instrel::NsisStack stack;
};

// Records what the logic does to the window; answers from fields the test sets.
class RecordingSetupWindow : public instrel::ISetupWindow {
public:
    bool HasControl(const std::u16string& name) const override { return !missing.count(name); }
    void Show(const std::u16string& name, bool v) override {
        if (HasControl(name)) visible[name] = v;
    }
    void SetText(const std::u16string& name, const std::u16string& text) override {
        if (HasControl(name)) texts[name] = text;
    }
    std::u16string Text(const std::u16string& name) const override {
        auto it = texts.find(name);
        return it == texts.end() ? std::u16string() : it->second;
    }
    bool Checked(const std::u16string& name) const override { return checked.count(name) && checked.at(name); }
    void SetChecked(const std::u16string& name, bool c) override { checked[name] = c; }
    void SetBar(const std::u16string& name, int percent) override { bars[name] = percent; }
    void SetSkin(const std::u16string& name, const std::u16string& skin) override { skins[name] = skin; }
    void SetTitle(const std::u16string& t) override { title = t; }
    void SelectPage(int p) override { page = p; }
    int Height() const override { return height; }
    void SetHeight(int h) override { height = h; }
    bool AskYesNo(const std::u16string& c, const std::u16string& text) override {
        questions.push_back(c + u"|" + text);
        return answerYes;
    }
    std::optional<std::u16string> ChooseFolder(const std::u16string& t) override {
        chooserTitle = t;
        return chosenFolder;
    }
    void EndLoop() override { ++loopsEnded; }
    void ExecuteCodeSegment(int position) override { segments.push_back(position); }
    void EndInstaller(const std::u16string& program, int code) override {
        started = program;
        exitCode = code;
    }

    bool IsVisible(const std::u16string& name) const { return visible.count(name) && visible.at(name); }

    std::set<std::u16string> missing;
    std::map<std::u16string, bool> visible, checked;
    std::map<std::u16string, std::u16string> texts, skins;
    std::map<std::u16string, int> bars;
    std::u16string title, chooserTitle;
    int page = -1;
    int height = 342;
    bool answerYes = false;
    std::vector<std::u16string> questions;
    std::optional<std::u16string> chosenFolder;
    int loopsEnded = 0;
    std::vector<int> segments;
    std::optional<std::u16string> started;
    std::optional<int> exitCode;
};

// Drives and folders in memory: a drive is a root ("C:\"), folders are named with a final backslash;
// folders listed in `readOnly` take no new folders; free space per root, a missing entry failing the
// query with `queryError`.
class FakeDisk : public instrel::IDiskAndFolders {
public:
    bool IsFolder(const std::u16string& path) override {
        return drives.count(path) || existing.count(path) || readOnly.count(path);
    }
    bool FreeBytes(const std::u16string& root, std::uint64_t& bytes, std::uint32_t& error) override {
        asked.push_back(root);
        auto it = free.find(root);
        if (it == free.end()) {
            error = queryError;
            return false;
        }
        bytes = it->second;
        return true;
    }
    bool CreateFolder(const std::u16string& path) override {
        created.push_back(path);
        const std::u16string parent = path.substr(0, path.rfind(u'\\') + 1);
        if (readOnly.count(parent) || !IsFolder(parent)) return false;
        folders.insert(path);
        return true;
    }
    void RemoveFolder(const std::u16string& path) override { folders.erase(path); }
    bool NewGuid(instrel::Guid& guid) override {
        if (!guids) return false;
        guid = instrel::Guid{0x1234ABCD, 0x0001, 0xBEEF, {0, 1, 2, 3, 0xA4, 0xB5, 0xC6, 0xD7}};
        return true;
    }

    std::set<std::u16string> drives{u"C:\\", u"D:\\"};
    std::map<std::u16string, std::uint64_t> free{{u"C:\\", 50ull << 30}, {u"D:\\", 50ull << 30}};
    std::uint32_t queryError = 5;
    std::set<std::u16string> existing{u"C:\\Apps\\", u"D:\\Apps\\"};
    std::set<std::u16string> readOnly;
    bool guids = true;
    std::vector<std::u16string> asked, created;
    std::set<std::u16string> folders;
};

}  // namespace instreltest
