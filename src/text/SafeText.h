// Text that came from a server, made safe to show on a terminal or write
// into a log line.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// text with every control byte (below 0x20, and 0x7F) written as \xHH, so
// that no escape sequence reaches a terminal and a line stays one line.
// Every other byte, UTF-8 included, stays as it is.
std::string EscapeControls(std::string_view text);

// text with the user name and password of every URL in it (the part of
// "scheme://user:password@host" before the "@") written as ***, so that a
// log or a terminal shows where a request went but not how it logged in.
std::string MaskCredentials(std::string_view text);

// The last line of a program's output that says anything, without the
// blanks around it and made safe as above; empty when there is none.
std::string LastLineOf(std::string_view output);

}  // namespace quarnel
