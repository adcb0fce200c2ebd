// kx-crash-notice <caption> <text>: the box that tells the user the client crashed, which the crashed
// client starts from its crash handler and waits for. A message box without owner: the caption, the text
// and one OK button; it ends with status 0 once closed, 1 when it cannot be shown (no display, or the
// windows kept off screen with KX_UI_HEADLESS=1), 2 for a wrong call.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char* caption = argv[1];
    const char* text = argv[2];
    const char* headless = std::getenv("KX_UI_HEADLESS");
    if (headless && std::strcmp(headless, "1") == 0) return 1;
    int none = 1;
    char** program = argv;
    if (!gtk_init_check(&none, &program)) return 1;
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), caption);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_role(GTK_WINDOW(box), "kx-crash-notice");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return 0;
}
