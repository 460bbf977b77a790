// Threads and monitors on Windows: a thread of the system, a slim
// reader/writer lock and a condition variable.
#include "platform/threads.h"
#include "util/util.h"

#include <cstdlib>
#include <windows.h>

// Both types live in memory from checked_alloc and are used through pointers. A started thread
// enters thread_main with its PlatformThread, so that struct stays allocated until
// platform_thread_join has waited for the thread, and it must not be used after the join. A
// monitor pairs one lock with one condition: platform_monitor_wait is called with the lock held,
// gives it up while asleep and holds it again on return.
struct PlatformThread {
    HANDLE handle;
    void (*run)(void *);
    void *data;
};

struct PlatformMonitor {
    SRWLOCK lock;
    CONDITION_VARIABLE cond;
};

namespace {

DWORD WINAPI thread_main(LPVOID arg)
{
    PlatformThread *t = static_cast<PlatformThread *>(arg);
    t->run(t->data);
    return 0;
}

} // namespace

PlatformThread *platform_thread_start(void (*run)(void *), void *data)
{
    PlatformThread *t = static_cast<PlatformThread *>(checked_alloc(sizeof(PlatformThread)));
    t->run = run;
    t->data = data;
    // With this flag the 256 KiB is the reserved stack; without it the number would be the initial
    // commit.
    t->handle = CreateThread(nullptr, 256 << 10, thread_main, t, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t->handle) {
        std::free(t);
        return nullptr;
    }
    return t;
}

void platform_thread_join(PlatformThread *t)
{
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
    std::free(t);
}

PlatformMonitor *platform_monitor_new()
{
    PlatformMonitor *m = static_cast<PlatformMonitor *>(checked_alloc(sizeof(PlatformMonitor)));
    InitializeSRWLock(&m->lock);
    InitializeConditionVariable(&m->cond);
    return m;
}

void platform_monitor_free(PlatformMonitor *m)
{
    std::free(m);
}

void platform_monitor_lock(PlatformMonitor *m)
{
    AcquireSRWLockExclusive(&m->lock);
}

void platform_monitor_unlock(PlatformMonitor *m)
{
    ReleaseSRWLockExclusive(&m->lock);
}

void platform_monitor_wait(PlatformMonitor *m)
{
    // Wake-ups can be spurious, so a caller tests its condition again.
    SleepConditionVariableSRW(&m->cond, &m->lock, INFINITE, 0);
}

void platform_monitor_wake(PlatformMonitor *m)
{
    WakeAllConditionVariable(&m->cond);
}
