// The dump reader's source on Windows: read through the descriptor.
#include "converter/platform/filesource.h"

#include "converter/platform/files.h"

namespace quorlex {

std::unique_ptr<source> filesource(int fd, size_t) { return std::make_unique<fdsource>(fd); }

}  // namespace quorlex
