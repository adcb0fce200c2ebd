#pragma once
// Callbacks that fire once every number they wait for has been reported as ended in the current run.
// Used on its owner's thread only.
#include <set>
#include <vector>

#include "base/FastDelegate.h"
#include "base/Signal.h"

class DependentTaskList {
public:
    // Called with the task's argument and a result word that holds 0 and is not read afterwards.
    using Callback = fastdelegate::FastDelegate<void(int, int*)>;

    Signal<> Started;
    Signal<> AllFired;
    Signal<int> TaskEnded;

    // Returns the task id: 1, 2, 3, ... in registration order.
    int Add(const std::vector<int>& awaited, Callback callback, int argument);
    void Remove(int id);
    // Begins a run (nothing when one is running): forgets reported numbers and re-arms every task.
    void Start();
    // Fires the tasks that wait for nothing.
    void RunUnconditioned();
    // Reports one ended number. Callbacks run while the list is walked: they must not add or remove tasks.
    void End(int number);

    bool IsRunning() const { return m_running; }

private:
    struct Task {
        int id;
        bool fired;
        std::vector<int> awaited;
        Callback callback;
        int argument;
    };
    void Fire(Task& task);

    bool m_running = false;
    int m_nextId = 1;
    std::set<int> m_ended;
    std::vector<Task> m_tasks;
};
