/*
 * Turns the tool's argument list, command name first, into a TCommandLine, and gives the usage
 * line and help text for each command. ParseCommandLine handles --version and the help forms
 * itself, picks the command, and hands TArguments the options and flags that command accepts.
 * TArguments splits the list and refuses unknown options at once, while values are checked only
 * when a Parse function reads them. Every refusal is an EUsage carrying the command it concerns. A
 * help request anywhere among a command's arguments returns before the positional arguments are
 * checked.
 */
#include "publish/CommandLine.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "release/Signature.h"
#include "text/IntConv.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// Used by CommandName and so in every usage line; the help texts spell the name out themselves.
constexpr const char* kProgram = "quarnel-publish";

// Each help text is passed whole to Tr by HelpText, after the usage line.
const char* const kGeneralHelp = R"(Builds, checks and serves the update server's file tree of a game client release.

Commands:
  build   compress a client folder into a release folder and write its manifest
  check   fetch a release and check every archive against its manifest
  serve   serve a release folder over HTTP on 127.0.0.1 to try it locally
  sync    bring a mirror (a folder or an S3 bucket) up to a release folder
  keygen  make the key pair that signs releases

Run 'quarnel-publish <command> --help' for a command's options, and
'quarnel-publish --version' for the tool's version.
)";

// The rules on --sign, --unsigned, --expires-days and --keep stated here are the ones ParseBuild
// enforces.
const char* const kBuildHelp = R"(Writes the update server's file tree for the client in CLIENT_DIR into
RELEASE_DIR: every file compressed with bzip2 as PATH.bz2, on every core, and the
manifest files.lst.bz2 that lists them with their MD5 digests and sizes, in
sorted order. Serve RELEASE_DIR at the launcher's UpdatesUrl.

Beside the archives, every file's content is also written as a zstd copy in
objects/, named by its BLAKE2b-256 digest, and a file whose content changed
gets patches in objects/ that make it from each of its last 3 earlier
contents; the manifest lists them in sections that older launchers skip, and
launchers that know them fetch a patch or a copy instead of the archive.

