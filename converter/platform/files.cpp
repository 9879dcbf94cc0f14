// The part of files.h that is the same on every platform.
#include "converter/platform/files.h"

#include "converter/platform/process.h"

namespace quorlex {

output openstdout(int infd) {
    output out;
    if (wasclosed(1)) return out;
    binarymode(1);
    if (samefd(1, infd)) {
        out.status = output::same;
        return out;
    }
    if (!lockoutput(1)) {
        out.status = output::busy;
        return out;
    }
    out.status = output::ok;
    out.fd = 1;
    return out;
}

}  // namespace quorlex
