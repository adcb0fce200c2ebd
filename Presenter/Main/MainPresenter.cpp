#include "Presenter/Main/MainPresenter.h"

#include "Module/Service/DispatchTask.h"
#include "Module/Service/IApp.h"
#include "Module/Service/ModuleRegistry.h"
#include "Module/Service/ViewRegistry.h"
#include "Presenter/Base/DesktopHelpers.h"
#include "Presenter/Main/IMainView.h"
#include "base/Logger.h"

namespace {
MainPresenter* g_mainPresenter = nullptr;
}

void MainPresenter::Create() {
    if (g_mainPresenter) return;
    g_mainPresenter = new MainPresenter;
    if (!g_mainPresenter->m_view) {
        // No main window to log in through: the same as a cancelled login.
        KLOG_WARN("Main", u"no main window; the login cannot run");
        Destroy();
        return;
    }
    g_mainPresenter->m_view->CreateView(GetLanguageIndex(), GetDpiScalePercent());
}

MainPresenter* MainPresenter::Instance() { return g_mainPresenter; }

void MainPresenter::Destroy() {
    MainPresenter* p = g_mainPresenter;
    g_mainPresenter = nullptr;
    delete p;
}

MainPresenter::MainPresenter() {
    m_view = NewView<IMainView>();
    if (m_view) m_view->MainViewInitialized.Connect(this, &MainPresenter::OnViewInitialized);
    if (IApp* app = GetModule<IApp>()) app->ExitReady.Connect(this, &MainPresenter::OnExitReady);
}

MainPresenter::~MainPresenter() {
    if (IApp* app = GetModule<IApp>()) app->ExitReady.Disconnect(this, &MainPresenter::OnExitReady);
    if (m_view) {
        m_view->MainViewInitialized.Disconnect(this, &MainPresenter::OnViewInitialized);
        m_view->CloseView();
        m_view->ReleaseView();
        m_view = nullptr;
    }
}

void MainPresenter::OnViewInitialized() {
    // The login window is not part of the client yet, so no login can succeed: end as cancelled.
    KLOG_INFO("Main", u"login cancelled");
    Destroy();
}

void MainPresenter::OnExitReady() { DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::UI, [] { Destroy(); }); }
