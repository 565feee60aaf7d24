/*
 * Tests how address and host-name entries are merged into a hosts file, how they are handed to a
 * separate helper program when the worker may not write that file, how the helper's input is
 * parsed, and what the helper program checks about itself. Most tests build a HostsCase, write a
 * hosts file into its temporary folder, run PatchHosts inside the harness with HostsDir pointing
 * there, and compare the file byte for byte along with the status log, notes and end reports the
 * harness's view gathered. Setting MayWrite to NotWritable sends the entries to the HostsHelper
 * command on standard input instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "support/Checks.h"
#include "support/ReleaseFixture.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/WorkerHarness.h"
#include "text/Translate.h"
#include "update/HostsMerge.h"

using namespace quarnel;
using namespace quarnel::test;
using Strings = std::vector<std::string>;

namespace {

// The appended block always sits between this header and kFooter, and a later run finds its own
// earlier entries inside that block.
const std::string kHeader = "#-------- Added by Quarnel Updater --------";
const std::string kFooter = "#-----------------";
// The two status lines logged when the file was changed (kWritten) or left alone (kNotWritten); an
// untouched file that needed nothing logs neither.
const Strings kWritten = {"status:Applying changes to Hosts", "status:Hosts file chamged"};
const Strings kNotWritten = {"status:Applying changes to Hosts", "status:Файл hosts не изменён"};

// The lines as a rewritten file holds them.
std::string Joined(const Strings& lines, const std::string& end = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + end;
    return text;
}

// Each case builds a fresh HostsCase, so the harness's log and the temporary files never carry
// over from one case to the next.
struct HostsCase {
    WorkerHarness h;
    TempDir dir;

    // Returns whatever exception escaped the worker body, or null when PatchHosts ended normally.
    // Every test here gives HostsDir with a trailing slash.
    std::exception_ptr Patch(const std::vector<THostEntry>& entries) {
        return h.Run([&](ScriptedWorker& w) {
            w.HostsDir = dir.Path().string() + "/";
            w.PatchHosts(entries);
        });
    }
};

}  // namespace

TEST(PatchHosts, MergesEntriesIntoTheFile) {
    const struct {
        const char* what;
        std::string file;
        std::vector<THostEntry> entries;
        std::optional<Strings> rewritten;  // nullopt: the file must stay as it was
        std::string lineEnd = "\n";       // of the rewritten file
    } cases[] = {
        {"new pairs are appended in a block",
         "127.0.0.1\tlocalhost\n::1 localhost\n",
         {{"203.0.113.10", "game-login"}, {"203.0.113.11", "game-world"}},
         Strings{"127.0.0.1\tlocalhost", "::1 localhost", kHeader, "203.0.113.10\tgame-login", "203.0.113.11\tgame-world",
                 kFooter}},
        {"a pair already active with a TAB", "203.0.113.10\tgame-login\n", {{"203.0.113.10", "game-login"}},
         std::nullopt},
        {"a pair already active with blanks, untrimmed", "  203.0.113.10   game-login  \n",
         {{"203.0.113.10", "game-login"}}, std::nullopt},
        {"an address that only ends with the entry's is another address", "1203.0.113.10 game-login\n",
         {{"203.0.113.10", "game-login"}},
         Strings{"#1203.0.113.10 game-login", kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"another address is commented out and the pair appended",
         "127.0.0.1 localhost\n10.0.0.1 game-login\n",
         {{"203.0.113.10", "game-login"}},
         Strings{"127.0.0.1 localhost", "#10.0.0.1 game-login", kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"a longer host name holding the host is another host", "10.0.0.1 my-game-login.net\n",
         {{"203.0.113.10", "game-login"}},
         Strings{"10.0.0.1 my-game-login.net", kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"a host only in comments is added", "# 203.0.113.10 game-login\n", {{"203.0.113.10", "game-login"}},
         Strings{"# 203.0.113.10 game-login", kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"hosts match whatever their case", "10.0.0.1 GAME-LOGIN\n", {{"203.0.113.10", "game-login"}},
         Strings{"#10.0.0.1 GAME-LOGIN", kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"a pair already active in another case", "203.0.113.10 Game-Login\n", {{"203.0.113.10", "game-login"}},
         std::nullopt},
        {"a pair active among other names and before a comment", "203.0.113.10 a.test game-login # ours\n",
         {{"203.0.113.10", "game-login"}}, std::nullopt},
        {"the other names of a line given up keep their address",
         "10.0.0.1 game-login alias.test\n", {{"203.0.113.10", "game-login"}},
         Strings{"#10.0.0.1 game-login alias.test", "10.0.0.1\talias.test", kHeader, "203.0.113.10\tgame-login",
                 kFooter}},
        {"the system's own names are no substring of anything",
         "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n10.0.0.1 mygame.test.dev\n",
         {{"203.0.113.10", "o"}, {"203.0.113.11", "game.test"}, {"203.0.113.12", "ip6"}},
         Strings{"127.0.0.1 localhost", "::1 localhost ip6-localhost ip6-loopback", "10.0.0.1 mygame.test.dev", kHeader,
                 "203.0.113.10\to", "203.0.113.11\tgame.test", "203.0.113.12\tip6", kFooter}},
        {"an entry given twice is added once", "", {{"203.0.113.10", "game-login"}, {"203.0.113.10", "GAME-login"}},
         Strings{kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"the last active line decides: another address",
         "203.0.113.10 game-login\n10.0.0.1 game-login\n",
         {{"203.0.113.10", "game-login"}},
         Strings{"203.0.113.10 game-login", "#10.0.0.1 game-login", kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"the last active line decides: this address, so nothing is written",
         "10.0.0.1 game-login\n203.0.113.10 game-login\n", {{"203.0.113.10", "game-login"}}, std::nullopt},
        {"two entries for one host are both added", "127.0.0.1 localhost\n",
         {{"203.0.113.10", "game-login"}, {"203.0.113.12", "game-login"}},
         Strings{"127.0.0.1 localhost", kHeader, "203.0.113.10\tgame-login", "203.0.113.12\tgame-login", kFooter}},
        {"lines come back trimmed, blank ones kept",
         "  127.0.0.1\tlocalhost  \r\n\r\n\t# comment\n\x01last line without an end",
         {{"203.0.113.10", "game-login"}},
         Strings{"127.0.0.1\tlocalhost", "", "# comment", "last line without an end", kHeader,
                 "203.0.113.10\tgame-login", kFooter},
         "\r\n"},
        {"a CR LF file keeps CR LF", "127.0.0.1 localhost\r\n10.0.0.1 game-login\r\n", {{"203.0.113.10", "game-login"}},
         Strings{"127.0.0.1 localhost", "#10.0.0.1 game-login", kHeader, "203.0.113.10\tgame-login", kFooter}, "\r\n"},
        {"a file whose first line ends in LF keeps LF", "127.0.0.1 localhost\n::1 localhost\r\n",
         {{"203.0.113.10", "game-login"}},
         Strings{"127.0.0.1 localhost", "::1 localhost", kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"IPv6 addresses", "::1 localhost\n", {{"2001:db8::10", "game-login"}},
         Strings{"::1 localhost", kHeader, "2001:db8::10\tgame-login", kFooter}},
        {"an empty file", "", {{"203.0.113.10", "game-login"}}, Strings{kHeader, "203.0.113.10\tgame-login", kFooter}},
        {"no entries at all", "10.0.0.1 game-login\n", {}, std::nullopt},
    };
    // The ASSERT stops at the first case whose PatchHosts throws, since the file checks would mean
    // nothing after that.
    for (const auto& c : cases) {
        HostsCase hosts;
        hosts.dir.Write("hosts", c.file);
        ASSERT_FALSE(hosts.Patch(c.entries)) << c.what;
        // A case that needs a rewrite must also log both kWritten lines. A case that needs none
        // must leave the file's bytes exactly as they were and log nothing at all.
        if (c.rewritten) {
            EXPECT_EQ(hosts.dir.Read("hosts"), Joined(*c.rewritten, c.lineEnd)) << c.what;
            EXPECT_EQ(hosts.h.view.log, kWritten) << c.what;
        } else {
            EXPECT_EQ(hosts.dir.Read("hosts"), c.file) << c.what;
            EXPECT_TRUE(hosts.h.view.log.empty()) << c.what;
        }
    }
}

TEST(PatchHosts, ASecondCallFindsTheFirstBlock) {
    HostsCase hosts;
    hosts.dir.Write("hosts", "10.0.0.1 game-login\n");
    const std::vector<THostEntry> entries{{"203.0.113.10", "game-login"}, {"203.0.113.11", "game-world"}};
    ASSERT_FALSE(hosts.Patch(entries));
    const std::string once = hosts.dir.Read("hosts");
    hosts.h.view.log.clear();
    ASSERT_FALSE(hosts.Patch(entries));
    EXPECT_EQ(hosts.dir.Read("hosts"), once);
    EXPECT_TRUE(hosts.h.view.log.empty());
}

// When hosts.msn exists, it alone receives the block, and the plain hosts file keeps its exact
// bytes.
TEST(PatchHosts, PrefersHostsMsnWhenItExists) {
    HostsCase hosts;
    hosts.dir.Write("hosts", "127.0.0.1 localhost\n");
    hosts.dir.Write("hosts.msn", "127.0.0.2 msn\n");
    ASSERT_FALSE(hosts.Patch({{"203.0.113.10", "game-login"}}));
    EXPECT_EQ(hosts.dir.Read("hosts.msn"), Joined({"127.0.0.2 msn", kHeader, "203.0.113.10\tgame-login", kFooter}));
    EXPECT_EQ(hosts.dir.Read("hosts"), "127.0.0.1 localhost\n");
}

// Entries that are not an address and a host name never reach PatchHosts:
// the manifest reader refuses them (see ManifestReader).
TEST(PatchHosts, FailuresEndThePatchBeforeAnythingIsWritten) {
    // Raises is a predicate on the escaped exception, so each case can name the exception type it
    // expects. Whatever failed, nothing may be logged and the folder must be as it was before the
    // run.
    const struct {
        const char* what;
        std::optional<std::string> file;  // nullopt: there is no hosts file
        std::vector<THostEntry> entries;
        bool (*raises)(std::exception_ptr);
    } cases[] = {
        {"no hosts file", std::nullopt, {{"203.0.113.10", "game-login"}}, Raises<EInOutError>},
    };
    for (const auto& c : cases) {
        HostsCase hosts;
        if (c.file) hosts.dir.Write("hosts", *c.file);
        const auto escaped = hosts.Patch(c.entries);
        ASSERT_TRUE(escaped) << c.what;
        EXPECT_TRUE(c.raises(escaped)) << c.what;
        EXPECT_TRUE(hosts.h.view.log.empty()) << c.what;
        if (c.file) {
            EXPECT_EQ(hosts.dir.Read("hosts"), *c.file) << c.what;
        } else {
            // An empty folder shows that the failed run did not create a hosts file, not even an
            // empty or partial one.
            EXPECT_TRUE(std::filesystem::is_empty(hosts.dir.Path())) << c.what;
        }
    }
}

namespace {

// The worker may not write the hosts file, whoever runs the tests.
bool NotWritable(const std::string&) {
    return false;
}

// A stand-in for pkexec and the helper: keeps what it was given on standard
// input and answers with status.
std::vector<std::string> FakeHelper(const TempDir& dir, int status) {
    // The script copies its standard input into "received" and exits with the given status. It is
    // run through /bin/sh, so it needs no execute permission. Its path is single-quoted for the
    // shell.
    dir.Write("helper.sh", "cat > '" + (dir / "received") + "'\nexit " + std::to_string(status) + "\n");
    return {"/bin/sh", dir / "helper.sh"};
}

}  // namespace

TEST(PatchHosts, AFileItMayNotWriteGoesToTheHelperOrIsLeftAsItWas) {
    const std::string file = "127.0.0.1 localhost\n";
    // HostsUnchanged must be true on every route that ended without the helper succeeding. On
    // those routes kNotWritten is logged and the worker does not raise.
    const struct {
        const char* what;
        int helperStatus;  // -1: no helper command at all
        bool missingProgram;
        Strings story;
        bool unchanged;
    } cases[] = {
        {"the helper merges", 0, false, kWritten, false},
        {"the player declines", 126, false, kNotWritten, true},
        {"nobody may authorise", 127, false, kNotWritten, true},
        {"the helper fails", 1, false, kNotWritten, true},
        {"no helper is installed", -1, false, kNotWritten, true},
        {"the elevation program is not there", 0, true, kNotWritten, true},
    };
    for (const auto& c : cases) {
        HostsCase hosts;
        hosts.dir.Write("hosts", file);
        bool unchanged = false;
        const auto escaped = hosts.h.Run([&](ScriptedWorker& w) {
            w.HostsDir = hosts.dir.Path().string() + "/";
            w.MayWrite = NotWritable;
            // A negative status leaves HostsHelper empty, meaning there is no helper command at
            // all.
            w.HostsHelper = c.helperStatus < 0 ? std::vector<std::string>{} : FakeHelper(hosts.dir, c.helperStatus);
            // Only the command's first word is replaced, so helper.sh still exists but the process
            // cannot be started, and "received" is never written.
            if (c.missingProgram) w.HostsHelper[0] = hosts.dir / "no-such-program";
            w.PatchHosts({{"203.0.113.10", "game-login"}, {"203.0.113.11", "game-world"}});
            unchanged = w.HostsUnchanged;
        });
        ASSERT_FALSE(escaped) << c.what;
        EXPECT_EQ(hosts.h.view.log, c.story) << c.what;
        EXPECT_EQ(unchanged, c.unchanged) << c.what;
        // With MayWrite refusing, even the "helper merges" case leaves the file as it was: status
        // 0 from the helper is taken as success and logged as kWritten, although the script only
        // stored its input.
        EXPECT_EQ(hosts.dir.Read("hosts"), file) << c.what << ": the worker itself never writes it";
        // "received" is checked only where the script actually ran. It shows the entries arrive as
        // TAB-separated lines, each ended by LF.
        if (c.helperStatus >= 0 && !c.missingProgram) {
            EXPECT_EQ(hosts.dir.Read("received"), "203.0.113.10\tgame-login\n203.0.113.11\tgame-world\n") << c.what;
        }
    }
}

namespace {

// A stand-in for pkexec that says what it is given to say and answers with
// status, as the program that starts the helper.
std::vector<std::string> FakeElevation(const TempDir& dir, const std::string& says, int status) {
    // The script runs the given shell line and exits with the status. It is made owner-executable
    // because it is started directly as the command's first word, unlike the helper.sh above,
    // which is run through /bin/sh.
    dir.Write("pkexec", "#!/bin/sh\n" + says + "\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(dir / "pkexec", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    // The second word is passed to the script as an argument, and the script ignores it; only the
    // first word's output and status matter here.
    return {dir / "pkexec", "/usr/lib/quarnel/quarnel-hosts"};
}

}  // namespace

TEST(PatchHosts, AFailedRouteSaysWhichPieceFailedAndWhatThePlayerCanDo) {
    const std::string addByHand = "or add the host entries from update.log to the hosts file as administrator";
    // Cause is the whole end-report line the player sees, and logged is a substring that some note
    // starting with "failed: " must contain. In the "last word" case, the helper's stderr ends in
    // blank lines, so the last non-blank line is reported. Its ESC byte shows as \x1b, and its
    // stdout's line end shows as \x0a after "it wrote:".
    const struct {
        const char* what;
        const char* says;  // nullptr: no pkexec there
        int status;
        bool noHelper;
        std::string cause;  // the whole line the player sees
        std::string logged;  // in the failure noted, past "the hosts helper ended with " or as it is
    } cases[] = {
        {"no helper installed", "", 0, true,
         "The hosts helper quarnel-hosts is not installed: reinstall the launcher's package, " + addByHand,
         "no hosts helper to change the hosts file with"},
        {"no pkexec", nullptr, 0, false, "PKEXEC is not installed: install it (it comes with polkit), " + addByHand,
         "cannot start the hosts helper: Cannot start"},
        {"the player dismissed the dialog", "echo 'Error executing command as another user: Request dismissed' >&2",
         126, false,
         "The request for the administrator's password was dismissed: run the update again and confirm it, " +
             addByHand,
         "status 126: Error executing command as another user: Request dismissed"},
        {"no authentication agent",
         "echo 'Error executing command as another user: No authentication agent found.' >&2", 127, false,
         "PKEXEC got no permission (status 127: Error executing command as another user: No authentication agent "
         "found.): start the polkit service and an authentication agent in your session, " + addByHand,
         "status 127: Error executing command as another user: No authentication agent found."},
        {"the helper failed, its last word kept",
         "echo 'quarnel-hosts: reading'; printf 'quarnel-hosts: Cannot write \"/etc/hosts\".\\033[2J\\n\\n' >&2", 1,
         false,
         "The hosts helper quarnel-hosts failed (status 1: quarnel-hosts: Cannot write \"/etc/hosts\".\\x1b[2J): "
         "tell the game's service, " + addByHand,
         "status 1: quarnel-hosts: Cannot write \"/etc/hosts\".\\x1b[2J; it wrote: quarnel-hosts: reading\\x0a"},
        {"the helper failed silently", "", 2, false,
         "The hosts helper quarnel-hosts failed (status 2): tell the game's service, " + addByHand, "status 2"},
    };
    for (const auto& c : cases) {
        HostsCase hosts;
        // Notes are recorded only when wantsNotes is set, and the "failed: " checks below need
        // them.
        hosts.h.view.wantsNotes = true;
        hosts.dir.Write("hosts", "127.0.0.1 localhost\n");
        const auto escaped = hosts.h.Run([&](ScriptedWorker& w) {
            w.HostsDir = hosts.dir.Path().string() + "/";
            w.MayWrite = NotWritable;
            w.HostsHelper = c.noHelper ? std::vector<std::string>{} : FakeElevation(hosts.dir, c.says ? c.says : "", c.status);
            // The script is written and then removed, so the command still names a pkexec path
            // that no longer exists.
            if (!c.says) std::filesystem::remove(hosts.dir / "pkexec");
            w.PatchHosts({{"203.0.113.10", "game-login"}, {"203.0.113.11", "game-world"}});
            // The files are right: the run did not fail, and still tells why.
            w.ReportEnd(true);
        });
        ASSERT_FALSE(escaped) << c.what;
        EXPECT_EQ(hosts.h.view.log, kNotWritten) << c.what;
        // The ASSERT guards back() below: with no report at all, reading the last one would be
        // undefined.
        ASSERT_FALSE(hosts.h.view.reports.empty()) << c.what;
        std::string cause = c.cause;
        // The expected cause names the program from the command's first word. The "PKEXEC"
        // placeholder (6 letters) is therefore swapped for this case's own temporary path before
        // comparing.
        if (const size_t at = cause.find("PKEXEC"); at != std::string::npos) cause.replace(at, 6, hosts.dir / "pkexec");
        EXPECT_EQ(hosts.h.view.reports.back().cause, cause) << c.what;
        // Even though the hosts file was not changed, the run is still reported as succeeded,
        // because ReportEnd was given true.
        EXPECT_TRUE(hosts.h.view.reports.back().succeeded) << c.what;
        const auto& notes = hosts.h.view.notes;
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
            return note.starts_with("failed: ") && note.find(c.logged) != std::string::npos;
        })) << c.what;
        // Besides the route's own failure, one note lists every entry that was not added as
        // "address host", separated by commas, so the player can copy them by hand.
        EXPECT_NE(std::find(notes.begin(), notes.end(),
                            "failed: host entries not added: 203.0.113.10 game-login, 203.0.113.11 game-world"),
                  notes.end())
            << c.what;
    }
    // The player reads it in the player's language.
    SetUiLanguage(TLanguage::Russian);
    HostsCase hosts;
    hosts.dir.Write("hosts", "127.0.0.1 localhost\n");
    const auto escaped = hosts.h.Run([&](ScriptedWorker& w) {
        w.HostsDir = hosts.dir.Path().string() + "/";
        w.MayWrite = NotWritable;
        w.HostsHelper = FakeElevation(hosts.dir, "", 126);
        w.PatchHosts({{"203.0.113.10", "game-login"}});
        w.ReportEnd(true);
    });
    // The language is switched back before any ASSERT, so a failing check cannot leave Russian in
    // place for the tests that run afterwards.
    SetUiLanguage(TLanguage::English);
    ASSERT_FALSE(escaped);
    ASSERT_FALSE(hosts.h.view.reports.empty());
    EXPECT_EQ(hosts.h.view.reports.back().cause,
              "Запрос пароля администратора отклонён: запустите обновление снова и подтвердите его, или добавьте "
              "адреса из update.log в файл hosts с правами администратора");
}

// When the helper succeeds, the end report carries no cause, and the helper's stdout line is the
// only note: no "failed: " note appears.
TEST(PatchHosts, AMergedFileTellsNothingAtTheEnd) {
    HostsCase hosts;
    hosts.h.view.wantsNotes = true;
    hosts.dir.Write("hosts", "127.0.0.1 localhost\n");
    const auto escaped = hosts.h.Run([&](ScriptedWorker& w) {
        w.HostsDir = hosts.dir.Path().string() + "/";
        w.MayWrite = NotWritable;
        w.HostsHelper = FakeElevation(hosts.dir, "echo 'quarnel-hosts: /etc/hosts changed'", 0);
        w.PatchHosts({{"203.0.113.10", "game-login"}});
        w.ReportEnd(true);
    });
    ASSERT_FALSE(escaped);
    EXPECT_EQ(hosts.h.view.log, kWritten);
    EXPECT_EQ(hosts.h.view.reports.back().cause, "");
    EXPECT_EQ(hosts.h.view.notes, Strings{"quarnel-hosts: /etc/hosts changed"});
}

// The two runs cover one file that already holds the entry but may not be written, and one file
// that is writable. In neither case may "received" appear. HostsUnchanged is false in both, and
// only the writable run logs kWritten.
TEST(PatchHosts, TheHelperIsAskedOnlyWhenItIsNeeded) {
    // A file that already holds every entry, and a file the worker may write:
    // neither starts the helper, which would ask the player for permission.
    for (const bool writable : {false, true}) {
        HostsCase hosts;
        hosts.dir.Write("hosts", writable ? "127.0.0.1 localhost\n" : "203.0.113.10 game-login\n");
        // This starts true, so the EXPECT_FALSE below can only pass if the worker's own false
        // value was copied in.
        bool unchanged = true;
        const auto escaped = hosts.h.Run([&](ScriptedWorker& w) {
            w.HostsDir = hosts.dir.Path().string() + "/";
            if (!writable) w.MayWrite = NotWritable;
            w.HostsHelper = FakeHelper(hosts.dir, 0);
            w.PatchHosts({{"203.0.113.10", "game-login"}});
            unchanged = w.HostsUnchanged;
        });
        ASSERT_FALSE(escaped);
        EXPECT_FALSE(std::filesystem::exists(hosts.dir / "received")) << writable;
        EXPECT_FALSE(unchanged) << writable;
        EXPECT_EQ(hosts.h.view.log, writable ? kWritten : Strings{}) << writable;
    }
}

namespace {

// A whole update run that records whether it left the hosts file unchanged.
class FlaggingWorker : public GFilesThread {
public:
    FlaggingWorker(std::shared_ptr<TMainThreadQueue> mainThread, TUpdateView& view, bool& unchanged)
        : GFilesThread(std::move(mainThread), view), unchanged_(unchanged) {
        LauncherPid = kNoProcess;
    }

protected:
    void Execute() override {
        GFilesThread::Execute();
        unchanged_ = HostsUnchanged;
    }

private:
    bool& unchanged_;
};

}  // namespace

// A full run against a release that carries one hosts entry, with a hosts file it may not write
// and no helper. The game file must still be delivered and revision 4 logged. The hosts file keeps
// its bytes, and the run still ends as Done and succeeded, with the missing helper as the cause.
TEST(PatchHosts, ARunWhoseHostsCannotBeChangedStillUpdatesTheFiles) {
    TestHttpServer server;
    ReleaseFixture release;
    TempDir client, system;
    WorkerHarness h;
    server.ServeFolder(release.folder.Path().string(), "/release");
    release.rev = 4;
    release.modHosts = "1";
    release.critical = {{"Game.bin", "the game"}};
    // The release lists hosts entries as "address|host" lines between [hosts] tags, with CR LF
    // line ends.
    release.extra = "[hosts]\r\n203.0.113.10|game-login\r\n[/hosts]\r\n";
    release.Publish();
    system.Write("hosts", "127.0.0.1 localhost\n");

    bool unchanged = false;
    {
        const CurrentDir inClient(client.Path());
        auto worker = std::make_unique<FlaggingWorker>(h.loop, h.view, unchanged);
        worker->UpdatesUrl = server.Url("/release");
        worker->HostsDir = system.Path().string() + "/";
        worker->MayWrite = NotWritable;
        worker->HostsHelper = {};
        ASSERT_FALSE(h.RunToEnd(std::move(worker)));
    }
    EXPECT_TRUE(unchanged);
    EXPECT_EQ(client.Read("Game.bin"), "the game");
    EXPECT_EQ(system.Read("hosts"), "127.0.0.1 localhost\n");
    const auto& log = h.view.log;
    EXPECT_NE(std::find(log.begin(), log.end(), "status:Файл hosts не изменён"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "revision:4"), log.end());
    // The run's last word is the hosts file, as the files are right.
    EXPECT_EQ(h.view.status, "Файл hosts не изменён");
    // Its end says why, though the run did not fail.
    ASSERT_FALSE(h.view.reports.empty());
    EXPECT_EQ(h.view.reports.back().phase, TRunPhase::Done);
    EXPECT_TRUE(h.view.reports.back().succeeded);
    EXPECT_TRUE(h.view.reports.back().cause.starts_with("The hosts helper quarnel-hosts is not installed"))
        << h.view.reports.back().cause;
}

TEST(HostsHelperInput, TakesAddressesAndHostNamesOnly) {
    // ParseHostLines accepts any run of blanks or TABs between fields, several names after one
    // address, and empty lines. It refuses comments, a lone address, non-addresses, IPv6 zone
    // suffixes, and any control byte. A CR counts as a control byte, so a CR LF line is refused.
    // Refusals are matched as substrings, so "line N:" is checked only where given. The NUL cases
    // use an explicit length, because the const char* constructor alone would stop at the embedded
    // NUL.
    const struct {
        const char* what;
        std::string text;
        std::vector<THostEntry> entries;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"one entry a line, blanks of either kind", "203.0.113.10\tgame-login\n203.0.113.11  game-world\n",
         {{"203.0.113.10", "game-login"}, {"203.0.113.11", "game-world"}}, nullptr},
        {"several hosts on a line, empty lines, no last line end", "\n2001:db8::1 a.example b_c.example\n\n10.0.0.1 d",
         {{"2001:db8::1", "a.example"}, {"2001:db8::1", "b_c.example"}, {"10.0.0.1", "d"}}, nullptr},
        {"nothing at all", "", {}, nullptr},
        {"a comment", "203.0.113.10 game-login\n# note\n", {}, "line 2: \"#\" is not an IP address"},
        {"a comment after an entry", "203.0.113.10 game-login #note\n", {}, "line 1: \"#note\" is not a host name"},
        {"an address alone", "203.0.113.10\n", {}, "line 1: an address needs a host name after it"},
        {"a name for an address", "localhost game-login\n", {}, "line 1: \"localhost\" is not an IP address"},
        {"an address out of range", "203.0.113.256 game-login\n", {}, "\"203.0.113.256\" is not an IP address"},
        {"an address with a zone", "fe80::1%eth0 game-login\n", {}, "\"fe80::1%eth0\" is not an IP address"},
        {"a CR LF line", "203.0.113.10 game-login\r\n", {}, "line 1: a text with a control byte is not a host name"},
        {"an empty label", "203.0.113.10 game..login\n", {}, "\"game..login\" is not a host name"},
        {"a trailing dot", "203.0.113.10 game-login.\n", {}, "\"game-login.\" is not a host name"},
        {"a label of 64", "203.0.113.10 " + std::string(64, 'a') + "\n", {}, "is not a host name"},
        {"a NUL in a host", std::string("203.0.113.10 game\0login\n", 25), {},
         "line 1: a text with a control byte is not a host name"},
        {"a NUL in an address", std::string("203.0.113.10\0 game-login\n", 25), {},
         "line 1: a text with a control byte is not an IP address"},
    };
    for (const auto& c : cases) {
        if (c.refusal == nullptr) {
            EXPECT_EQ(ParseHostLines(c.text), c.entries) << c.what;
            continue;
        }
        // Only EHostsEntry is caught. Any other exception escapes the loop and fails the test, as
        // an accepted input does through ADD_FAILURE.
        try {
            ParseHostLines(c.text);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const EHostsEntry& e) {
            EXPECT_NE(e.Message().find(c.refusal), std::string::npos) << c.what << ": " << e.Message();
        }
    }
    // The longest names that are still names.
    const std::string label(63, 'a');
    // Three 63-byte labels, one 61-byte label and three dots add up to 253 bytes, which is
    // accepted. One more "b" makes 254 bytes, which is refused.
    const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');
    EXPECT_EQ(ParseHostLines("10.0.0.1 " + longest).size(), 1u);
    EXPECT_THROW(ParseHostLines("10.0.0.1 " + longest + "b"), EHostsEntry);
}

TEST(HostsHelperInput, TheWorkersEntriesReadBackAsTheyWere) {
    const std::vector<THostEntry> entries{{"203.0.113.10", "game-login"}, {"2001:db8::1", "game-world"}};
    // Whatever text HostLinesText builds from the worker's entries must parse back to those same
    // entries, IPv6 included.
    EXPECT_EQ(ParseHostLines(HostLinesText(entries)), entries);
}

TEST(HostsHelperProgram, ChecksItselfAndRefusesWhatIsNotAnEntry) {
    // None of these reaches the system's hosts file: a refused input ends
    // before it is opened for writing.
    const struct {
        // Status 0 is expected for --check and --version. Status 1 is for input with a line that
        // is not an entry, so a shell command or a lone address ends the run. Status 2 is for
        // arguments the program does not take, such as a path or an extra word after --check.
        std::vector<std::string> command;
        const char* input;
        int status;
    } cases[] = {
        {{QUARNEL_HOSTS_PROGRAM, "--check"}, "", 0},
        {{QUARNEL_HOSTS_PROGRAM, "--version"}, "", 0},
        {{QUARNEL_HOSTS_PROGRAM}, "203.0.113.10 game-login\nrm -rf /\n", 1},
        {{QUARNEL_HOSTS_PROGRAM}, "203.0.113.10\n", 1},
        {{QUARNEL_HOSTS_PROGRAM, "/tmp/hosts"}, "", 2},
        {{QUARNEL_HOSTS_PROGRAM, "--check", "extra"}, "", 2},
    };
    // RunWithInput feeds the input on standard input and returns the exit status. The case is
    // named by its last command word.
    for (const auto& c : cases) EXPECT_EQ(RunWithInput(c.command, c.input), c.status) << c.command.back();
}

TEST(HostsHelperProgram, TheRouteCheckNamesEachMissingPiece) {
    const std::string listed = "echo org.freedesktop.other; echo org.quarnel.launcher.hosts";
    const struct {
        const char* what;
        const char* pkexec;    // the script of a stand-in, nullptr: none there
        const char* pkaction;  // likewise
        int status;
        // The first output line is checked on its own below. These are the lines after it, each
        // ended by LF.
        Strings lines;  // past the helper's own first line
    } cases[] = {
        {"every piece there", "exit 0", listed.c_str(), 0,
         {"quarnel-hosts: the launcher can change /etc/hosts through pkexec"}},
        {"no pkexec", nullptr, listed.c_str(), 1,
         {"quarnel-hosts: pkexec is not installed: install it (it comes with polkit)"}},
        {"a pkexec that fails", "echo 'pkexec must be setuid root' >&2; exit 1", listed.c_str(), 1,
         {"quarnel-hosts: pkexec does not work (status 1: pkexec must be setuid root)"}},
        {"no polkit service", "exit 0",
         "echo 'Error getting authority: Could not connect: No such file or directory' >&2; exit 1", 1,
         {"quarnel-hosts: the polkit service cannot be reached (status 1: Error getting authority: Could not connect: "
          "No such file or directory): install and start polkitd"}},
        {"our action not installed", "exit 0", "echo org.freedesktop.other; echo org.quarnel.launcher.hostsx", 1,
         {"quarnel-hosts: the polkit action org.quarnel.launcher.hosts is not installed: reinstall the launcher's "
          "package"}},
        {"no polkit at all", nullptr, nullptr, 1,
         {"quarnel-hosts: pkexec is not installed: install it (it comes with polkit)",
          "quarnel-hosts: pkaction is not installed, so the polkit service cannot be asked: install polkit"}},
    };
    for (const auto& c : cases) {
        TempDir bin;
        // A null script leaves that program off PATH. Each script given gets a shebang and owner
        // execute permission, so env can run it.
        for (const auto& [name, script] : {std::pair{"pkexec", c.pkexec}, std::pair{"pkaction", c.pkaction}}) {
            if (script == nullptr) continue;
            bin.Write(name, std::string("#!/bin/sh\n") + script + "\n");
            std::filesystem::permissions(bin / name, std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
        }
        // The stand-ins alone on PATH, in no language but the program's own.
        std::string output;
        // env -i clears the environment, leaving PATH set to this folder alone, so the output text
        // does not depend on the locale of whoever runs the tests.
        EXPECT_EQ(RunWithInput({"/usr/bin/env", "-i", "PATH=" + bin.Path().string(), QUARNEL_HOSTS_PROGRAM,
                                "--check-route"},
                               "", &output),
                  c.status)
            << c.what << ": " << output;
        // Whatever is missing, the first line still reports that the helper itself works and can
        // read /etc/hosts.
        const size_t first = output.find('\n');
        ASSERT_NE(first, std::string::npos) << c.what;
        EXPECT_TRUE(output.substr(0, first).ends_with(": works, /etc/hosts is readable")) << c.what << ": " << output;
        EXPECT_EQ(output.substr(first + 1), Joined(c.lines)) << c.what;
    }
    // The package's own check tells the same, but its status is the
    // helper's alone, for machines without the polkit service.
    TempDir empty;
    std::string output;
    // With nothing on PATH, --check still prints the missing-pkexec line but exits 0, and never
    // claims the launcher can change the file.
    EXPECT_EQ(RunWithInput({"/usr/bin/env", "-i", "PATH=" + empty.Path().string(), QUARNEL_HOSTS_PROGRAM, "--check"},
                           "", &output),
              0);
    EXPECT_NE(output.find("quarnel-hosts: pkexec is not installed"), std::string::npos) << output;
    EXPECT_EQ(output.find("the launcher can change"), std::string::npos) << output;
}

TEST(HostsHelperPlace, OnlyAnAdministratorsFileIsRunAsRoot) {
    // A file in the client folder may have come from the update server: it
    // is the player's, or, when the tests run as root, others may write it.
    TempDir client;
    client.Write("quarnel-hosts", "#!/bin/sh\n");
    const std::string delivered = client / "quarnel-hosts";
    std::filesystem::permissions(delivered, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    const std::string installed = "/bin/sh";  // root's, and only root may write it
    const struct {
        const char* what;
        std::vector<std::string> places;
        std::vector<std::string> command;
    } cases[] = {
        {"beside the program, installed", {installed, delivered}, {"pkexec", installed}},
        {"beside the program, delivered", {delivered, installed}, {"pkexec", installed}},
        {"nowhere installed", {delivered, client / "missing"}, {}},
    };
    // FindHostsHelper returns {"pkexec", path} for the installed file whichever order the places
    // come in, and an empty command when no place qualifies, a missing path included.
    for (const auto& c : cases) EXPECT_EQ(GFilesThread::FindHostsHelper(c.places), c.command) << c.what;
}
