// The operator's secret key file, which signs the releases.
#pragma once

#include <string>

#include "release/Signature.h"

namespace quarnel {

// Writes a new key pair's secret key into fileName, readable and writable
// by its owner alone, and returns it. An existing file is never replaced:
// it may be the key that the launchers out there trust. Raises EFCreateError.
TSecretKey CreateKeyFile(const std::string& fileName);

// The key a key file holds; raises EInOutError when it cannot be read and
// ESignature when it is no key file.
TSecretKey ReadKeyFile(const std::string& fileName);

}  // namespace quarnel
