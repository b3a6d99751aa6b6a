// Windows: pipes and the console are written as they are (a write waits for the reader).
#include "record/output_descriptor.h"

namespace kantrel::record {

int OpenWithoutWaiting(int, bool) {
    return -1;
}

bool WaitUntilWritable(int, int) {
    return true;
}

} // namespace kantrel::record
