// Linked into every test of the ThreadSanitizer build (VISTARO_TSAN): what
// TSan must be told about Debian's Qt, which is not built with it.

#include <QThreadPool>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#include <functional>

// Starting a program. Clang 14's TSan takes every clone() for a fork and
// sets its own books up again in the child. QProcess starts a program with
// clone(CLONE_VM | CLONE_VFORK): the child shares the parent's memory, and
// so those books, which breaks TSan at once ("CHECK failed ... thr->slot").
// Such a child only runs until it executes the program, while the parent
// waits, so it goes to the system's clone() unseen; any other clone() goes
// to TSan's own.
extern "C" int __interceptor_clone(int (*fn)(void *), void *stack, int flags, void *arg, pid_t *parentTid, void *tls,
                                   pid_t *childTid);

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) noexcept
{
    va_list rest;
    va_start(rest, arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    if (flags & CLONE_VM) {
        using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
        static const auto system = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
        return system(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}

// Work handed to a pool thread. The pool queues it under a QMutex, a futex
// TSan does not see, so a pool thread that takes it from the queue (rather
// than one started for it) seems to race with everything the work's sender
// did before. Our code's calls come here first (Qt's own calls inside the
// library do not); the hand-over is told to TSan, then Qt's start() queues
// the work as always. The work is wrapped before the hand-over, and the
// wrapper stays where std::function put it, so the pool thread reads
// nothing of it before it acquires.
namespace {
struct HandedOver {
    std::function<void()> work;
    void operator()()
    {
        __tsan_acquire(this);
        work();
    }
};
} // namespace

void QThreadPool::start(std::function<void()> work, int priority)
{
    using Start = void (*)(QThreadPool *, std::function<void()>, int);
    static const auto system = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "_ZN11QThreadPool5startESt8functionIFvvEEi"));
    std::function<void()> wrapped = HandedOver{std::move(work)};
    __tsan_release(wrapped.target<HandedOver>());
    system(this, std::move(wrapped), priority);
}
