// The language the user reads, as the system's settings for this process say.
#pragma once

#include <string>

namespace quarnel {

// The user's locale name as the system gives it ("ru_RU.UTF-8", "ru-RU",
// "C"); empty when none is set.
std::string UserLocaleName();

}  // namespace quarnel
