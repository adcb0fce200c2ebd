/*
 * Checks the delegates, which pair an object with a member function, and the signals that call a
 * list of them. A delegate's equality decides which connection Disconnect removes. An emission
 * works through a snapshot of the connections in order, so listeners may connect, disconnect, emit
 * again or destroy the signal while it runs. The listeners here record their calls in a log, and
 * the tests compare that log with the expected order.
 */
#include "base/Signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/CString.h"

namespace {

struct Listener {
    // Not owned; several listeners share one log, so it shows the order of calls across them.
    std::vector<std::string>* log;
    std::string name;
    void OnInt(int v) { log->push_back(name + ":" + std::to_string(v)); }
    void OnText(CString s) {
        s += u"!";  // each listener works on its own copy
        log->push_back(name + ":" + std::to_string(s.GetLength()));
    }
};

// Takes up room in front of Listener inside Derived, so that converting a Derived pointer to a
// Listener pointer changes the address.
struct Base1 {
    virtual ~Base1() = default;
    int pad = 1;
};
struct Derived : Base1, Listener {
    Derived(std::vector<std::string>* l, std::string n) : Listener{l, std::move(n)} {}
};

TEST(FastDelegateTest, EqualityIsObjectAndFunction) {
    std::vector<std::string> log;
    Listener a{&log, "a"}, b{&log, "b"};
    using D = fastdelegate::FastDelegate<void(int)>;
    EXPECT_TRUE(D().empty());
    // Two delegates built separately compare equal; Disconnect by object and function relies on
    // this.
    EXPECT_EQ(D(&a, &Listener::OnInt), D(&a, &Listener::OnInt));
    EXPECT_NE(D(&a, &Listener::OnInt), D(&b, &Listener::OnInt));
    EXPECT_NE(D(&a, &Listener::OnInt), D());
    // a base in the middle of a derived object: the object word is adjusted to the declaring class
    Derived d(&log, "d");
    D viaDerived(&d, &Listener::OnInt);
    D viaBase(static_cast<Listener*>(&d), &Listener::OnInt);
    // Equal only if the object address was adjusted in both; the raw addresses of the two pointers
    // differ.
    EXPECT_EQ(viaDerived, viaBase);
    viaDerived(5);
    EXPECT_EQ(log, (std::vector<std::string>{"d:5"}));
}

bool OddOnly(int v) { return v % 2 != 0; }

struct Doubler {
    // Tells a call that was held back from one that ran and returned 0.
    int calls = 0;
    int Twice(int v) { return ++calls, 2 * v; }
};

TEST(FastDelegateTest, AGatedMemberRunsOnlyWhenTheGateLetsItAndDiffersFromThePlainOne) {
    Doubler d;
    fastdelegate::FastDelegate<int(int)> gated;
    gated.bind_gated<&OddOnly>(&d, &Doubler::Twice);
    EXPECT_EQ(gated(3), 6);
    EXPECT_EQ(gated(4), 0);  // the gate said no: R(), the member not called
    EXPECT_EQ(d.calls, 1);
    // The gate is part of a delegate's identity: same object, same member, yet not equal.
    EXPECT_NE(gated, (fastdelegate::FastDelegate<int(int)>(&d, &Doubler::Twice)));
    // With a null object the delegate stays empty, gate or not.
    gated.bind_gated<&OddOnly>(static_cast<Doubler*>(nullptr), &Doubler::Twice);
    EXPECT_TRUE(gated.empty());
}

TEST(SignalTest, EmitsInConnectionOrderWithDuplicates) {
    std::vector<std::string> log;
    Listener a{&log, "a"}, b{&log, "b"};
    Signal<int> sig;
    sig.Emit(0);  // nobody listens
    sig.Connect(&a, &Listener::OnInt);
    sig.Connect(&b, &Listener::OnInt);
    sig.Connect(&a, &Listener::OnInt);
    sig.Connect(Signal<int>::Delegate());  // empty: ignored
    // Three, because the same delegate may be connected twice and the empty one is not stored.
    EXPECT_EQ(sig.Count(), 3u);
    sig.EmitInt(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "a:1"}));
    sig.Disconnect(&a, &Listener::OnInt);  // removes the first of the two
    log.clear();
    sig.Emit(2);
    // The remaining order is b, a, which shows that the earlier of a's two connections was
    // removed.
    EXPECT_EQ(log, (std::vector<std::string>{"b:2", "a:2"}));
    sig.Disconnect(&b, &Listener::OnInt);  // not connected any more: nothing happens
    // Of three connections, a's first and b's only one are gone, which leaves a's second.
    EXPECT_EQ(sig.Count(), 1u);
}