Options:
  --rev N          the release's revision, a whole number (required); a launcher
                   at a lower revision verifies every file, not only the critical
  --critical GLOB  list the matching files in [files_critical], verified on every
                   launcher run; the others go to [files_normal]. May be repeated.
  --self NAME      the launcher's executable, a file directly in CLIENT_DIR. It is
                   listed in [self] only and left out of [files_critical] and
                   [files_normal]: the launcher replaces it through its
                   self-update, which a file check of its own would fight.
  --hosts FILE     entries for the players' hosts file, lines "address host..."
                   with "#" starting a comment; ModHosts becomes 1 (0 without it)
  --exclude GLOB   leave the matching files out: neither compressed nor listed.
                   A pattern that matches a folder leaves out all of it.
                   May be repeated.
  --sign KEYFILE   sign the manifest with the secret key that 'keygen' wrote:
                   files.lst.bz2.sig goes beside it, and [settings] gets
                   Expires. Launchers with UpdateKey take only a release
                   signed with their key, not expired and not older than theirs.
  --expires-days N how long a signed release stays valid (default 30); build
                   again before then
  --unsigned       build a release that is signed now without its signature;
                   without --sign or --unsigned, a signed release is refused,
                   as launchers with UpdateKey refuse an unsigned one
  --allow-rollback take a --rev lower than the release's; launchers with
                   UpdateKey at a higher revision refuse it
  --archives-only  write the archives and the manifest alone: no copies or
                   patches are added to objects/, and the ones there are left
  --keep N         how many earlier contents of each file the release keeps,
                   with their copies, to patch from: 0 to 3 (default 3). A
                   lower number removes the oldest, their copies and their
                   patches; 0 keeps no patches at all.
  --mirror URL     another server that carries this release (http:// or
                   https://, its base URL); listed in the manifest's [mirrors],
                   under its signature, for launchers that spread their
                   downloads over several servers. Bring it up to date with
                   'sync'. May be repeated.
  -h, --help       show this help

Patterns are fnmatch(3) patterns without FNM_PATHNAME, matched against the path
relative to CLIENT_DIR with "/" between folders, so "*" also matches "/":
"*.dll" matches every .dll in every folder, "data/*" everything below data.

A file whose path the launcher would refuse or the manifest cannot carry
(control bytes, "|", "\", a leading or trailing blank, a drive letter), or a
--self file of 2 GiB or more, stops the build before anything is written, and
so does a symbolic link to a file outside CLIENT_DIR unless --exclude leaves it
out; a link to a file inside is published with that file's content.
RELEASE_DIR is skipped when it lies inside CLIENT_DIR.

Building again over RELEASE_DIR compresses only the files whose content
changed and removes the archives of the files that are gone, and the objects
that no file names any more. Archives, objects and the manifest are written
under temporary names and renamed into place, the manifest last (then its
signature), so that a launcher never gets a part of a file or a manifest that
lists a file not yet there. What the next build needs for this is
kept in RELEASE_DIR/.quarnel-publish-state.
)";

// check takes only --key, which ParseCommandLine parses up front so that a malformed key is a
// usage error.
const char* const kCheckHelp = R"(Fetches files.lst.bz2 and every archive it lists from an update server's base
URL (http:// or https://) or from a release folder, and checks that [settings]
holds an integer Rev and ModHosts, that every entry is one the launcher can
use, and that each archive unpacks to a file of the listed size and MD5 digest.
Each zstd copy the manifest lists must unpack to its file's size and BLAKE2b-256
digest, and each patch must be there with its listed size, each frame of a
patch in frames with its listed digest.

With --key, also checks that files.lst.bz2.sig is a signature of the
manifest by that key and that the manifest's Expires has not passed, and
tells how many days are left.

Prints every problem with its path and exits with 1 if there is any; prints a
one-line summary and exits with 0 otherwise. On a terminal, a line shows how
far the check has come.

Options:
  --key PUBKEY  the public key that 'keygen' printed (a launcher's UpdateKey)
  -h, --help    show this help
)";

// ParseServe reads --port in the range 0 to 65535.
const char* const kServeHelp = R"(Serves the files of RELEASE_DIR over HTTP on 127.0.0.1 until interrupted, for
trying a release locally, and prints the URL to give the launcher as its
UpdatesUrl. The build's own files (.quarnel-publish-state and the temporaries
ending in .publish-tmp) are not served, nor is a file that a symbolic link
takes out of RELEASE_DIR. A port in use is refused. On a terminal, every
request is logged on stderr in the common log format.

Options:
  --port P      the port to listen on (default 8080); 0 picks a free one
  -h, --help    show this help
)";

const char* const kSyncHelp = R"(Brings DEST, another server's copy of the release (a mounted mirror) or an
S3 bucket (s3://BUCKET or s3://BUCKET/PREFIX), up to RELEASE_DIR, in an order
that keeps every launcher safe while it runs:
  1. every object, archive and other file whose size or modification time
     differs, each written under a temporary name and renamed into place,
     with the modification time of RELEASE_DIR's, so that servers that make
     their validators (ETag, Last-Modified) from size and time give the same
     ones on every mirror;
  2. once those are on disk, files.lst.bz2, then files.lst.bz2.sig (DEST's is
     removed when the release has none);
  3. then the objects in DEST/objects/ that the release no longer has.
Nothing else in DEST is touched or removed; the build's own files
(.quarnel-publish-state and the temporaries ending in .publish-tmp) are not
copied, nor are symbolic links. While a build or another sync holds
RELEASE_DIR or DEST, the sync is refused, and so is a DEST that is
RELEASE_DIR or lies inside it, and a RELEASE_DIR without a manifest. On a
terminal, a line shows how far the copy has come.

Into a bucket, in the same order, only what the bucket's listing shows it
lacks goes up: an object of objects/ that it does not hold with its size, and
any other file whose ETag differs from the MD5 of its bytes. Files larger
than 16 MiB go up in parts, and a sync run again after an interruption takes
up the parts already there. Each file carries the Content-Type and
Cache-Control that 'serve' gives it. The credentials come from
AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, or from a
profile of ~/.aws/credentials (AWS_SHARED_CREDENTIALS_FILE); the region from
AWS_REGION or AWS_DEFAULT_REGION (us-east-1 by default). A refused request
stops the sync before the manifest, naming the store's error code.

Options:
  --endpoint URL   an S3 store other than AWS's (AWS_ENDPOINT_URL), addressed
                   by path: URL/BUCKET/KEY
  --profile NAME   take the credentials from this profile of ~/.aws/credentials
  -h, --help       show this help
)";

