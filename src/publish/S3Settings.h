// Where a bucket is and whose credentials reach it, from what S3 users
// already set: the environment's AWS_* variables, or a profile of the shared
// credentials file.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "publish/S3Client.h"

namespace quarnel {

struct TS3Options {
    // --endpoint URL; empty: AWS_ENDPOINT_URL, then AWS's own.
    std::string endpoint;
    // --profile NAME; empty: the environment's keys, else AWS_PROFILE or "default".
    std::string profile;
};

// What a variable of the environment holds; none when it is not set.
using TEnvironment = std::function<std::optional<std::string>(const std::string& name)>;
// The process's own.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// The bucket's location for url ("s3://BUCKET[/PREFIX]") with credentials
// and region: from --profile's section of the credentials file
// (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials) when one is named;
// otherwise AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN,
// and failing those the AWS_PROFILE or "default" section. The region is
// AWS_REGION, AWS_DEFAULT_REGION, the profile's region, then "us-east-1".
// Raises Exception for a url that names no bucket, an endpoint that is not
// http:// or https://, and for credentials found nowhere.
TS3Location ResolveS3Location(const std::string& url, const TS3Options& options,
                              const TEnvironment& environment = ProcessEnvironment);

}  // namespace quarnel
