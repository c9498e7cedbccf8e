// The Qt binding of the GUI-thread call: posted calls run later, on the GUI thread, in order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HandlerGuard.h"
#include "QtGuiThread.h"
#include "RecordedErrors.h"

namespace {

using namespace std::chrono_literals;

// What the posted calls saw, shared between the posting thread and the GUI thread.
struct Record {
    // lock guards both vectors. Add appends a value and its thread together, so entries pair up by
    // index.
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;

    void Add(int n) {
        std::lock_guard guard(lock);
        order.push_back(n);
        threads.push_back(std::this_thread::get_id());
    }
    std::size_t Count() {
        std::lock_guard guard(lock);
        return order.size();
    }
};

// The poster is joined before the count is checked, so a count of 0 shows that Post only queues.
// qWaitFor runs the event loop for up to 5000 ms. Every recorded thread must be the test's own
// thread, which runs that loop.
TEST(QtGuiThread, CallsFromAnotherThreadRunLaterOnTheGuiThreadInOrder) {
    platform::QtGuiThread gui;
    auto record = std::make_shared<Record>();
    std::thread poster([&gui, record] {
        for (int n = 0; n < 5; ++n) gui.Post([record, n] { record->Add(n); });
    });
    poster.join();
    EXPECT_EQ(record->Count(), 0u) << "a call ran before the event loop came to it";

    ASSERT_TRUE(QTest::qWaitFor([&] { return record->Count() == 5; }, 5000));
    std::lock_guard guard(record->lock);
    EXPECT_EQ(record->order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const auto& id : record->threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// The first posted call throws, yet the second still runs, and the error text is shown exactly
// once.
TEST(QtGuiThread, AnEscapingExceptionIsShownAndLaterCallsStillRun) {
    RecordedErrors shown;
    platform::QtGuiThread gui;
    auto record = std::make_shared<Record>();
    gui.Post([] { throw std::runtime_error("handler failed"); });
    gui.Post([record] { record->Add(1); });

    EXPECT_TRUE(QTest::qWaitFor([&] { return record->Count() == 1; }, 5000));
    EXPECT_EQ(shown.Texts(), (std::vector<std::string>{"handler failed"}));
}

// A use_count of 2 shows that the queued call holds a copy of record. When it drops back to 1, the
// binding's destruction has destroyed the call unrun, and processEvents then runs nothing.
TEST(QtGuiThread, CallsStillQueuedWhenTheBindingIsDestroyedAreDroppedUnrun) {
    auto record = std::make_shared<Record>();
    {
        platform::QtGuiThread gui;
        gui.Post([record] { record->Add(1); });
        EXPECT_EQ(record.use_count(), 2);
    }
    EXPECT_EQ(record.use_count(), 1) << "the dropped call was not destroyed";
    QCoreApplication::processEvents();
    EXPECT_EQ(record->Count(), 0u);
}

}  // namespace