// keygen takes no option besides help, and exactly one positional argument.
const char* const kKeygenHelp = R"(Makes a new key pair for signing releases: writes the secret key into KEYFILE,
readable by its owner alone, and prints the public key, which every launcher
gets as UpdateKey in the [main] section of its _settings.ini. An existing
KEYFILE is never replaced. Keep it secret and keep a copy: whoever has it can
publish what the launchers take, and without it no release they take can be
built.

Options:
  -h, --help    show this help
)";

// The arguments of one command, taken apart: options by name, in order, and
// the positional arguments. "--name value" and "--name=value" alike, flags
// alone; "--" ends the options.
class TArguments {
public:
    // args[0] is the command's name, which is why the loop starts at 1. names lists every option
    // the command takes, and flags lists those among them that take no value; a flag missing from
    // names is refused as unknown.
    TArguments(TCommand command, const std::vector<std::string>& args, const std::vector<std::string>& names,
               const std::vector<std::string>& flags)
        : command_(command) {
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg == "--") {
                // Everything after "--" is positional, even text that starts with a dash.
                positional_.insert(positional_.end(), args.begin() + static_cast<long>(i) + 1, args.end());
                break;
            }
            // Help is only noted and parsing goes on, so an unknown option after --help is still
            // refused.
            if (arg == "-h" || arg == "--help") {
                help_ = true;
            } else if (arg.starts_with("-") && arg != "-") {
                const size_t equals = arg.find('=');
                // The name is what precedes "=": "--rev=5" gives "--rev", and "--rev" alone gives
                // itself.
                const std::string name = arg.substr(0, equals);
                if (std::find(names.begin(), names.end(), name) == names.end()) Fail(Tr("unknown option '%1'", {name}));
                if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                    if (equals != std::string::npos) Fail(Tr("%1 takes no value", {name}));
                    flags_.push_back(name);
                } else if (equals != std::string::npos) {
                    options_.emplace_back(name, arg.substr(equals + 1));
                } else if (i + 1 < args.size()) {
                    // The next argument is taken as the value whatever it looks like: "--self
                    // --rev" gives --self the value "--rev".
                    options_.emplace_back(name, args[++i]);
                } else {
                    Fail(Tr("%1 needs a value", {name}));
                }
            } else {
                positional_.push_back(arg);
            }
        }
    }

    bool Help() const { return help_; }
    // A flag given twice is kept twice and reads the same.
    bool Flag(const std::string& name) const { return std::find(flags_.begin(), flags_.end(), name) != flags_.end(); }
    const std::vector<std::string>& Positional() const { return positional_; }

    // Every value given to name, in order.
    std::vector<std::string> All(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& [option, value] : options_) {
            if (option != name) continue;
            // An empty value, as from "--rev=" or an empty argument, is refused here when the
            // option is read, not while the list is split.
            if (value.empty()) Fail(Tr("%1 needs a value", {name}));
            values.push_back(value);
        }
        return values;
    }

    // The value of an option given at most once.
    std::optional<std::string> One(const std::string& name) const {
        const std::vector<std::string> values = All(name);
        // "--rev 3 --rev 4" is refused rather than letting one of them win.
        if (values.size() > 1) Fail(Tr("%1 is given more than once", {name}));
        if (values.empty()) return std::nullopt;
        return values[0];
    }

    // A whole number from least to most, written in decimal digits.
    int32_t Number(const std::string& name, const std::string& text, int32_t least, int32_t most) const {
        int32_t value = 0;
        // Only digits pass, so a sign, a blank or other text fails before conversion: "+5" and
        // "-1" are refused. The range check follows, so "--keep 4" against 0 to 3 fails and names
        // that range.
        const bool digits =
            !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || !TryStrToInt(text, value) || value < least || value > most)
            Fail(Tr("%1 takes a whole number from %2 to %3, not '%4'",
                    {name, std::to_string(least), std::to_string(most), text}));
        return value;
    }

    // The positional arguments, named in order; a short list is refused
    // naming only those not given.
    void ExpectPositional(std::initializer_list<const char*> names) const {
        // With more arguments than names, the first extra one is named: build given three names
        // the third.
        if (positional_.size() > names.size()) Fail(Tr("unexpected argument '%1'", {positional_[names.size()]}));
        std::string missing;
        // Starts at the first name not given: build with nothing gives "CLIENT_DIR and
        // RELEASE_DIR", with one argument "RELEASE_DIR".
        for (auto name = names.begin() + static_cast<long>(positional_.size()); name != names.end(); ++name) {
            if (!missing.empty()) missing = Tr("%1 and %2", {missing, *name});
            else missing = *name;
        }
        // On return, Positional() holds exactly one entry per name, which the callers' direct
        // indexing relies on.
        if (!missing.empty()) Fail(Tr("missing %1", {missing}));
    }

    // Throws EUsage carrying this command, so no caller code after a Fail runs.
    [[noreturn]] void Fail(const std::string& message) const { throw EUsage(command_, message); }

