// A bucket of an S3 store as the place a release is published to.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "publish/ReleaseStore.h"
#include "publish/S3Client.h"

namespace quarnel {

// Whether a bucket's object stored holds the bytes of the release's file at
// path of size bytes. A content-named object does when its size is the
// same; any other when its ETag is the one an upload of the file gives,
// asked of expectedETag only when the sizes agree.
bool S3Holds(const std::string& path, int64_t size, const TStoredFile& stored,
             const std::function<std::string()>& expectedETag);

class TS3Store : public TReleaseStore {
public:
    TS3Store(TS3Location location, unsigned lanes);
    ~TS3Store() override;

    std::map<std::string, TStoredFile> List() override;
    bool Holds(const TPut& put, const TStoredFile& stored) const override;
    // With the Content-Type and Cache-Control that serve gives the file.
    void Put(const TPut& put, bool durable) override;
    bool Remove(const std::string& path) override;
    unsigned Lanes() const override { return lanes_; }

private:
    // A connection of its own for each thread that puts.
    std::unique_ptr<TS3Client> Take();
    void Give(std::unique_ptr<TS3Client> client);

    TS3Location location_;
    unsigned lanes_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TS3Client>> idle_;
};

}  // namespace quarnel
