// A descriptor owned by the code that holds it: closed when the owner goes,
// moved but never copied. The last close of an output is its last write
// check, so close() says whether it succeeded; release() hands the number
// on without closing it. owned<> is the same for any kind of handle.
#pragma once

namespace quorlex {

// Closes fd; false when that fails (the last chance to see a write error).
bool closefile(int fd);

// kind gives the handle's type, the value of none, and how one is closed.
template <class kind>
class owned {
public:
    using type = typename kind::type;

    owned() = default;
    explicit owned(type h) : h_(h) {}
    owned(owned&& other) noexcept : h_(other.release()) {}
    owned& operator=(owned&& other) noexcept {
        if (this != &other) {
            close();
            h_ = other.release();
        }
        return *this;
    }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    ~owned() { close(); }

    type get() const { return h_; }
    bool open() const { return h_ != kind::none(); }

    // Closes it now, if open; false when that fails.
    bool close() {
        bool ok = !open() || kind::close(h_);
        h_ = kind::none();
        return ok;
    }
    type release() {
        type h = h_;
        h_ = kind::none();
        return h;
    }

private:
    type h_ = kind::none();
};

struct fdkind {
    using type = int;
    static int none() { return -1; }
    static bool close(int fd) { return closefile(fd); }
};

using ownedfd = owned<fdkind>;

}  // namespace quorlex
