// SIGINT, SIGTERM and SIGHUP held back while an object of blocked lives: a
// signal sent meanwhile takes effect once it goes. For the steps that must
// not be cut in the middle by anything the process can catch.
#pragma once

#include <csignal>

#include <pthread.h>

namespace quorlex {

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};

class blocked {
public:
    blocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : caught) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    blocked(const blocked&) = delete;
    blocked& operator=(const blocked&) = delete;

private:
    sigset_t old_;
};

}  // namespace quorlex
