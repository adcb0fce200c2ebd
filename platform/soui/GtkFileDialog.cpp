// GTK's file chooser behind the file dialogs of this layer.
#include <gtk/gtk.h>

#include "base/StringHelper.h"
#include "platform/soui/FileDialog.h"
#include "platform/soui/SHostWnd.h"

namespace SOUI {
namespace {

class GtkFileDialogs : public IFileDialogs {
public:
    bool Run(const FileDialogRequest& request, SStringW& chosen) override {
        const bool save = request.kind == FileDialogRequest::SaveFile;
        GtkWindow* parent = nullptr;
        if (request.owner && request.owner->GetNative())
            parent = static_cast<GtkWindow*>(request.owner->GetNative()->GetNativeHandle());
        std::string title = StringHelper::CStringToUtf8(request.title);
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title.empty() ? nullptr : title.c_str(), parent,
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, save ? "_Save" : "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_file_chooser_set_local_only(chooser, request.localOnly);
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, request.overwritePrompt);
            if (!request.fileName.IsEmpty())
                gtk_file_chooser_set_current_name(chooser, StringHelper::CStringToUtf8(request.fileName).c_str());
        }
        for (const FileDialogFilter& f : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, StringHelper::CStringToUtf8(f.name).c_str());
            for (const SStringW& p : f.patterns) gtk_file_filter_add_pattern(filter, StringHelper::CStringToUtf8(p).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
        }
        bool ok = false;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
                chosen = StringHelper::Utf8ToCString(name);
                ok = true;
                g_free(name);
            }
        }
        gtk_widget_destroy(dialog);
        return ok;
    }
};

}  // namespace

std::unique_ptr<IFileDialogs> CreateGtkFileDialogs() { return std::make_unique<GtkFileDialogs>(); }

}  // namespace SOUI
