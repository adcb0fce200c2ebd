/*
 * Runs the added tasks level by level. A level's tasks are called in the order they were added,
 * and the next level starts once End or Remove has settled the last open one. Start begins at
 * level 0, or at the lowest level above it when that has no tasks.
 */
#include "Module/Service/Ctrl_/LoginTaskQueue.h"

#include <algorithm>
#include <optional>

int LoginTaskQueue::Add(unsigned level, TaskFn task, std::intptr_t argument) {
    const int id = m_nextId++;
    m_tasks.push_back(LoginTask{id, level, task, argument, false});
    return id;
}

void LoginTaskQueue::Start() {
    if (m_running) return;
    m_running = true;
    if (LevelOpen()) {
        RunLevel();
    } else {
        Advance();
    }
}

void LoginTaskQueue::End(int id) {
    if (!m_running) return;
    LoginTask* task = Find(id);
    if (!task) return;
    task->done = true;
    if (!LevelOpen()) Advance();
}

// Keeps the tasks, so another Start runs them again; the new step stops a RunLevel still on the
// stack.
void LoginTaskQueue::Reset() {
    m_running = false;
    m_level = 0;
    ++m_step;
    for (LoginTask& t : m_tasks) t.done = false;
}

void LoginTaskQueue::Remove(int id) {
    auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [id](const LoginTask& t) { return t.id == id; });
    if (it == m_tasks.end()) return;
    m_tasks.erase(it);
    // Nobody is left to end the level: it would hold the run until the next disconnection.
    if (m_running && !LevelOpen()) Advance();
}

bool LoginTaskQueue::LevelOpen() const {
    return std::any_of(m_tasks.begin(), m_tasks.end(),
                       [this](const LoginTask& t) { return t.level == m_level && !t.done; });
}

// Levels may have gaps: with open tasks at 2 and 5 after level 0, next becomes 2.
void LoginTaskQueue::Advance() {
    std::optional<unsigned> next;
    for (const LoginTask& t : m_tasks) {
        if (!t.done && t.level > m_level && (!next || t.level < *next)) next = t.level;
    }
    if (!next) {
        Reset();
        return;
    }
    m_level = *next;
    RunLevel();
}

void LoginTaskQueue::RunLevel() {
    const unsigned step = ++m_step;
    // Holds ids, not pointers, because a called task may Add or Remove and so move the elements.
    std::vector<int> snapshot;
    for (const LoginTask& t : m_tasks) {
        if (t.level == m_level && !t.done) snapshot.push_back(t.id);
    }
    for (int id : snapshot) {
        if (m_step != step) return;  // a call ended the level or reset the queue
        const LoginTask* task = Find(id);
        if (!task || task->done) continue;
        const TaskFn fn = task->task;
        const std::intptr_t argument = task->argument;
        int reserved = 0;
        // A task with an empty function still holds its level until End or Remove.
        if (!fn.empty()) fn(argument, &reserved);
    }
}

LoginTaskQueue::LoginTask* LoginTaskQueue::Find(int id) {
    for (LoginTask& t : m_tasks) {
        if (t.id == id) return &t;
    }
    return nullptr;
}
