#include "ViewList.h"

#include "Module/Service/ViewRegistry.h"
#include "Presenter/Main/IMainView.h"
#include "View/Main/MainDlg.h"

void RegisterStaticViews() { RegisterView<IMainView, SOUI::CMainDlg>(); }
