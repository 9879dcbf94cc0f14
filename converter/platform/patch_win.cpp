// Patches on Windows: the room made first, then the bytes written, with no
// journal: a console that is closed or a failed write meanwhile can leave a
// part written. patch_linux.cpp is the Linux half.
#include "converter/platform/patch.h"

namespace quorlex {

std::string journalof(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".quorlex-undo";
}

rollback undojournal(int, const std::string&) { return {}; }

putfault putpatch(int from, const std::string& fromname, int to, const std::string& toname, int64_t at,
                  int64_t len) {
    putfault f;
    fault w = makeroom(to, toname, at, len);
    if (!w) w = copyat(from, fromname, to, toname, at, len);
    f.where = w.where;
    f.why = w.why;
    if (w && w.where != toname) f.side = putfault::copy;
    return f;
}

}  // namespace quorlex
