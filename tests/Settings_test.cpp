#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Exceptions.h"
#include "settings/Settings.h"
#include "support/TempDir.h"
#include "support/WorkerHarness.h"

using namespace quarnel;
using namespace quarnel::test;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void TearDown() override { ReleaseSettings(); }

    TempDir dir;
    CurrentDir current{dir.Path()};
    std::string appDir = dir.Path().generic_string() + "/";
};

}  // namespace

TEST_F(SettingsTest, LoadsTheSevenValuesInSlotOrder) {
    const std::string longValue(3000, 'n');
    const struct {
        const char* name;
        std::string file;
        TStringList slots;  // from NewsUrlSlot on
    } cases[] = {
        {"empty file", "", {"", "", "Quarnel", "0", "0", "0", "Wow.exe"}},
        {"no main section", "[other]\r\nNewsUrl=x\r\n", {"", "", "Quarnel", "0", "0", "0", "Wow.exe"}},
        {"every key",
         "[main]\r\nNewsUrl=http://n/\r\nUpdatesUrl=http://u/\r\nLinkName=Game\r\nInstalled=1\r\n"
         "CreateBackup=1\r\nAtRevision=12\r\nRunCustom=bin/game\r\n",
         {"http://n/", "http://u/", "Game", "1", "1", "12", "bin/game"}},
        {"case, blanks and quotes", "[MAIN]\ninstalled = 0 \nATREVISION=\nlinkname=\"My Game\"\n",
         {"", "", "My Game", "0", "0", "", "Wow.exe"}},
        {"long value", "[main]\r\nNewsUrl=" + longValue + "\r\n",
         {longValue.substr(0, 2047), "", "Quarnel", "0", "0", "0", "Wow.exe"}},
    };
    for (const auto& c : cases) {
        dir.Write("_settings.ini", c.file);
        ASSERT_TRUE(LoadSettings()) << c.name;
        TStringList expected{appDir};
        for (const auto& slot : c.slots) expected.Add(slot);
        EXPECT_EQ(*SettingsList, expected) << c.name;
    }
}

TEST_F(SettingsTest, AMissingFileLeavesOnlyTheFolder) {
    EXPECT_FALSE(LoadSettings());
    EXPECT_EQ(*SettingsList, TStringList{appDir});
}

TEST_F(SettingsTest, WritesGoToTheFileAndNeverToTheList) {
    dir.Write("_settings.ini", "; launcher\r\n[main]\r\nInstalled=0\r\nAtRevision=3\r\n");
    ASSERT_TRUE(LoadSettings());
    WriteInstalledMarker();
    UpdateRevision("15");
    EXPECT_EQ(dir.Read("_settings.ini"), "; launcher\r\n[main]\r\nInstalled=1\r\nAtRevision=15\r\n");
    EXPECT_EQ((*SettingsList)[InstalledSlot], "0");
    EXPECT_EQ((*SettingsList)[AtRevisionSlot], "3") << "a later worker still starts from the start-up revision";
}

TEST_F(SettingsTest, AFileDeletedMeanwhileIsMadeAnew) {
    dir.Write("_settings.ini", "[main]\r\nNewsUrl=x\r\n");
    ASSERT_TRUE(LoadSettings());
    std::filesystem::remove(dir / "_settings.ini");
    UpdateRevision("15");
    EXPECT_EQ(dir.Read("_settings.ini"), "[main]\r\nAtRevision=15\r\n");
}

TEST_F(SettingsTest, ARefusedWriteNamesTheFile) {
    dir.Write("_settings.ini", "[main]\r\n");
    ASSERT_TRUE(LoadSettings());
    std::filesystem::remove(dir / "_settings.ini");
    std::filesystem::create_directory(dir / "_settings.ini");
    try {
        UpdateRevision("15");
        FAIL() << "the write was not refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + appDir + "_settings.ini");
    }
}

TEST_F(SettingsTest, ALateStoreAfterReleaseIsDropped) {
    dir.Write("_settings.ini", "[main]\r\nAtRevision=3\r\n");
    ASSERT_TRUE(LoadSettings());
    ReleaseSettings();
    UpdateRevision("15");
    EXPECT_EQ(dir.Read("_settings.ini"), "[main]\r\nAtRevision=3\r\n");
}

TEST_F(SettingsTest, UpdateKeyIsReadBesideTheSlots) {
    dir.Write("_settings.ini", "[main]\r\nUpdatesUrl=u\r\nUpdateKey=the-key\r\n");
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(UpdateKeySetting(), "the-key");
    EXPECT_EQ(SettingsList->Count(), 8);
    dir.Write("_settings.ini", "[main]\r\nUpdatesUrl=u\r\n");
    ASSERT_TRUE(LoadSettings());
    EXPECT_EQ(UpdateKeySetting(), "");
}

