// The live-presenter set and the completion check, with completions delivered by the timer service and
// the manual dispatcher: a deleted presenter's completion does nothing (also when a new presenter lives
// at its address), a cancelled one does nothing, one without context runs; every context is deleted
// once by whoever carried it.
#include "Presenter/Base/LivePresenterSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Module/Service/ITimer.h"
#include "Module/Service/DispatchTask.h"
#include "platform/win32/Window.h"
#include "platform/win32/testing/ManualTickSource.h"
#include "tests/support/AppEnvironment.h"

namespace {

int g_contextsDeleted = 0;

struct CountedContext : CancelContext {
    ~CountedContext() override { ++g_contextsDeleted; }
};

// A presenter with a virtual destructor, as most are: touching a destroyed one would read its vtable.
class PollingPresenter {
public:
    PollingPresenter(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {
        LivePresenterSet::Add(this);
    }
    virtual ~PollingPresenter() { LivePresenterSet::Remove(this); }

    CountedContext* StartTimer() {
        auto* context = LivePresenterSet::Stamp(new CountedContext, this);
        GetModule<ITimer>()->SetTimer(10, PresenterCompletion(this, &PollingPresenter::OnTick), 1, context);
        return context;
    }
    // A request answered from the store's thread, as controllers answer through DispatchRequest.
    void StartTask(bool stamped = true) {
        AsyContext* context = stamped ? LivePresenterSet::Stamp(new CountedContext, this) : new CountedContext;
        DispatchRequest<int>(GetModule<ITrdDispatch>(), LogicalThread::Store,
                             PresenterCompletion(this, &PollingPresenter::OnTaskDone), context, [](int& r) { r = 7; });
    }
    // A task whose completion is a lambda: it starts with the check itself.
    void StartLambdaTask() {
        DispatchTask(GetModule<ITrdDispatch>(), LogicalThread::Store,
                     std::unique_ptr<CountedContext>(LivePresenterSet::Stamp(new CountedContext, this)),
                     [](CountedContext&) {}, LogicalThread::UI, [this](CountedContext& context) {
                         if (!LivePresenterSet::MayComplete(&context)) return;
                         m_log.push_back(m_name + ":lambda");
                     });
    }
    void StartTimerWithoutContext() {
        GetModule<ITimer>()->SetTimer(10, PresenterCompletion(this, &PollingPresenter::OnTick), 1, nullptr);
    }

private:
    void OnTick(AsyContext*, TimerTick*) { m_log.push_back(m_name + ":tick"); }
    void OnTaskDone(AsyContext*, int* result) { m_log.push_back(m_name + ":task" + std::to_string(*result)); }

    std::string m_name;
    std::vector<std::string>& m_log;
};

class LivePresenterSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_contextsDeleted = 0;
        env.LoadModules<AppEnvironment::Threads::Manual>();
    }
    // Lets the timers fire and the dispatcher's queues run.
    void Deliver() {
        for (int i = 0; i < 3; ++i) {
            ticks.Advance(10);
            win32::PumpPendingMessages();
            env.Dispatcher().RunUntilIdle();
        }
    }
    win32::ManualTickSource ticks;
    AppEnvironment env;
    std::vector<std::string> log;
};

TEST_F(LivePresenterSetTest, ACompletionOfADeletedPresenterDoesNothingAlsoWhenANewOneTookItsAddress) {
    // Two presenters at one address, one after the other.
    alignas(PollingPresenter) unsigned char storage[sizeof(PollingPresenter)];
    auto* first = new (storage) PollingPresenter("first", log);
    first->StartTimer();
    first->StartTask();
    first->StartLambdaTask();
    first->~PollingPresenter();
    auto* second = new (storage) PollingPresenter("second", log);
    ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
    EXPECT_TRUE(LivePresenterSet::Contains(second));
    Deliver();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(g_contextsDeleted, 3);
    // the new one's own completions reach it
    second->StartTimer();
    second->StartTask();
    second->StartLambdaTask();
    Deliver();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"second:lambda", "second:task7", "second:tick"}));
    second->~PollingPresenter();

    // gone from the heap, nothing at its address
    auto* gone = new PollingPresenter("gone", log);
    gone->StartTimer();
    gone->StartTask();
    gone->StartLambdaTask();
    delete gone;
    Deliver();
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(g_contextsDeleted, 9);
}

TEST_F(LivePresenterSetTest, ACancelledCompletionDoesNothingWhileItsPresenterLives) {
    PollingPresenter presenter("live", log);
    presenter.StartTimer()->m_cancel = 1;
    presenter.StartTimer();
    Deliver();
    EXPECT_EQ(log, (std::vector<std::string>{"live:tick"}));
    EXPECT_TRUE(LivePresenterSet::Contains(&presenter));
    EXPECT_EQ(g_contextsDeleted, 2);
}

TEST_F(LivePresenterSetTest, ACompletionWithoutContextRunsOneWithAnUnstampedContextDoesNot) {
    PollingPresenter presenter("live", log);
    presenter.StartTimerWithoutContext();
    presenter.StartTask(false);
    Deliver();
    EXPECT_EQ(log, (std::vector<std::string>{"live:tick"}));
    EXPECT_EQ(g_contextsDeleted, 1);
}

TEST(LivePresenterSetIds, IdsAreNeverGivenTwiceAndAStampBeforeEnteringKeepsItsId) {
    int a = 0, b = 0;
    const LivePresenterSet::Id first = LivePresenterSet::Add(&a);
    EXPECT_NE(first, 0);
    EXPECT_EQ(LivePresenterSet::Add(&a), first);  // already in: unchanged
    EXPECT_TRUE(LivePresenterSet::IsLive(first));
    EXPECT_TRUE(LivePresenterSet::Remove(&a));
    EXPECT_FALSE(LivePresenterSet::Remove(&a));
    EXPECT_FALSE(LivePresenterSet::Contains(&a));
    EXPECT_FALSE(LivePresenterSet::IsLive(first));
    const LivePresenterSet::Id again = LivePresenterSet::Add(&a);
    EXPECT_GT(again, first);  // the same address, a new id
    EXPECT_FALSE(LivePresenterSet::IsLive(first));

    // a request started during construction, before the presenter enters the set
    AsyContext early;
    LivePresenterSet::Stamp(&early, &b);
    EXPECT_FALSE(LivePresenterSet::MayComplete(&early));
    LivePresenterSet::Add(&b);
    EXPECT_TRUE(LivePresenterSet::MayComplete(&early));
    LivePresenterSet::Remove(&b);
    LivePresenterSet::Remove(&a);
    EXPECT_FALSE(LivePresenterSet::MayComplete(&early));
    EXPECT_FALSE(LivePresenterSet::IsLive(0));
    EXPECT_TRUE(LivePresenterSet::MayComplete(nullptr));
}

}  // namespace