private:
    TCommand command_;
    bool help_ = false;
    // Valued options in the order given, repeats kept, so that All can return every value and One
    // can refuse a repeat.
    std::vector<std::pair<std::string, std::string>> options_;
    std::vector<std::string> flags_;
    std::vector<std::string> positional_;
};

void ParseBuild(const TArguments& args, TCommandLine& line) {
    args.ExpectPositional({"CLIENT_DIR", "RELEASE_DIR"});
    TBuildOptions& build = line.build;
    build.clientDir = args.Positional()[0];
    build.releaseDir = args.Positional()[1];
    // --rev is required; a missing one fails before any number is read.
    const std::optional<std::string> rev = args.One("--rev");
    if (!rev) args.Fail(Tr("missing %1", {"--rev N"}));
    // Any whole number from 0 to INT32_MAX is taken.
    build.rev = args.Number("--rev", *rev, 0, INT32_MAX);
    // --critical and --exclude may repeat; every value is kept in order.
    build.critical = args.All("--critical");
    build.exclude = args.All("--exclude");
    // An absent --self, --hosts or --sign leaves an empty string; for --self, ScanClient takes
    // empty as not given.
    build.selfName = args.One("--self").value_or("");
    build.hostsFile = args.One("--hosts").value_or("");
    build.signKeyFile = args.One("--sign").value_or("");
    // Relies on --sign having been read above: --expires-days without a key file is refused.
    if (const std::optional<std::string> days = args.One("--expires-days")) {
        if (build.signKeyFile.empty()) args.Fail(Tr("%1 needs %2", {"--expires-days", "--sign"}));
        // 1 to 3650 days; when the option is absent, expiresDays keeps its default.
        build.expiresDays = args.Number("--expires-days", *days, 1, 3650);
    }
    build.dropSignature = args.Flag("--unsigned");
    // --sign with --unsigned is refused; either one alone, or neither, passes.
    if (build.dropSignature && !build.signKeyFile.empty()) args.Fail(Tr("%1 and %2 exclude each other", {"--unsigned", "--sign"}));
    build.allowRollback = args.Flag("--allow-rollback");
    build.archivesOnly = args.Flag("--archives-only");
    if (const std::optional<std::string> keep = args.One("--keep"))
        build.keepEarlier = static_cast<size_t>(args.Number("--keep", *keep, 0, static_cast<int32_t>(kPatchBases)));
    build.mirrors = args.All("--mirror");
}

