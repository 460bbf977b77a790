// GoogleTest's port hook, for the Windows build with MinGW-w64's win32
// thread model, whose libstdc++ (GCC 12) has no std::mutex or
// std::condition_variable: Notification, the one class GoogleTest makes of
// them, over an atomic flag. GoogleTest uses it only to start the threads of
// its own thread tests.
#ifndef DOVRA_GTEST_CUSTOM_PORT_H
#define DOVRA_GTEST_CUSTOM_PORT_H

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : notified_(false) {}
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify() { notified_.store(true, std::memory_order_release); }
    void WaitForNotification()
    {
        while (!notified_.load(std::memory_order_acquire)) {
        }
    }

private:
    std::atomic<bool> notified_;
};

} // namespace internal
} // namespace testing

#endif
