// GTK's file chooser behind the file dialogs of this layer.
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "base/StringHelper.h"
#include "platform/soui/FileDialog.h"
#include "platform/soui/MessageLoop.h"
#include "platform/soui/SApplication.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {

// A button's text as GTK's own dialogs write it, in the desktop's language (SetDesktopLanguage).
const char* Gtk(const char* text) { return g_dgettext("gtk30", text); }

// Shows the dialog and runs a nested loop of the library (the thread's messages and timers go on) until
// it answers; closing it answers GTK_RESPONSE_DELETE_EVENT.
gint RunModal(GtkDialog* dialog) {
    // Shared by the response handler and this stack frame: the handler stores the answer here and
    // quits the loop, so it must be disconnected before the function returns.
    struct Wait {
        SMessageLoop* loop = nullptr;
        // Stays at this value if the loop ends without an answer from the dialog, which the caller
        // then treats as not accepted.
        gint response = GTK_RESPONSE_NONE;
    } wait;
    SApplication* app = SApplication::getSingletonPtr();
    IMsgLoopFactory* factory = app ? app->GetMsgLoopFactory() : nullptr;
    // The application's factory makes the loop when there is one, and the same factory has to
    // destroy it below; a plain loop is deleted instead.
    wait.loop = factory ? factory->CreateMsgLoop() : new SMessageLoop;
    gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->response = response;
        w->loop->Quit();
    }), &wait);
    // closed by the desktop: answered, and kept until the caller destroys it
    gulong keep = g_signal_connect(dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }),
                                   nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
    wait.loop->Run();
    g_signal_handler_disconnect(dialog, handler);
    g_signal_handler_disconnect(dialog, keep);
    if (factory) factory->DestroyMsgLoop(wait.loop);
    else delete wait.loop;
    return wait.response;
}

// Keeps no state between calls: the public methods differ only in how they call Choose and hand
// over its paths, and each blocks until the dialog is answered.
class GtkFileDialogs : public IFileDialogs {
public:
    bool Run(const FileDialogRequest& request, SStringW& chosen) override {
        int filter = -1;
        return RunWithFilter(request, chosen, filter);
    }

    // A cancelled dialog leaves both chosen and filter as the caller passed them.
    bool RunWithFilter(const FileDialogRequest& request, SStringW& chosen, int& filter) override {
        std::vector<SStringW> paths;
        if (!Choose(request, false, paths, &filter) || paths.empty()) return false;
        chosen = paths.front();
        return true;
    }

    bool RunMultiple(const FileDialogRequest& request, std::vector<SStringW>& chosen) override {
        std::vector<SStringW> paths;
        // Several files can be picked only when opening; a save or folder request still goes
        // through here and yields a single path.
        if (!Choose(request, request.kind == FileDialogRequest::OpenFile, paths) || paths.empty()) return false;
        chosen = std::move(paths);
        return true;
    }

private:
    // Builds the dialog, runs it and appends the picked paths to chosen. False means it was not
    // accepted or gave no path.
    static bool Choose(const FileDialogRequest& request, bool multiple, std::vector<SStringW>& chosen,
                       int* selectedFilter = nullptr) {
        const bool save = request.kind == FileDialogRequest::SaveFile;
        const bool open = request.kind == FileDialogRequest::OpenFile;
        GtkWindow* parent = nullptr;
        // An owner that has no native window yet leaves the dialog without a parent.
        if (request.owner && request.owner->GetNative())
            parent = static_cast<GtkWindow*>(request.owner->GetNative()->GetNativeHandle());
        std::string title = StringHelper::CStringToUtf8(request.title);
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title.empty() ? nullptr : title.c_str(), parent,
            save ? GTK_FILE_CHOOSER_ACTION_SAVE
                 : open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
            Gtk("_Cancel"), GTK_RESPONSE_CANCEL, Gtk(save ? "_Save" : open ? "_Open" : "_Select"), GTK_RESPONSE_ACCEPT, nullptr);
        g_object_ref(dialog);  // ours until destroyed below, whatever happens while it runs
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_file_chooser_set_local_only(chooser, request.localOnly);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.overwritePrompt);
            if (!request.fileName.IsEmpty())
                gtk_file_chooser_set_current_name(chooser, StringHelper::CStringToUtf8(request.fileName).c_str());
        }
        // Borrowed pointers in the order of request.filters, kept so that the chooser's active
        // filter can be turned back into an index.
        std::vector<GtkFileFilter*> filters;
        for (const FileDialogFilter& f : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            filters.push_back(filter);
            gtk_file_filter_set_name(filter, StringHelper::CStringToUtf8(f.name).c_str());
            for (const SStringW& p : f.patterns) gtk_file_filter_add_pattern(filter, StringHelper::CStringToUtf8(p).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
        }
        bool ok = false;
        if (RunModal(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            // The list and its strings are ours to free. GTK leaves out files without a local
            // path, so an accepted dialog can still bring an empty list.
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* n = names; n; n = n->next) chosen.push_back(StringHelper::Utf8ToCString(static_cast<const char*>(n->data)));
            g_slist_free_full(names, g_free);
            ok = !chosen.empty();
            if (selectedFilter) {
                // With three filters and the second active this gives 1. An active filter that is
                // not one of ours gives 0, and a request without filters gives -1.
                auto it = std::find(filters.begin(), filters.end(), gtk_file_chooser_get_filter(chooser));
                *selectedFilter = it == filters.end() ? (filters.empty() ? -1 : 0) : static_cast<int>(it - filters.begin());
            }
        }
        // Destroying closes the window and drops GTK's own reference; the one taken above goes
        // last, so the pointer stays valid until then.
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
        return ok;
    }
};

}  // namespace

std::unique_ptr<IFileDialogs> CreateGtkFileDialogs() { return std::make_unique<GtkFileDialogs>(); }

}  // namespace SOUI
