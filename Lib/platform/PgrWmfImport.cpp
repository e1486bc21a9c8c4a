// Windows metafiles turned into EMF records as they are loaded.
#include "PgrMetafile.h"

namespace pagora::detail {

bool ConvertWmfToEmf(const std::uint8_t*, std::size_t, const TWmfPlaceable&, std::vector<std::uint8_t>&) {
    return false;
}

}  // namespace pagora::detail
