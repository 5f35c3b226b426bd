#include "thread_priority.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace mossgate::audio_backend {

#ifdef _WIN32

void raiseThreadPriority(ThreadRole role)
{
    if (role == ThreadRole::Decoding)
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
}

#else

namespace {

rlim_t softLimit(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return limit.rlim_cur;
}

} // namespace

void raiseThreadPriority(ThreadRole role)
{
    // Real-time for the output alone, low in the range: the sound server's
    // own threads stay above it. SCHED_RESET_ON_FORK keeps it from children.
    if (role == ThreadRole::Output) {
        if (const rlim_t allowed = softLimit(RLIMIT_RTPRIO); allowed > 0) {
            sched_param parameter{};
            parameter.sched_priority = int(std::min<rlim_t>(allowed, 5));
            if (pthread_setschedparam(pthread_self(), SCHED_RR | SCHED_RESET_ON_FORK, &parameter) == 0)
                return;
        }
    }
    // Otherwise a lower nice value, where RLIMIT_NICE lets it go below 0
    // (the limit is 20 minus the lowest nice value allowed).
    const int floor = 20 - int(std::min<rlim_t>(softLimit(RLIMIT_NICE), 40));
    const int wanted = std::max(role == ThreadRole::Output ? -11 : -5, floor);
    const auto thread = id_t(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && wanted < current)
        setpriority(PRIO_PROCESS, thread, wanted);
}

#endif

} // namespace mossgate::audio_backend
