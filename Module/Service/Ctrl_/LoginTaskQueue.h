#pragma once
// The work the program does after each login and each reconnection: tasks with levels, called level by
// level; a level starts once every task of the level before has ended. One run per Start, until the last
// level has ended (the queue then resets itself) or Reset interrupts it.
//
// Confined to the user-interface thread, no lock. Tasks may add, end or remove tasks and reset the queue
// from inside their own call: a level whose last task ends inside its call starts the next level there.
// Ids are never reused, so an id kept from an earlier run never names another task.
#include <cstdint>
#include <vector>

#include "base/FastDelegate.h"

class LoginTaskQueue {
public:
    // Called with the registration argument and a pointer to an int set to 0 (not read back).
    using TaskFn = fastdelegate::FastDelegate<void(std::intptr_t argument, int* reserved)>;

    // Appends a task. Added during a run: a level above the current one is called when it is reached; the
    // current level is not called in this run but stays open until the task ends; a lower level waits for
    // the next run.
    int Add(unsigned level, TaskFn task, std::intptr_t argument);
    // Starts a run at the lowest level; nothing while a run goes on.
    void Start();
    // Marks the first task with this id done; the level moves on when it was the last open one. Ignored
    // while no run goes on.
    void End(int id);
    // Ends the run: every task not done, the current level the lowest. Tasks stay registered.
    void Reset();
    // Takes the task out without ending it; a running level left without an open task moves on.
    void Remove(int id);

    bool IsRunning() const { return m_running; }
    unsigned CurrentLevel() const { return m_level; }
    std::size_t Count() const { return m_tasks.size(); }

private:
    struct LoginTask {
        int id;
        unsigned level;
        TaskFn task;
        std::intptr_t argument;
        bool done;
    };

    // The current level has a task that is not done.
    bool LevelOpen() const;
    // Moves to the next level with an open task and runs it; resets when there is none.
    void Advance();
    void RunLevel();
    LoginTask* Find(int id);

    bool m_running = false;
    int m_nextId = 0;
    unsigned m_level = 0;
    // Changes with every level started and every reset, so that a running level's loop notices that a
    // task's call moved the queue on.
    unsigned m_step = 0;
    std::vector<LoginTask> m_tasks;
};
