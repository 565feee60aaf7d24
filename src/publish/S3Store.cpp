/*
 * Publishes a release's files into an S3 bucket through a pool of clients for one location. Each
 * listing, upload or delete takes an idle client, or makes a new one when none is idle, uses it
 * for that one call and gives it back. The mutex guards only the idle list, so threads working at
 * once each hold a client of their own. Holds compares a listed object's size and ETag with the
 * file to be put.
 */
#include "publish/S3Store.h"

#include "publish/ServedHeaders.h"

namespace quarnel {

bool S3Holds(const std::string& path, int64_t size, const TStoredFile& stored,
             const std::function<std::string()>& expectedETag) {
    if (stored.size != size) return false;
    // Its name is its content: the same name of the same size is the same object.
    if (IsContentNamed(path)) return true;
    // stored.validator is the ETag that List recorded for the object.
    return expectedETag() == stored.validator;
}

TS3Store::TS3Store(TS3Location location, unsigned lanes) : location_(std::move(location)), lanes_(lanes) {}

TS3Store::~TS3Store() = default;

std::unique_ptr<TS3Client> TS3Store::Take() {
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<TS3Client> client = std::move(idle_.back());
            idle_.pop_back();
            return client;
        }
    }
    // The lock is released before a client is made, so other threads can take and give meanwhile.
    // The pool grows to as many clients as were ever out at once.
    return std::make_unique<TS3Client>(location_);
}

void TS3Store::Give(std::unique_ptr<TS3Client> client) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(client));
}

std::map<std::string, TStoredFile> TS3Store::List() {
    std::unique_ptr<TS3Client> client = Take();
    std::map<std::string, TStoredFile> files;
    // Each object is recorded by its size and ETag, the values S3Holds later compares against.
    for (auto& [key, object] : client->List()) files[key] = {object.size, object.etag};
    Give(std::move(client));
    return files;
}

bool TS3Store::Holds(const TPut& put, const TStoredFile& stored) const {
    return S3Holds(put.path, put.stamp.size, stored, [&] { return ExpectedETag(put.source); });
}

void TS3Store::Put(const TPut& put, bool) {
    // A bucket keeps what it acknowledged: every put is lasting.
    std::unique_ptr<TS3Client> client = Take();
    // A staged file's temporary copy is uploaded when there is one; otherwise the source itself
    // is. Both headers are chosen from the path alone.
    client->PutFile(put.path, put.staged != nullptr ? put.staged->Temporary() : put.source, ContentType(put.path),
                    CachePolicy(put.path));
    Give(std::move(client));
}

bool TS3Store::Remove(const std::string& path) {
    std::unique_ptr<TS3Client> client = Take();
    client->Delete(path);
    Give(std::move(client));
    // True is reported once Delete returns, whatever it found.
    return true;
}

}  // namespace quarnel