void ParseSync(const TArguments& args, TCommandLine& line) {
    args.ExpectPositional({"RELEASE_DIR", "DEST"});
    line.syncRelease = args.Positional()[0];
    line.syncDest = args.Positional()[1];
    const bool bucket = line.syncDest.starts_with("s3://");
    for (const char* name : {"--endpoint", "--profile"}) {
        // Each name is read twice, here and below; a repeated option fails at the first read.
        if (args.One(name) && !bucket) args.Fail(Tr("%1 is for an s3:// destination", {name}));
    }
    line.syncS3.endpoint = args.One("--endpoint").value_or("");
    line.syncS3.profile = args.One("--profile").value_or("");
}

void ParseServe(const TArguments& args, TCommandLine& line) {
    args.ExpectPositional({"RELEASE_DIR"});
    line.serveDir = args.Positional()[0];
    // 0 is allowed and asks for a free port.
    if (const std::optional<std::string> port = args.One("--port")) line.port = args.Number("--port", *port, 0, 65535);
}

TCommand CommandNamed(const std::string& name) {
    // Names match exactly, letter case included.
    static const std::pair<const char*, TCommand> kCommands[] = {
        {"build", TCommand::Build}, {"check", TCommand::Check}, {"serve", TCommand::Serve},
        {"sync", TCommand::Sync},   {"keygen", TCommand::Keygen}};
    const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const auto& command) { return name == command.first; });
    // An unknown command carries TCommand::None, since no command's options apply.
    if (known == std::end(kCommands)) throw EUsage(TCommand::None, Tr("unknown command '%1'", {name}));
    return known->second;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    TCommandLine line;
    // args holds what follows the program's own name, so args[0] is the command.
    if (args.empty()) throw EUsage(TCommand::None, Tr("no command given"));
    if (args[0] == "--version") {
        // --version must stand alone: "--version build" is refused.
        if (args.size() > 1) throw EUsage(TCommand::None, Tr("unexpected argument '%1'", {args[1]}));
        line.version = true;
        return line;
    }
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        line.help = true;
        // "help build" gives build's help and "help" alone the general help; "help nope" is
        // refused as an unknown command. Anything after the command name is ignored.
        if (args.size() > 1) line.command = CommandNamed(args[1]);
        return line;
    }
    line.command = CommandNamed(args[0]);

    // The options each command accepts; an option missing from its list is refused by TArguments
    // as unknown.
    static const std::vector<std::string> kBuildOptions{"--rev",  "--critical",     "--self",     "--hosts",
                                                        "--exclude", "--sign", "--expires-days", "--unsigned",
                                                        "--allow-rollback", "--archives-only", "--keep", "--mirror"};
    // Every flag is also in kBuildOptions, because TArguments checks names before flags.
    static const std::vector<std::string> kBuildFlags{"--unsigned", "--allow-rollback", "--archives-only"};
    static const std::vector<std::string> kServeOptions{"--port"};
    static const std::vector<std::string> kCheckOptions{"--key"};
    static const std::vector<std::string> kSyncOptions{"--endpoint", "--profile"};
    // Keygen gets no options at all, so anything starting with a dash other than -h or --help is
    // refused.
    static const std::vector<std::string> kNone;
    // The command name in args[0] is passed along, and TArguments skips it.
    const TArguments parsed(line.command, args,
                            line.command == TCommand::Build   ? kBuildOptions
                            : line.command == TCommand::Serve ? kServeOptions
                            : line.command == TCommand::Check ? kCheckOptions
                            : line.command == TCommand::Sync  ? kSyncOptions
                                                              : kNone,
                            line.command == TCommand::Build ? kBuildFlags : kNone);
    line.help = parsed.Help();
    // Returning here lets "build --help" work without the two folders or --rev.
    if (line.help) return line;
    switch (line.command) {
        case TCommand::Build: ParseBuild(parsed, line); break;
        case TCommand::Check:
            parsed.ExpectPositional({"RELEASE_URL_OR_DIR"});
            // Either a URL or a folder; which one is not decided here.
            line.checkTarget = parsed.Positional()[0];
            line.checkKey = parsed.One("--key").value_or("");
            // A key mistyped is the operator's slip, not a fault of the release.
            try {
                // The parsed key is discarded; parsing only refuses a malformed key before the
                // command runs.
                if (!line.checkKey.empty()) TPublicKey::Parse(line.checkKey);
            } catch (const ESignature& e) {
                // The message keeps the parser's own reason after "--key:".
                parsed.Fail(Tr("--key: %1; give the public key that keygen printed", {e.Message()}));
            }
            break;
        case TCommand::Keygen:
            parsed.ExpectPositional({"KEYFILE"});
            line.keyFile = parsed.Positional()[0];
            break;
        case TCommand::Serve: ParseServe(parsed, line); break;
        case TCommand::Sync: ParseSync(parsed, line); break;
        // None cannot arrive here, since CommandNamed throws for unknown names; the case keeps the
        // switch complete.
        case TCommand::None: break;
    }
    return line;
}

