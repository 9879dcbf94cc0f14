// The file plumbing of spool.h that does not depend on the system: the copy
// loops and the moving of a replacement. The system calls under them are the
// primitives of spool_os.h.
#include "converter/platform/spool.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "converter/platform/spool_os.h"

namespace quorlex {

namespace {

// The block every copy moves through; allocated, not on the stack, where
// 256 KiB is a lot for a thread. It starts on a page: the kernel's copies
// into a block a few bytes into a page (where a large allocation lands) ran
// at a fraction of their speed on some processors.
constexpr size_t pagesize = 4096;
struct pageblock {
    std::unique_ptr<unsigned char[]> mem = std::make_unique<unsigned char[]>(spoolblock + pagesize);
    unsigned char* get() const {
        return mem.get() + (pagesize - reinterpret_cast<uintptr_t>(mem.get()) % pagesize) % pagesize;
    }
};
pageblock block() { return {}; }

size_t upto(int64_t left) { return left < int64_t(spoolblock) ? size_t(left) : spoolblock; }

void step() {
    if (beforestep != nullptr) beforestep();
}

}  // namespace

void (*beforestep)() = nullptr;

bool tempsink::write(const char* data, size_t len) {
    step();
    const os::syserr err = os::writeall(fd_, reinterpret_cast<const unsigned char*>(data), len);
    if (err != 0) why_ = os::why(err);
    return err == 0;
}

bool tempsink::skip(uint64_t n) {
    os::syserr err = 0;
    if (!os::hole(fd_, n, err)) return sink::skip(n);
    if (err != 0) why_ = os::why(err);
    return err == 0;
}

std::string tempfolder() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? t : os::systemtemp();
}

std::FILE* spoolstream(spooled& s) {
    s = spoolfile();
    if (s.status != spooled::ok) return nullptr;
    os::syserr err = 0;
    std::FILE* f = os::streamof(s.fd, err);
    if (f == nullptr) {
        closefile(s.fd);
        s.fd = -1;
        s.status = spooled::cantcreate;
        s.reason = os::why(err);
    }
    return f;
}

spooled spool(int fd, int64_t skip, int64_t length) {
    spooled s = spoolfile();
    if (s.status != spooled::ok) return s;
    auto buf = block();
    auto fail = [&](enum spooled::status st, os::syserr err) {
        closefile(s.fd);
        s.fd = -1;
        s.status = st;
        s.reason = os::why(err);
        return s;
    };
    os::syserr err = 0;
    while (s.skipped < skip) {
        long long n = os::readsome(fd, buf.get(), upto(skip - s.skipped), err);
        if (n < 0) return fail(spooled::cantread, err);
        if (n == 0) break;
        s.skipped += n;
    }
    if (s.skipped == skip) {
        while (length < 0 || s.size < length) {
            long long n = os::readsome(fd, buf.get(), length < 0 ? spoolblock : upto(length - s.size), err);
            if (n < 0) return fail(spooled::cantread, err);
            if (n == 0) break;
            step();
            if (os::syserr e = os::writeall(s.fd, buf.get(), size_t(n)); e != 0) return fail(spooled::cantwrite, e);
            s.size += n;
        }
    }
    if (os::syserr e = os::rewind(s.fd); e != 0) return fail(spooled::cantwrite, e);
    return s;
}

replacement::replacement(replacement&& other) noexcept { *this = std::move(other); }

replacement& replacement::operator=(replacement&& other) noexcept {
    if (this != &other) {
        abort();
        // The other is left with nothing to abort.
        state_ = std::exchange(other.state_, cantcreate);
        fd_ = std::move(other.fd_);
        lock_ = std::move(other.lock_);
        path_ = std::move(other.path_);
        temp_ = std::exchange(other.temp_, {});
        unnamed_ = std::exchange(other.unnamed_, false);
        made_ = std::exchange(other.made_, false);
        reason_ = std::move(other.reason_);
        mode_ = other.mode_;
        existed_ = other.existed_;
    }
    return *this;
}

replacement::~replacement() { abort(); }

fault patchat(int fd, const char* path, int64_t offset, const unsigned char* data, size_t len) {
    if (offset < 0) return {path, os::why(os::badarg)};
    step();
    if (os::syserr err = os::writeall(fd, data, len, offset); err != 0) return {path, os::why(err)};
    return {};
}

fault copyat(int from, const std::string& fromname, int to, const std::string& toname, int64_t at,
             int64_t len, int64_t fromat) {
    if (at < 0 || len < 0 || fromat < 0) return {toname, os::why(os::badarg)};
    auto buf = block();
    for (int64_t done = 0; done < len;) {
        os::syserr err = 0;
        long long n = os::readat(from, buf.get(), upto(len - done), fromat + done, err);
        if (n < 0) return {fromname, os::why(err)};
        if (n == 0) return {fromname, "ends early"};
        step();
        if (os::syserr e = os::writeall(to, buf.get(), size_t(n), at + done); e != 0) return {toname, os::why(e)};
        done += n;
    }
    return {};
}

}  // namespace quorlex
