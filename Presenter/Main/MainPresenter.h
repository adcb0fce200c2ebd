#pragma once
// The process-wide presenter of the main window. Creating it opens the main window, whose
// initialisation runs the login; when the login fails or is cancelled the presenter is gone again
// before Create returns, and the application shuts down.
class IMainView;

class MainPresenter {
public:
    static void Create();
    static MainPresenter* Instance();
    // Deletes the instance and clears the pointer.
    static void Destroy();

    virtual ~MainPresenter();

private:
    MainPresenter();
    void OnViewInitialized();
    void OnExitReady();

    IMainView* m_view = nullptr;
};