// Build gives "quarnel-publish build"; None gives the bare program name.
std::string CommandName(TCommand command) {
    switch (command) {
        case TCommand::Build: return std::string(kProgram) + " build";
        case TCommand::Check: return std::string(kProgram) + " check";
        case TCommand::Serve: return std::string(kProgram) + " serve";
        case TCommand::Sync: return std::string(kProgram) + " sync";
        case TCommand::Keygen: return std::string(kProgram) + " keygen";
        case TCommand::None: break;
    }
    return kProgram;
}

std::string UsageLine(TCommand command) {
    const std::string name = CommandName(command);
    switch (command) {
        case TCommand::Build:
            // Only the "usage: %1" format goes to Tr; the synopsis is passed as its parameter.
            return Tr("usage: %1", {name + " CLIENT_DIR RELEASE_DIR --rev N [--critical GLOB]... [--self NAME] "
                                           "[--hosts FILE] [--exclude GLOB]... [--sign KEYFILE [--expires-days N] | "
                                           "--unsigned] [--allow-rollback] [--archives-only] [--keep N] [--mirror URL]..."});
        case TCommand::Check: return Tr("usage: %1", {name + " RELEASE_URL_OR_DIR [--key PUBKEY]"});
        case TCommand::Keygen: return Tr("usage: %1", {name + " KEYFILE"});
        case TCommand::Serve: return Tr("usage: %1", {name + " RELEASE_DIR [--port P]"});
        case TCommand::Sync: return Tr("usage: %1", {name + " RELEASE_DIR DEST"});
        case TCommand::None: break;
    }
    // None, for an unknown or missing command, gets the synopsis of the whole tool.
    return Tr("usage: %1", {name + " <build|check|serve|sync|keygen> [options] | --version"});
}

std::string HelpText(TCommand command) {
    const char* body = kGeneralHelp;
    switch (command) {
        case TCommand::Build: body = kBuildHelp; break;
        case TCommand::Check: body = kCheckHelp; break;
        case TCommand::Serve: body = kServeHelp; break;
        case TCommand::Sync: body = kSyncHelp; break;
        case TCommand::Keygen: body = kKeygenHelp; break;
        case TCommand::None: break;
    }
    // The usage line, a blank line, then the body; None gives the general help.
    return UsageLine(command) + "\n\n" + Tr(body);
}

}  // namespace quarnel