TEST(SignalTest, StringListenersEachGetTheirOwnCopy) {
    std::vector<std::string> log;
    Listener a{&log, "a"}, b{&log, "b"};
    Signal<CString> sig;
    sig.Connect(&a, &Listener::OnText);
    sig.Connect(&b, &Listener::OnText);
    CString text(u"abc");
    sig.EmitString(text);
    // Each length is 4, for "abc!". With a shared string the second listener would see "abc!" and
    // report 5.
    EXPECT_EQ(log, (std::vector<std::string>{"a:4", "b:4"}));
    EXPECT_EQ(text, CString(u"abc"));
}

// Changes during an emission act on the Signal, not on the running snapshot.
struct Mutator {
    // While this is null, First changes no connections.
    Signal<>* sig = nullptr;
    // Points at the test's own unique_ptr, so that First can destroy the signal that is calling
    // it.
    std::unique_ptr<Signal<>>* owner = nullptr;
    std::vector<std::string> log;
    void First() {
        log.push_back("first");
        if (sig) {
            sig->Disconnect(this, &Mutator::Second);
            sig->Connect(this, &Mutator::Late);
        }
        if (owner) owner->reset();  // destroys the Signal mid-emission
    }
    void Second() { log.push_back("second"); }
    void Late() { log.push_back("late"); }
    // Emits from inside an emission. The log size bounds the recursion: calls one and two emit
    // again, the third does not.
    void Reenter() {
        log.push_back("reenter");
        if (log.size() < 3) sig->Emit();
    }
};

TEST(SignalTest, ListenerChangesTakeEffectAtTheNextEmission) {
    Mutator m;
    Signal<> sig;
    m.sig = &sig;
    sig.Connect(&m, &Mutator::First);
    sig.Connect(&m, &Mutator::Second);
    sig.Emit0();
    EXPECT_EQ(m.log, (std::vector<std::string>{"first", "second"}));  // disconnected, yet called this time
    m.log.clear();
    // Keeps First from connecting Late a second time, so the second emission shows just the effect
    // of the first.
    m.sig = nullptr;
    sig.Emit();
    EXPECT_EQ(m.log, (std::vector<std::string>{"first", "late"}));
}

TEST(SignalTest, ListenerMayDestroyTheSignalOrEmitAgain) {
    Mutator m;
    auto sig = std::make_unique<Signal<>>();
    m.owner = &sig;
    sig->Connect(&m, &Mutator::First);
    sig->Connect(&m, &Mutator::Second);
    sig->Emit();
    EXPECT_EQ(sig, nullptr);
    // Second is still called after the signal is gone, so the running emission must not depend on
    // the Signal object.
    EXPECT_EQ(m.log, (std::vector<std::string>{"first", "second"}));

    Mutator r;
    Signal<> again;
    r.sig = &again;
    again.Connect(&r, &Mutator::Reenter);
    again.Emit();
    EXPECT_EQ(r.log, (std::vector<std::string>{"reenter", "reenter", "reenter"}));
}

TEST(SignalTest, ArgumentsUpToFour) {
    struct L {
        int sum = 0;
        void Four(int a, int b, int c, int d) { sum = a + b + c + d; }
        // A listener answers through the pointer it is given, since Emit itself hands back no
        // result here.
        void Veto(int* flag) { *flag = 1; }
    } l;
    Signal<int, int, int, int> four;
    four.Connect(&l, &L::Four);
    four.Emit4(1, 2, 3, 4);
    EXPECT_EQ(l.sum, 10);
    Signal<int*> query;
    query.Connect(&l, &L::Veto);
    int veto = 0;
    query.EmitPointer(&veto);
    EXPECT_EQ(veto, 1);
}

}  // namespace