TEST_F(SettingsTest, DownloadSettingsReachTheWorkerAndBadOnesAreRefused) {
    const struct {
        std::string file;
        unsigned transfers;
        int64_t rate;
        int retryDelay;
        bool refused;
    } cases[] = {
        {"[main]\r\n", 32, 0, 1000, false},
        {"[main]\r\nMaxTransfers=3\r\nMaxDownloadRate=512\r\nRetryDelay=20\r\n", 3, 512 * 1024, 20, false},
        {"[main]\r\nMaxTransfers=0\r\n", 0, 0, 0, true},
        {"[main]\r\nMaxDownloadRate=-1\r\n", 0, 0, 0, true},
        {"[main]\r\nRetryDelay=soon\r\n", 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        dir.Write("_settings.ini", c.file);
        ASSERT_TRUE(LoadSettings()) << c.file;
        test::WorkerHarness h;
        h.Run([&](test::ScriptedWorker& w) {
            if (c.refused) {
                EXPECT_THROW(ApplyDownloadSettings(w), EConvertError) << c.file;
                return;
            }
            ApplyDownloadSettings(w);
            EXPECT_EQ(w.MaxTransfers, c.transfers) << c.file;
            EXPECT_EQ(w.MaxDownloadRate, c.rate) << c.file;
            EXPECT_EQ(w.Retry.firstDelay, std::chrono::milliseconds(c.retryDelay)) << c.file;
        });
    }
}

// The error box shows the conversion's words; the cause names the key and
// the file, for the log and the line where a run's failure shows.
TEST_F(SettingsTest, MirrorsAreBaseAddressesSeparatedByBlanks) {
    dir.Write("_settings.ini", "[main]\r\nMirrors= http://a.example/q  https://b.example:8080/q/\thttp://c.example\r\n");
    ASSERT_TRUE(LoadSettings());
    test::WorkerHarness h;
    h.Run([&](test::ScriptedWorker& w) {
        ApplyDownloadSettings(w);
        EXPECT_EQ(w.Mirrors,
                  (std::vector<std::string>{"http://a.example/q/", "https://b.example:8080/q/", "http://c.example/"}));
    });
}

TEST_F(SettingsTest, AnUpdateAddressOfTheWebIsTakenWhateverTheCaseOfItsScheme) {
    for (const char* url : {"http://u.example/q/", "HTTPS://u.example/q/", "u.example/q/", ""}) {
        dir.Write("_settings.ini", std::string("[main]\r\nUpdatesUrl=") + url + "\r\n");
        ASSERT_TRUE(LoadSettings());
        test::WorkerHarness h;
        h.Run([&](test::ScriptedWorker& w) { EXPECT_NO_THROW(ApplyDownloadSettings(w)) << url; });
    }
}

// A key misspelt is ignored as any unknown key is; the run's log says which
// key it most likely meant, once, and says nothing of a key far from all.
TEST_F(SettingsTest, AMisspeltKeyIsToldWithTheNearestKnownKey) {
    const std::string file = appDir + "_settings.ini";
    dir.Write("_settings.ini",
              "[main]\r\nUpdateUrl=http://u/\r\nMirror=http://m/\r\nmaxtransfer=4\r\nATREVISION=3\r\n"
              "Colour=blue\r\nX=1\r\nUPDATEURL=http://v/\r\n[other]\r\nRetryDelai=5\r\n");
    ASSERT_TRUE(LoadSettings());
    test::WorkerHarness h;
    h.Run([&](test::ScriptedWorker& w) {
        ApplyDownloadSettings(w);
        EXPECT_EQ(w.SettingsNotes,
                  (std::vector<std::string>{
                      "UpdateUrl in " + file + " is not a setting and is ignored; did you mean UpdatesUrl?",
                      "Mirror in " + file + " is not a setting and is ignored; did you mean Mirrors?",
                      "maxtransfer in " + file + " is not a setting and is ignored; did you mean MaxTransfers?",
                  }));
    });
}

TEST_F(SettingsTest, AValueThatDoesNotReadNamesItsKeyAndFile) {
    const std::string file = appDir + "_settings.ini";
    const struct {
        const char* settings;
        std::string message;
        std::string cause;
    } cases[] = {
        {"CreateBackup=on\r\n", "'on' is not a valid integer value (CreateBackup in " + file + ")",
         "CreateBackup in " + file + " is not a whole number: 'on'"},
        {"AtRevision=2147483648\r\n", "'2147483648' is not a valid integer value (AtRevision in " + file + ")",
         "AtRevision in " + file + " is not a whole number: '2147483648'"},
        {"RetryDelay=soon\r\n", "'soon' is not a valid integer value (RetryDelay in " + file + ")",
         "RetryDelay in " + file + " is not a whole number: 'soon'"},
        {"MaxTransfers=0\r\n", "MaxTransfers in " + file + " may not be 0", "MaxTransfers in " + file + " may not be 0"},
        {"Mirrors=http://a.example/ ftp://b.example/\r\n",
         "Mirrors in " + file + " holds 'ftp://b.example/', which is not an http:// or https:// address",
         "Mirrors in " + file + " holds 'ftp://b.example/', which is not an http:// or https:// address"},
        {"Mirrors=https://op:secret@b.example/q/ gopher://op:secret@c.example/\r\n",
         "Mirrors in " + file + " holds 'gopher://***@c.example/', which is not an http:// or https:// address",
         "Mirrors in " + file + " holds 'gopher://***@c.example/', which is not an http:// or https:// address"},
        {"UpdatesUrl=ftp://files.example/game/\r\n",
         "UpdatesUrl in " + file + " is 'ftp://files.example/game/', which is not an http:// or https:// address",
         "UpdatesUrl in " + file + " is 'ftp://files.example/game/', which is not an http:// or https:// address"},
        {"UpdatesUrl=file:///srv/game/\r\n",
         "UpdatesUrl in " + file + " is 'file:///srv/game/', which is not an http:// or https:// address",
         "UpdatesUrl in " + file + " is 'file:///srv/game/', which is not an http:// or https:// address"},
    };
    for (const auto& c : cases) {
        dir.Write("_settings.ini", std::string("[main]\r\n") + c.settings);
        ASSERT_TRUE(LoadSettings());
        test::WorkerHarness h;
        h.Run([&](test::ScriptedWorker& w) {
            try {
                IntegerSetting(CreateBackupSlot);
                IntegerSetting(AtRevisionSlot);
                ApplyDownloadSettings(w);
                ADD_FAILURE() << c.settings << " taken";
            } catch (const ESettingValue& e) {
                EXPECT_EQ(e.Message(), c.message) << c.settings;
                EXPECT_EQ(e.Cause(), c.cause) << c.settings;
            }
        });
    }
}
