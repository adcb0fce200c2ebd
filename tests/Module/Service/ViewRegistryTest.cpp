/*
 * Registers window classes under view interfaces and checks what the registry creates from them: a
 * new object on each request, made from the class registered first, and null for an interface with
 * no registration. The registry is a singleton, so the fixture resets it before and after each
 * test; otherwise registrations would carry over.
 */
#include "Module/Service/ViewRegistry.h"

#include <gtest/gtest.h>

#include "Presenter/Base/IView.h"
#include "platform/soui/Render.h"

namespace {

class IChatView : public IView {
public:
    virtual ~IChatView() = default;
    virtual int Kind() const = 0;
};
class IOtherView : public IView {
public:
    virtual ~IOtherView() = default;
};

// The view part sits behind another base, so the registry must hand out the adjusted pointer.
struct Padding {
    virtual ~Padding() = default;
    long pad = 0;
};
// Kind() returns K, so a test can tell which of two registered classes was created.
template <int K>
class ChatWindow : public Padding, public IChatView {
public:
    void CreateView(int, int) override {}
    void CloseView() override {}
    void Reserved() override {}
    void ReleaseView() override {}
    void SetTheme(const ThemeData&, int) override {}
    int Kind() const override { return K; }
};

class ViewRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ViewRegistry::Instance().Reset(); }
    void TearDown() override { ViewRegistry::Instance().Reset(); }
};

TEST_F(ViewRegistryTest, EachCallMakesANewWindowOfTheFirstRegistration) {
    RegisterView<IChatView, ChatWindow<1>>();
    RegisterView<IChatView, ChatWindow<2>>();
    IChatView* a = NewView<IChatView>();
    IChatView* b = NewView<IChatView>();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Kind(), 1);
    EXPECT_EQ(b->Kind(), 1);
    EXPECT_EQ(NewView<IOtherView>(), nullptr);
    delete a;
    delete b;
}

TEST_F(ViewRegistryTest, TableHoldsAHundredEntries) {
    // Repeating the same pair still takes an entry each time, until the 101st finds the table full
    // and adds none.
    for (int i = 0; i < 101; ++i) RegisterView<IChatView, ChatWindow<1>>();
    EXPECT_EQ(ViewRegistry::Instance().Count(), ViewRegistry::kMaxEntries);
}

}  // namespace
