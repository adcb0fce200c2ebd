#include "platform/win32/EndSignals.h"

#include <glib-unix.h>

#include <csignal>
#include <thread>
#include <vector>

#include "platform/win32/Thread.h"

namespace {

struct Watch {
    std::function<void(int)> onEnd;
    bool asked = false;  // watch thread only
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::vector<GSource*> sources;
    std::thread thread;
};
Watch* g_watch = nullptr;

struct Source {
    Watch* watch;
    int signal;
};

gboolean OnSignal(gpointer p) {
    auto* s = static_cast<Source*>(p);
    if (s->watch->asked) {
        // asked again while the exit runs (a second Ctrl+C, a session that lost patience): the process
        // ends at once, as without the watch
        std::signal(s->signal, SIG_DFL);
        std::raise(s->signal);
        return G_SOURCE_REMOVE;
    }
    s->watch->asked = true;
    s->watch->onEnd(s->signal);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void WatchEndSignals(std::function<void(int)> onEnd) {
    StopWatchingEndSignals();
    auto* w = new Watch;
    w->onEnd = std::move(onEnd);
    w->context = g_main_context_new();
    w->loop = g_main_loop_new(w->context, FALSE);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        GSource* source = g_unix_signal_source_new(signal);
        g_source_set_callback(source, &OnSignal, new Source{w, signal}, [](gpointer p) { delete static_cast<Source*>(p); });
        g_source_attach(source, w->context);
        w->sources.push_back(source);
    }
    w->thread = StartThread([w] {
        g_main_context_push_thread_default(w->context);
        g_main_loop_run(w->loop);
        g_main_context_pop_thread_default(w->context);
    });
    g_watch = w;
}

void StopWatchingEndSignals() {
    Watch* w = g_watch;
    if (!w) return;
    g_watch = nullptr;
    // through the context: a quit before the thread has entered g_main_loop_run would be lost (the run
    // marks the loop running), and the join would never end
    g_main_context_invoke(
        w->context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        w->loop);
    w->thread.join();
    // GLib puts the default action back once a signal has no source left
    for (GSource* source : w->sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_main_loop_unref(w->loop);
    g_main_context_unref(w->context);
    delete w;
}
