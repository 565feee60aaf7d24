// The run's staging folder between runs.
#pragma once

#include <string>

namespace quarnel {

// Empties the staging folder (ending in "/") of everything a run left in it
// but the known mirrors (a plain file) and its partial folder, which goes
// too when it has grown past kPartialLimit; a folder left empty goes. Links under the folders' names
// are removed, never followed; raises EInOutError when either name holds
// what cannot be removed (a FIFO, device or socket).
void ClearStaging(const std::string& staging);

}  // namespace quarnel
