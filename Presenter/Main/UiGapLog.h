#pragma once
// For measurements of the running program (KESTRIX_UI_GAPS=1): a 10 ms timer on the user-interface thread
// (the shortest period a timer has) and, once a second, a log line with the longest gap between two of its
// ticks in that second, in real time and in the thread's own CPU time (what it spent on work of its own
// between the ticks, however long it waited for a processor). The gap includes the period itself.
class ITimer;

class UiGapLog {
public:
    // Starts the timer on `timer` (the user-interface thread's); again: nothing.
    static void Start(ITimer* timer);
    // Ends it, with the line of the second begun; before the timer's module goes.
    static void Stop();
};
