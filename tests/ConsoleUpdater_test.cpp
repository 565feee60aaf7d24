/*
 * Runs the console updater as a separate program on a temporary client folder and checks its exit
 * status, standard output and standard error. Each case writes its own client/_settings.ini. The
 * update address comes from either a RefusingPort, whose connections fail, or a TestHttpServer
 * serving a ReleaseFixture's published folder. The expected statuses are 2 for settings refused
 * before any transfer, 1 for a run that fails, and 0 for a run that succeeds. The language test
 * sets LC_ALL for the child runs and puts the saved value back at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/UpdaterProgram.h"

using namespace quarnel;
using namespace quarnel::test;
using namespace std::string_literals;

// Every case but the last is refused with status 2 and one exact line on standard error. The last
// has good settings after a UTF-8 mark, so it gets as far as the refusing port and fails with
// status 1.
TEST(ConsoleUpdater, SettingsThatGiveNoUpdateAddressExitWith2AndSayWhy) {
    RefusingPort nowhere;
    // Nothing answers at this address. Otherwise valid settings therefore fail on the network,
    // never on a real server.
    const std::string url = "http://127.0.0.1:" + std::to_string(nowhere.Port()) + "/";
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "client");
    // The path as the updater prints it. Expected messages embed it, so they match whatever
    // temporary folder is used.
    const std::string file = dir / "client/_settings.ini";
    const struct {
        const char* name;
        std::string settings;  // empty with missing set: no file at all
        bool missing;
        int status;
        std::string err;
    } cases[] = {
        {"no file", "", true, 2, "ОШИБКА: _settings.ini Не найден!\n"},
        {"empty", "", false, 2, "quarnel-update: " + file + " has no [main] section\n"},
        {"another section", "[other]\r\nUpdatesUrl=" + url + "\r\n", false, 2,
         "quarnel-update: " + file + " has no [main] section\n"},
        {"no UpdatesUrl", "[main]\r\nInstalled=1\r\n", false, 2,
         "quarnel-update: " + file + " has no UpdatesUrl in [main]\n"},
        {"empty UpdatesUrl", "[main]\r\nUpdatesUrl=\r\n", false, 2,
         "quarnel-update: UpdatesUrl in " + file + " is empty\n"},
        {"UTF-16 with its mark", "\xFF\xFE[\0m\0a\0i\0n\0]\0"s, false, 2,
         "quarnel-update: " + file + " is UTF-16 text; save it as UTF-8\n"},
        {"UTF-16 without", "[\0m\0a\0i\0n\0]\0"s, false, 2,
         "quarnel-update: " + file + " is UTF-16 text; save it as UTF-8\n"},
        {"UpdateKey not a key", "[main]\r\nUpdatesUrl=" + url + "\r\nUpdateKey=abc\r\n", false, 2,
         "quarnel-update: UpdateKey in " + file + ": \"abc\" is not a public key\n"},
        {"binary", "\x7f" "ELF\x02\x01\x01\0\0\0"s, false, 2, "quarnel-update: " + file + " is not a text file\n"},
        {"not a number", "[main]\r\nUpdatesUrl=" + url + "\r\nAtRevision=12abc\r\n", false, 2,
         "quarnel-update: AtRevision in " + file + " is not a whole number: '12abc'\n"},
        {"no transfers", "[main]\r\nUpdatesUrl=" + url + "\r\nMaxTransfers=0\r\n", false, 2,
         "quarnel-update: MaxTransfers in " + file + " may not be 0\n"},
        {"a download setting not a number", "[main]\r\nUpdatesUrl=" + url + "\r\nRetryDelay=soon\r\n", false, 2,
         "quarnel-update: RetryDelay in " + file + " is not a whole number: 'soon'\n"},
        {"an address the downloads cannot use", "[main]\r\nUpdatesUrl=ftp://files.example/game/\r\n", false, 2,
         "quarnel-update: UpdatesUrl in " + file + " is 'ftp://files.example/game/', which is not an http:// or "
         "https:// address\n"},
        {"a mirror with its password", "[main]\r\nUpdatesUrl=" + url + "\r\nMirrors=sftp://op:pw@m.example/\r\n",
         false, 2,
         "quarnel-update: Mirrors in " + file + " holds 'sftp://***@m.example/', which is not an http:// or "
         "https:// address\n"},
        // Past a UTF-8 mark the settings are good; the server is not.
        // The failure's cause is told even without --verbose.
        {"UTF-8 with its mark", "\xEF\xBB\xBF[main]\r\nUpdatesUrl=" + url + "\r\nRetryDelay=1\r\n", false, 1,
         "quarnel-update: The file list could not be downloaded ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder. Removing the file first means the "no file" case truly has
        // none, and an absent file only makes remove return false.
        std::filesystem::remove(file);
        if (!c.missing) dir.Write("client/_settings.ini", c.settings);
        const UpdaterRun run = RunUpdater(dir / "client");
        EXPECT_EQ(run.status, c.status);
        // After "(" comes the transfer's own cause, whose wording is not fixed. So only the prefix
        // is compared, plus the last line on standard output.
        if (c.status == 1) {
            EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
            EXPECT_TRUE(run.out.ends_with("\nThe update failed.\n")) << run.out;
        } else {
            // A refused setting gives exactly this line and nothing more on standard error.
            EXPECT_EQ(run.err, c.err);
        }
    }
}

// The release's own words reach the terminal as the log has them: no
// escape sequence of a server's gets through to the player's terminal.
TEST(ConsoleUpdater, AManifestFieldWithControlBytesIsToldEscaped) {
    TestHttpServer server;
    ReleaseFixture release;
    // An escape byte followed by a clear-screen sequence, in a field that must be an integer. This
    // makes the run fail and quote the value.
    release.modHosts = "1\x1b[2J";
    release.critical = {{"Game.bin", "the game"}};
    release.Publish();
    server.ServeFolder(release.folder.Path().string(), "/release");
    TempDir dir;
    dir.Write("client/_settings.ini", "[main]\r\nUpdatesUrl=" + server.Url("/release/") + "\r\n");
    const UpdaterRun run = RunUpdater(dir / "client");
    EXPECT_EQ(run.status, 1);
    // The quoted value shows the escape byte as the four characters \x1b, not the raw byte.
    EXPECT_NE(run.err.find("'1\\x1b[2J' is not a valid integer value"), std::string::npos) << run.err;
    // Counts bytes below 0x20 other than newline. Zero means no raw control byte, escape or
    // carriage return included, reached either stream.
    for (const std::string& told : {run.out, run.err})
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }), 0)
            << told;
}

TEST(ConsoleUpdater, TakesOnlyAReleaseSignedWithItsUpdateKey) {
    TestHttpServer server;
    ReleaseFixture release;
    // The release is signed with a freshly generated key. Each run below names either a different
    // fresh key or that key's public half.
    release.key.emplace(TSecretKey::Generate());
    release.critical = {{"Game.bin", "the game"}};
    release.Publish();
    server.ServeFolder(release.folder.Path().string(), "/release");
    TempDir dir;
    // The refused run comes first in the same folder. Its check that Game.bin does not exist
    // proves nothing was installed before the signer's run installs it.
    for (const bool signer : {false, true}) {
        SCOPED_TRACE(signer);
        const std::string key = signer ? release.key->Public().Text() : TSecretKey::Generate().Public().Text();
        dir.Write("client/_settings.ini", "[main]\r\nUpdatesUrl=" + server.Url("/release/") + "\r\nUpdateKey=" + key + "\r\n");
        const UpdaterRun run = RunUpdater(dir / "client");
        EXPECT_EQ(run.status, signer ? 0 : 1) << run.err;
        EXPECT_EQ(std::filesystem::exists(dir / "client/Game.bin"), signer);
        EXPECT_EQ(run.err.find("The release was refused: signed with key ") != std::string::npos, !signer) << run.err;
    }
}

// What the program says of its own comes in the player's language; the
// release's status texts stay as they are.
TEST(ConsoleUpdater, SpeaksThePlayersLanguage) {
#ifdef _WIN32
    // On Windows the child's language does not follow LC_ALL, so these cases cannot be driven from
    // here.
    GTEST_SKIP() << "the language comes from the user's settings, not from the environment";
#else
    TestHttpServer server;
    ReleaseFixture release;
    release.critical = {{"Game.bin", "the game"}};
    release.Publish();
    server.ServeFolder(release.folder.Path().string(), "/release");
    // Gives the failing cases an address that refuses connections. RetryDelay=1 keeps their
    // retries short.
    RefusingPort nowhere;
    TempDir dir;
    const std::string file = dir / "client/_settings.ini";
    const struct {
        const char* locale;
        std::string settings;
        int status;
        std::string out, err;
    } cases[] = {
        {"ru_RU.UTF-8", "[main]\r\nUpdatesUrl=" + server.Url("/release/") + "\r\n", 0, "Клиент обновлён до ревизии 1.\n",
         ""},
        {"C.UTF-8", "[main]\r\nUpdatesUrl=" + server.Url("/release/") + "\r\n", 0,
         "The client is up to date at revision 1.\n", ""},
        {"ru_RU.UTF-8", "[main]\r\nUpdatesUrl=http://127.0.0.1:" + std::to_string(nowhere.Port()) + "/\r\nRetryDelay=1\r\n",
         1, "Обновление не удалось.\n", "подробности — в файле update.log в папке клиента\n"},
        {"C.UTF-8", "[main]\r\nUpdatesUrl=http://127.0.0.1:" + std::to_string(nowhere.Port()) + "/\r\nRetryDelay=1\r\n", 1,
         "The update failed.\n", "the run is told in full in update.log in the client folder\n"},
        {"ru_RU.UTF-8", "[main]\r\nUpdatesUrl=\r\n", 2, "", "quarnel-update: UpdatesUrl в " + file + " пуст\n"},
        {"ru_RU.UTF-8", "[main]\r\nUpdatesUrl=x\r\nCreateBackup=yes\r\n", 2, "",
         "quarnel-update: CreateBackup в " + file + " — не целое число: «yes»\n"},
    };
    // getenv returns null when LC_ALL is unset. Then saved is empty, and the end sets LC_ALL to an
    // empty value rather than unsetting it.
    const std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.settings);
        // Each case starts from an empty client folder, so both successful cases update from
        // nothing to revision 1.
        std::filesystem::remove_all(dir / "client");
        dir.Write("client/_settings.ini", c.settings);
        ::setenv("LC_ALL", c.locale, 1);
        // The child inherits LC_ALL as just set, which selects the language of the program's own
        // messages.
        const UpdaterRun run = RunUpdater(dir / "client");
        EXPECT_EQ(run.status, c.status) << run.err;
        // Earlier output may come before the final line, so only the endings are compared.
        EXPECT_TRUE(run.out.ends_with(c.out)) << run.out;
        EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
    }
    ::setenv("LC_ALL", saved.c_str(), 1);
#endif
}

// -h must match --help exactly: status 0, identical standard output and nothing on standard error.
TEST(ConsoleUpdater, DashHShowsTheHelpAsDashDashHelpDoes) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "client");
    // The second argument is passed to the program's command line, after the client folder.
    const UpdaterRun help = RunUpdater(dir / "client", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: quarnel-update")) << help.out;
    const UpdaterRun h = RunUpdater(dir / "client", "-h");
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out, help.out);
    EXPECT_EQ(h.err, "");
}
