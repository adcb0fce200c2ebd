#pragma once
// The main window as its presenter sees it.
#include "Presenter/Base/IView.h"

class IMainView : public IView {
public:
    virtual ~IMainView() = default;
    // Raised at the end of the main window's initialisation; the presenter then runs the login.
    Signal<> MainViewInitialized;
};
