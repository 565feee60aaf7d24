#include "publish/S3Settings.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "text/Translate.h"

namespace quarnel {

namespace {

// Blanks are spaces, tabs and carriage returns, so files with CRLF endings parse too; an all-blank
// text gives "".
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The "name = value" lines of one [section] of an INI-style file.
std::map<std::string, std::string> Section(const std::string& text, const std::string& section) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    // Lines count only after a header that names the section and until a header with another name.
    // A section written in two places is merged, and a repeated name keeps its last value.
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        line = Trimmed(line);
        if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
        if (line.starts_with('[') && line.ends_with(']')) {
            // The name is trimmed, so "[ default ]" matches "default".
            inside = Trimmed(line.substr(1, line.size() - 2)) == section;
            continue;
        }
        const size_t equals = line.find('=');
        // Lines without "=" are skipped. The value is everything after the first "=", so "a = b=c"
        // maps a to "b=c".
        if (inside && equals != std::string::npos)
            values[Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
    }
    return values;
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An empty variable counts as unset, so AWS_REGION="" falls through to the next source.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

TS3Location ResolveS3Location(const std::string& url, const TS3Options& options, const TEnvironment& environment) {
    TS3Location location;
    if (!ParseS3Url(url, location))
        throw Exception(url + ": " + Tr("not an s3://BUCKET or s3://BUCKET/PREFIX address"));
    location.endpoint = options.endpoint.empty() ? environment("AWS_ENDPOINT_URL").value_or("") : options.endpoint;
    while (location.endpoint.ends_with('/')) location.endpoint.pop_back();
    if (!location.endpoint.empty() && !location.endpoint.starts_with("http://") &&
        !location.endpoint.starts_with("https://"))
        throw Exception(location.endpoint + ": " + Tr("the endpoint must be an http:// or https:// URL"));

    const std::optional<std::string> key = environment("AWS_ACCESS_KEY_ID");
    const std::optional<std::string> secret = environment("AWS_SECRET_ACCESS_KEY");
    std::map<std::string, std::string> profile;
    // A named profile wins over keys in the environment. Without one, the file is read only when
    // either key variable is missing.
    if (!options.profile.empty() || !key || !secret) {
        const std::string name = !options.profile.empty() ? options.profile
                                                          : environment("AWS_PROFILE").value_or("default");
        const std::optional<std::string> home = environment("HOME");
        const std::string file = environment("AWS_SHARED_CREDENTIALS_FILE")
                                     .value_or((home ? *home : HomeDirectory()) + "/.aws/credentials");
        std::string text;
        // Any nonzero result leaves profile empty, so the check below throws naming this file.
        if (ReadWholeFile(file, text) == 0) profile = Section(text, name);
        if (profile["aws_access_key_id"].empty() || profile["aws_secret_access_key"].empty())
            throw Exception(Tr("no credentials for the bucket: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or "
                               "give --profile a section of %1 that has aws_access_key_id and "
                               "aws_secret_access_key",
                               {file}));
        location.credentials = {profile["aws_access_key_id"], profile["aws_secret_access_key"],
                                profile["aws_session_token"]};
    } else {
        location.credentials = {*key, *secret, environment("AWS_SESSION_TOKEN").value_or("")};
    }
    // Each lookup is made, and the first one set wins. With keys from the environment, profile is
    // empty and the last fallback is "us-east-1".
    location.region = environment("AWS_REGION")
                          .value_or(environment("AWS_DEFAULT_REGION")
                                        .value_or(profile["region"].empty() ? "us-east-1" : profile["region"]));
    return location;
}

}  // namespace quarnel
