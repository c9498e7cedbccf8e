// explicit_bzero is glibc's guaranteed wipe; the one place that names it.
#include "Wipe.h"

#include <string.h>

namespace platform {

void Wipe(void* Data, std::size_t Count) noexcept {
    if (Data != nullptr && Count != 0) explicit_bzero(Data, Count);
}

}  // namespace platform
