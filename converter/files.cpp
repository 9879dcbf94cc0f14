// The part of files.h that is the same on every platform.
#include "converter/files.h"

namespace quorlex {

output openstdout(int infd) {
    output out;
    binarymode(1);
    if (samefd(1, infd)) {
        out.status = output::same;
        return out;
    }
    out.status = output::ok;
    out.fd = 1;
    return out;
}

}  // namespace quorlex
