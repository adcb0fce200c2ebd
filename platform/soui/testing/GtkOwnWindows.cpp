/*
 * Finds GTK's toplevel windows in this process by title or by tooltip type and reads their label
 * texts by walking the widget tree. Each query looks at the windows as they are at that moment and
 * keeps nothing between calls. GTK is used directly, so call from the UI thread.
 */
#include "platform/soui/testing/GtkOwnWindows.h"

#include <gtk/gtk.h>

#include <cstring>

namespace SOUI {
namespace {

void Collect(GtkWidget* widget, std::vector<std::string>& texts) {
    if (GTK_IS_LABEL(widget)) {
        // Gives the label as it was set, with mnemonic underscores and markup, unlike
        // gtk_label_get_text. Button captions are found this way too, through the label inside the
        // button.
        const char* text = gtk_label_get_label(GTK_LABEL(widget));
        if (text && *text) texts.emplace_back(text);
    }
    if (GTK_IS_CONTAINER(widget))  // the dialog's own parts too
        gtk_container_forall(GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer data) {
            Collect(child, *static_cast<std::vector<std::string>*>(data));
        }, &texts);
}

GtkWindow* Shown(const char* title) {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !found; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        const char* name = gtk_window_get_title(window);
        if (name && std::strcmp(name, title) == 0 && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
    }
    // The list is the caller's to free, but its windows are not, so the found pointer is a
    // borrowed one.
    g_list_free(windows);
    return found;
}

}  // namespace

std::vector<std::string> DesktopDialogTexts(const char* title) {
    std::vector<std::string> texts;
    if (GtkWindow* window = Shown(title)) Collect(GTK_WIDGET(window), texts);
    return texts;
}

bool ShownToolTip(std::string& text, RECT& place) {
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w && !shown; w = w->next) {
        GtkWidget* window = GTK_WIDGET(w->data);
        // A tooltip window can exist without being on screen, hence the test for mapped.
        if (gtk_window_get_type_hint(GTK_WINDOW(window)) != GDK_WINDOW_TYPE_HINT_TOOLTIP || !gtk_widget_get_mapped(window))
            continue;
        std::vector<std::string> texts;
        Collect(window, texts);
        text = texts.empty() ? std::string() : texts.front();
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
        // From origin and size to edges: a tooltip at (100, 50) of 80 by 20 gives {100, 50, 180,
        // 70}.
        place = RECT{x, y, x + gtk_widget_get_allocated_width(window), y + gtk_widget_get_allocated_height(window)};
        shown = true;
    }
    g_list_free(windows);
    return shown;
}

bool CancelDesktopDialog(const char* title) {
    GtkWindow* window = Shown(title);
    if (!window || !GTK_IS_DIALOG(window)) return false;
    gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    return true;
}

}  // namespace SOUI
