/*
 * Tracks which numbers have ended in a run and fires each task once its whole set is in. A run
 * goes from Start through RunUnconditioned and the End reports; the call that finds every task
 * fired stops the run and announces it.
 */
#include "base/DependentTaskList.h"

#include <algorithm>

int DependentTaskList::Add(const std::vector<int>& awaited, Callback callback, int argument) {
    int id = m_nextId++;
    m_tasks.push_back(Task{id, false, awaited, callback, argument});
    return id;
}

void DependentTaskList::Remove(int id) {
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [id](const Task& t) { return t.id == id; }),
                  m_tasks.end());
}

void DependentTaskList::Start() {
    if (m_running) return;
    m_running = true;
    m_ended.clear();
    for (auto& t : m_tasks) t.fired = false;
    Started.Emit();
}

void DependentTaskList::Fire(Task& task) {
    // Marked first, so a callback that reports another End cannot fire the same task twice.
    task.fired = true;
    if (!task.callback.empty()) {
        int result = 0;
        task.callback(task.argument, &result);
    }
}

void DependentTaskList::RunUnconditioned() {
    if (!m_running) return;
    std::size_t count = 0;
    for (std::size_t i = 0; i < m_tasks.size(); ++i) {
        Task& t = m_tasks[i];
        if (t.fired) {
            ++count;
        } else if (t.awaited.empty()) {
            ++count;
            Fire(t);
        }
    }
    // With no tasks 0 equals 0, so an empty run finishes here; End never finishes one.
    if (count == m_tasks.size()) {
        m_running = false;
        AllFired.Emit();
    }
}

void DependentTaskList::End(int number) {
    // Announced even outside a run, though only a run records the number.
    TaskEnded.Emit(number);
    if (!m_running) return;
    m_ended.insert(number);
    std::size_t count = 0;
    for (std::size_t i = 0; i < m_tasks.size(); ++i) {
        Task& t = m_tasks[i];
        if (t.fired) {
            ++count;
            continue;
        }
        // A task awaiting 2 and 5 stays unfired after End(5) and fires on End(2). An empty list
        // counts as ready.
        bool ready = std::all_of(t.awaited.begin(), t.awaited.end(), [&](int n) { return m_ended.count(n) != 0; });
        if (ready) {
            ++count;
            Fire(t);
        }
    }
    if (!m_tasks.empty() && count == m_tasks.size()) {
        // Cleared before the signal so that a handler can call Start.
        m_running = false;
        AllFired.Emit();
    }
}
