// Threads and monitors on POSIX: pthreads.
#include "platform/threads.h"
#include "util/util.h"

#include <cstdlib>
#include <pthread.h>
#include <signal.h>

struct PlatformThread {
    pthread_t thread;
    void (*run)(void *);
    void *data;
};

struct PlatformMonitor {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

namespace {

void *thread_main(void *arg)
{
    PlatformThread *t = static_cast<PlatformThread *>(arg);
    t->run(t->data);
    return nullptr;
}

} // namespace

PlatformThread *platform_thread_start(void (*run)(void *), void *data)
{
    PlatformThread *t = static_cast<PlatformThread *>(checked_alloc(sizeof(PlatformThread)));
    t->run = run;
    t->data = data;
    // A small stack: the thread only writes (and an address-space cap on a
    // worker process counts every stack whole).
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 << 10);
    // It takes no signals: one meant to interrupt the process reaches the
    // thread whose reads it is to cut short.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    int started = pthread_create(&t->thread, &attr, thread_main, t);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        std::free(t);
        return nullptr;
    }
    return t;
}

void platform_thread_join(PlatformThread *t)
{
    pthread_join(t->thread, nullptr);
    std::free(t);
}

PlatformMonitor *platform_monitor_new()
{
    PlatformMonitor *m = static_cast<PlatformMonitor *>(checked_alloc(sizeof(PlatformMonitor)));
    pthread_mutex_init(&m->mutex, nullptr);
    pthread_cond_init(&m->cond, nullptr);
    return m;
}

void platform_monitor_free(PlatformMonitor *m)
{
    pthread_cond_destroy(&m->cond);
    pthread_mutex_destroy(&m->mutex);
    std::free(m);
}

void platform_monitor_lock(PlatformMonitor *m)
{
    pthread_mutex_lock(&m->mutex);
}

void platform_monitor_unlock(PlatformMonitor *m)
{
    pthread_mutex_unlock(&m->mutex);
}

void platform_monitor_wait(PlatformMonitor *m)
{
    pthread_cond_wait(&m->cond, &m->mutex);
}

void platform_monitor_wake(PlatformMonitor *m)
{
    pthread_cond_broadcast(&m->cond);
}
