// A thread and a monitor (a lock with one condition), for the dovra
// command's background writer. Built into the command only: the library
// starts no thread.
#ifndef DOVRA_PLATFORM_THREADS_H
#define DOVRA_PLATFORM_THREADS_H

struct PlatformThread;
struct PlatformMonitor;

// Runs `run(data)` on a new thread, which takes no signals (POSIX); null
// when none can be started.
PlatformThread *platform_thread_start(void (*run)(void *data), void *data);
// Waits for it to return, and frees it.
void platform_thread_join(PlatformThread *thread);

PlatformMonitor *platform_monitor_new();
void platform_monitor_free(PlatformMonitor *monitor);
void platform_monitor_lock(PlatformMonitor *monitor);
void platform_monitor_unlock(PlatformMonitor *monitor);
// Unlocks, waits to be woken (or wakes for no reason: test again), locks.
void platform_monitor_wait(PlatformMonitor *monitor);
// Wakes every thread waiting.
void platform_monitor_wake(PlatformMonitor *monitor);

#endif
