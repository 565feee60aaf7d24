#include "settings/Settings.h"

#include <algorithm>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/OwnFile.h"
#include "release/Manifest.h"
#include "release/Signature.h"
#include "settings/Profile.h"
#include "text/IntConv.h"
#include "text/Translate.h"

namespace quarnel {

std::unique_ptr<TStringList> SettingsList;

namespace {

std::string updateKey;

struct TSettingKey {
    const char* key;
    const char* defaultValue;
};

// In slot order, from NewsUrlSlot on.
constexpr TSettingKey kKeys[] = {
    {"NewsUrl", ""},      {"UpdatesUrl", ""}, {"LinkName", "Quarnel"}, {"Installed", "0"},
    {"CreateBackup", "0"}, {"AtRevision", "0"}, {"RunCustom", "Wow.exe"},
};

// UTF-16 begins with its byte order mark, or, without one, holds an ASCII
// character beside a NUL byte.
bool IsUtf16(const std::string& content) {
    if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) return true;
    return content.size() >= 2 && (content[0] == '\0') != (content[1] == '\0');
}

// Text has no control bytes but tabs and line ends.
bool IsText(const std::string& content) {
    return std::none_of(content.begin(), content.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
    });
}

// The file is replaced through a staged copy in the staging folder, which a
// run empties, so a write cut short leaves nothing behind for long.
void WriteSetting(const char* key, const std::string& value) {
    if (!SettingsList) return;
    const std::string& appDir = (*SettingsList)[AppDirSlot];
    const std::string staging = appDir + kStagingDirName + "/";
    MakeOwnFolder(staging);
    WriteProfileString(kSettingsSection, key, value, appDir + kSettingsFileName, staging);
}

// The whole number text holds, text being key's value in fileName.
int32_t SettingInteger(const char* key, const std::string& text, const std::string& fileName) {
    try {
        return StrToInt(text);
    } catch (const EConvertError& e) {
        throw ESettingValue(e.Message(), Tr("%1 in %2 is not a whole number: '%3'", {key, fileName, text}));
    }
}

}  // namespace

void ApplyDownloadSettings(GFilesThread& worker) {
    if (!SettingsList) return;
    const std::string fileName = (*SettingsList)[AppDirSlot] + kSettingsFileName;
    const auto read = [&](const char* key, const char* defaultValue, int32_t least) {
        const std::string text = GetProfileString(kSettingsSection, key, defaultValue, fileName);
        const int32_t value = SettingInteger(key, text, fileName);
        if (value < least) {
            const std::string cause = Tr("%1 in %2 may not be %3", {key, fileName, text});
            throw ESettingValue(cause, cause);
        }
        return value;
    };
    worker.MaxTransfers = static_cast<unsigned>(read("MaxTransfers", "32", 1));
    worker.MaxDownloadRate = int64_t{read("MaxDownloadRate", "0", 0)} * 1024;
    worker.Retry.firstDelay = std::chrono::milliseconds(read("RetryDelay", "1000", 0));
    // Base addresses separated by blanks, as UpdatesUrl is written.
    worker.Mirrors.clear();
    const std::string mirrors = GetProfileString(kSettingsSection, "Mirrors", "", fileName);
    for (size_t at = 0; at < mirrors.size();) {
        const size_t end = std::min(mirrors.find_first_of(" \t", at), mirrors.size());
        const std::string url = mirrors.substr(at, end - at);
        at = end + 1;
        if (url.empty()) continue;
        std::optional<std::string> base = MirrorBase(url);
        if (!base) {
            const std::string cause =
                Tr("Mirrors in %1 holds '%2', which is not an http:// or https:// address", {fileName, url});
            throw ESettingValue(cause, cause);
        }
        worker.Mirrors.push_back(std::move(*base));
    }
}

bool LoadSettings() {
    SettingsList = std::make_unique<TStringList>();
    updateKey.clear();
    std::string folder = GetCurrentDir();
    // A program started from a menu or another folder finds the client
    // around itself; the rest of the program works in the current folder.
    if (!FileExists(folder + "/" + kSettingsFileName)) {
        const std::string programDir = ExtractFileDir(ProgramPath());
        if (!programDir.empty() && FileExists(programDir + "/" + kSettingsFileName)) {
            SetCurrentDir(programDir);
            folder = GetCurrentDir();
        }
    }
    SettingsList->Add(folder + "/");
    const std::string fileName = (*SettingsList)[AppDirSlot] + kSettingsFileName;
    if (!FileExists(fileName)) return false;
    for (const auto& setting : kKeys)
        SettingsList->Add(GetProfileString(kSettingsSection, setting.key, setting.defaultValue, fileName));
    updateKey = GetProfileString(kSettingsSection, "UpdateKey", "", fileName);
    return true;
}

const std::string& UpdateKeySetting() {
    return updateKey;
}

void CheckUpdateSettings() {
    const std::string fileName = (*SettingsList)[AppDirSlot] + kSettingsFileName;
    std::string content;
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    char buffer[4096];
    for (int32_t n; (n = file.Read(buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
    if (IsUtf16(content)) throw EIniFileError(Tr("%1 is UTF-16 text; save it as UTF-8", {fileName}));
    if (!IsText(content)) throw EIniFileError(Tr("%1 is not a text file", {fileName}));
    if (!ProfileSectionExists(kSettingsSection, fileName))
        throw EIniFileError(Tr("%1 has no [%2] section", {fileName, kSettingsSection}));
    // No value read from the file holds a line end.
    const std::string url = GetProfileString(kSettingsSection, "UpdatesUrl", "\n", fileName);
    if (url == "\n") throw EIniFileError(Tr("%1 has no UpdatesUrl in [%2]", {fileName, kSettingsSection}));
    if (url.empty()) throw EIniFileError(Tr("UpdatesUrl in %1 is empty", {fileName}));
    try {
        if (!updateKey.empty()) TPublicKey::Parse(updateKey);
    } catch (const ESignature& e) {
        throw EIniFileError(Tr("UpdateKey in %1: %2", {fileName, e.Message()}));
    }
}

int32_t IntegerSetting(TSettingSlot slot) {
    return SettingInteger(kKeys[slot - NewsUrlSlot].key, (*SettingsList)[slot],
                          (*SettingsList)[AppDirSlot] + kSettingsFileName);
}

void ReleaseSettings() {
    SettingsList.reset();
    updateKey.clear();
}

void WriteInstalledMarker() {
    WriteSetting("Installed", "1");
}

void UpdateRevision(const std::string& value) {
    WriteSetting("AtRevision", value);
}

}  // namespace quarnel
