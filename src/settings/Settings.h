// The launcher's settings: _settings.ini in the client folder (the one the
// launcher was started from, or its own), read once into SettingsList, of which nothing ever changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/Exceptions.h"
#include "release/ClientFolder.h"
#include "release/StringList.h"
#include "update/GetFilesThr.h"

namespace quarnel {

enum TSettingSlot {
    AppDirSlot = 0,
    NewsUrlSlot,
    UpdatesUrlSlot,
    LinkNameSlot,
    InstalledSlot,
    CreateBackupSlot,
    AtRevisionSlot,
    RunCustomSlot,
};

inline constexpr const char* kSettingsSection = "main";

// A setting whose text the program cannot take. Message() is what the
// conversion says of the text, with the key and the file after it, for the
// error box; Cause() says it all in one line of the player's language.
class ESettingValue : public EConvertError {
public:
    ESettingValue(const std::string& message, std::string cause)
        : EConvertError(message), cause_(std::move(cause)) {}
    const std::string& Cause() const { return cause_; }

private:
    std::string cause_;
};

// The program-wide list; touched on the UI thread only. Empty after release.
extern std::unique_ptr<TStringList> SettingsList;

// Creates SettingsList with AppDir (the current folder and "/") and, when
// the settings file exists, the seven values as read. A settings file missing
// from the current folder is looked for beside the program's executable, and
// when found there that folder becomes the current one. False when neither
// has it.
bool LoadSettings();
// UpdateKey of the loaded settings file, read with the others and kept out
// of SettingsList's slots: the public key whose signature a release must
// carry; empty when none is configured, and after release.
const std::string& UpdateKeySetting();
// For a program that has no use without an update address: raises
// EIniFileError naming what keeps the loaded settings file from giving one
// (UTF-16 text, not text at all, no [main] section, no or an empty
// UpdatesUrl, an UpdateKey that is not a public key). Only after LoadSettings has found the file.
void CheckUpdateSettings();
// A whole-number setting of the loaded file (CreateBackup, AtRevision);
// raises ESettingValue for a text that is none.
int32_t IntegerSetting(TSettingSlot slot);
// Releases SettingsList; later writes are dropped, as nobody is left to use them.
void ReleaseSettings();

// Marks the first-run set-up done: Installed=1.
void WriteInstalledMarker();
// Gives a worker the download settings of [main], read from the file when
// called: MaxTransfers (downloads at once, 32 by default), MaxDownloadRate
// (KB/s over all of them, 0 for no limit, the default) and RetryDelay (the
// milliseconds before the first retry of a broken download, 1000 by
// default). A run holds the first and the last to their maxima
// (GFilesThread::BoundSettings). Raises ESettingValue for a value that does
// not read or is too small, and for an UpdatesUrl or a Mirrors entry that is
// not an http:// or https:// address. Gives the worker a note for its log
// on each key of [main] that is none the program reads but near one.
void ApplyDownloadSettings(GFilesThread& worker);

// Stores the reached revision as AtRevision. Raises "Unable to write to %s".
void UpdateRevision(const std::string& value);

}  // namespace quarnel
