// Unpacking a downloaded archive into its place, apart from any worker, so
// that other threads can unpack too.
#pragma once

#include <functional>
#include <string>

#include "platform/Stream.h"
#include "support/BZip2.h"

namespace quarnel {

using TUnpackCopy = std::function<void(TStream& source, TStream& destination)>;

// Opens archive, lets copy write its decompressed bytes to a new file and
// puts that file in destination's place once it is whole, then deletes the
// archive. An archive that cannot be opened stays; any other failure
// leaves the old destination as it was and the archive deleted. Raises on failure.
void InstallUnpacked(const std::string& archive, const std::string& destination, const TUnpackCopy& copy);

// Copies the decompressed bytes of source into destination, calling
// progress as compressed bytes are taken in; raises when the source ends
// before the end-of-stream mark.
void CopyUnpacked(TStream& source, TStream& destination, const TBZProgressEvent& progress);

}  // namespace quarnel
