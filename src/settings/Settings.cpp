#include "settings/Settings.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/OwnFile.h"
#include "release/Manifest.h"
#include "release/Signature.h"
#include "settings/Profile.h"
#include "text/IntConv.h"
#include "text/SafeText.h"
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
// The keys read besides those of the slots.
constexpr const char* kOtherKeys[] = {"UpdateKey", "MaxTransfers", "MaxDownloadRate", "RetryDelay", "Mirrors"};

char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The fewest letters to insert, delete or replace to make a into b, case aside.
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const size_t replace = diagonal + (FoldCase(a[i - 1]) == FoldCase(b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, replace});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known key a key of the file most likely meant: none when it is one
// (case aside), or when none is within two letters and a third of its length.
std::optional<std::string> NearestKey(const std::string& key) {
    std::vector<std::string_view> known;
    for (const auto& setting : kKeys) known.emplace_back(setting.key);
    known.insert(known.end(), std::begin(kOtherKeys), std::end(kOtherKeys));
    std::optional<std::string> nearest;
    size_t best = std::min<size_t>(2, key.size() / 3);
    for (const std::string_view name : known) {
        const size_t distance = EditDistance(key, name);
        if (distance == 0) return std::nullopt;
        if (distance <= best && (!nearest || distance < best)) {
            nearest = std::string(name);
            best = distance;
        }
    }
    return nearest;
}

// Only an address the downloads can use: one that names another scheme would
// fail every run as if the connection were down. An address without a scheme
// is taken as http:// by the transfers.
bool IsHttpAddress(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return true;
    std::string name(url.substr(0, scheme));
    std::transform(name.begin(), name.end(), name.begin(), FoldCase);
    return name == "http" || name == "https";
}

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
        throw ESettingValue(e.Message() + " " + Tr("(%1 in %2)", {key, fileName}),
                            Tr("%1 in %2 is not a whole number: '%3'", {key, fileName, text}));
    }
}

}  // namespace

void ApplyDownloadSettings(GFilesThread& worker) {
    if (!SettingsList) return;
    const std::string fileName = (*SettingsList)[AppDirSlot] + kSettingsFileName;
    if (!IsHttpAddress((*SettingsList)[UpdatesUrlSlot])) {
        const std::string cause = Tr("UpdatesUrl in %1 is '%2', which is not an http:// or https:// address",
                                     {fileName, MaskCredentials((*SettingsList)[UpdatesUrlSlot])});
        throw ESettingValue(cause, cause);
    }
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
            const std::string cause = Tr("Mirrors in %1 holds '%2', which is not an http:// or https:// address",
                                         {fileName, MaskCredentials(url)});
            throw ESettingValue(cause, cause);
        }
        worker.Mirrors.push_back(std::move(*base));
    }
    worker.SettingsNotes.clear();
    std::vector<std::string> warned;
    for (std::string key : ProfileKeys(kSettingsSection, fileName)) {
        const std::optional<std::string> nearest = NearestKey(key);
        if (!nearest) continue;
        const std::string note =
            Tr("%1 in %2 is not a setting and is ignored; did you mean %3?", {key, fileName, *nearest});
        std::transform(key.begin(), key.end(), key.begin(), FoldCase);
        if (std::find(warned.begin(), warned.end(), key) != warned.end()) continue;
        warned.push_back(key);
        worker.SettingsNotes.push_back(note);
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
