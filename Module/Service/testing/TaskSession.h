#pragma once
// A scripted session whose login tasks the test runs by hand: RegTask keeps each task with its level,
// RunLevel runs those of one level as a login (IsLoginTaskRun 1) or a reconnection (0), and EndTask
// records the ids the modules end.
#include <map>
#include <vector>

#include "Module/Service/testing/ScriptedUserSession.h"

class TaskSession : public ScriptedUserSession {
public:
    struct Task {
        unsigned level = 0;
        TaskFn fn;
    };
    int RegTask(unsigned level, TaskFn task, std::intptr_t) override {
        tasks[++m_last] = {level, task};
        return m_last;
    }
    void UnregTask(int id) override { tasks.erase(id); }
    void EndTask(int id) override { ended.push_back(id); }
    int IsLoginTaskRun() override { return byLogin; }

    // Runs every task of `level` in registration order.
    void RunLevel(unsigned level, bool login = true) {
        byLogin = login ? 1 : 0;
        for (auto& [id, task] : tasks)
            if (task.level == level) task.fn(0, nullptr);
    }
    std::vector<unsigned> Levels() const {
        std::vector<unsigned> levels;
        for (const auto& [id, task] : tasks) levels.push_back(task.level);
        return levels;
    }

    std::map<int, Task> tasks;
    std::vector<int> ended;
    int byLogin = 1;

private:
    int m_last = 0;
};
