// The launcher entry on the user's desktop, made on the first run.
#pragma once

#include <string>

namespace quarnel {

// The user's desktop folder without a trailing "/": XDG_DESKTOP_DIR from
// ~/.config/user-dirs.dirs when it names one, else ~/Desktop; on Windows the
// shell's Desktop folder.
std::string DesktopDirectory();

// Writes name + ".desktop", executable, into the desktop folder, or into the
// user's applications menu ($XDG_DATA_HOME/applications, by default
// ~/.local/share/applications) when there is no desktop folder; it starts the
// running program with folder as its working folder, description as its
// comment and the picture file icon as its icon. On Windows it is the shell
// link name + ".lnk" on the desktop, which shows the program's own icon.
// Nothing for an empty name; a failure leaves the entry missing and is not
// reported.
void CreateDesktopShortcut(const std::string& name, const std::string& folder, const std::string& description,
                           const std::string& icon);

}  // namespace quarnel
