#pragma once
// The client's one modal message box: the program's frame and caption, a text (or a text layout of the
// caller's), a row of buttons (a standard set or a buttons layout of the caller's) and an optional "do
// not ask again" check box, all translated in "MessageBoxCtx". Show and ShowWithCheck run a box over a
// parent and return the name of the pressed button; callers that need more fill the fields themselves
// and run DoModal. Boxes open at once fan out 20 pixels apart. User-interface thread only.
#include <map>
#include <vector>

#include "platform/soui/SHostDialog.h"

namespace SOUI {

class XQMessageBox : public SHostDialog {
public:
    // Standard button sets: "Yes", "No", "YesNo", "Ok", "Cancel", "OkCancel"; end codes IDYES 6, IDNO 7,
    // IDOK 1, IDCANCEL 2 (also the close button's).
    static constexpr int kIdYes = 6;
    static constexpr int kIdNo = 7;

    XQMessageBox();
    ~XQMessageBox() override;

    // "Yes", "No", "Ok", "Cancel" (or a custom button's name); empty when the box was closed otherwise.
    static SStringW Show(HWND parent, int scale, const SStringW& text, const SStringW& buttons, const SStringW& title);
    // The same with the captions of No/Cancel and Yes/Ok replaced (an empty one keeps its caption).
    static SStringW ShowWithCheck(HWND parent, int scale, const SStringW& text, const SStringW& buttons,
                                  const SStringW& negativeText, const SStringW& positiveText, const SStringW& title);

    struct Subscription {
        SStringW child;
        int eventId = 0;
        EventHandler handler;
    };
    std::vector<Subscription> m_Subscriptions;  // attached to named children at initialisation
    std::map<SStringW, SStringW> m_ChildTexts;  // written into named children at initialisation
    bool m_ShowDontPrompt = false;
    bool m_DontPrompt = false;  // "ChkDontPrompt" at the button press
    bool m_CloseEnabled = true;  // false: no close button, and WM_CLOSE and Esc do not end the box
    int m_FramePadding[4] = {5, 5, 5, 5};
    int m_MinSize[2] = {352, 165};
    SStringW m_Title;
    SStringW m_Text;
    SStringW m_Buttons;     // a standard set, or the name of a buttons layout
    SStringW m_TextLayout;  // empty: "MessageBoxDefText"
    SStringW m_Result;      // the pressed button's name
    bool m_UseButtonTexts = false;
    SStringW m_NegativeText;
    SStringW m_PositiveText;
    int m_Scale = 100;

    static bool IsStandardButtons(const SStringW& buttons);
    // The top-left corners of the boxes shown now.
    static std::vector<POINT> OpenBoxPositions();
    // The box opened last that is still there (tests play the user with it); null when none.
    static XQMessageBox* Newest();

protected:
    bool _HandleEvent(EventArgs* evt) override;
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool OnUnhandledKey(UINT vk, UINT flags) override;

private:
    void ReadLayoutMetrics();
    void OnInitDialog();
    void BuildButtons();
    void BuildTextAndSize();
    void Place();
};

}  // namespace SOUI
