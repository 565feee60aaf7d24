// Where a release is published: a folder or a bucket, behind one seam, and
// the one order in which a release goes into either.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileStamp.h"
#include "platform/StagedFile.h"

namespace quarnel {

// A file as the store holds it: its size, and what tells its content apart
// (a folder's modification time, a bucket's ETag).
struct TStoredFile {
    int64_t size = 0;
    std::string validator;
};

// One file to put into the store.
struct TPut {
    // In the store, "/" between folders.
    std::string path;
    // The file whose bytes go there, and its stamp.
    std::string source;
    TFileStamp stamp;
    // Set when the bytes wait in a staged file beside their place: a folder
    // store renames it there instead of copying.
    TStagedFile* staged = nullptr;
};

class TReleaseStore {
public:
    virtual ~TReleaseStore() = default;

    // What the store holds, by path; the files of the release's kinds at
    // least (archives, objects, the manifest and its signature).
    virtual std::map<std::string, TStoredFile> List() = 0;
    // Whether stored already holds put's bytes.
    virtual bool Holds(const TPut& put, const TStoredFile& stored) const = 0;
    // Puts a file in place whole: a reader sees the old or the new, never a
    // part. durable: it is on lasting storage once this returns.
    virtual void Put(const TPut& put, bool durable) = 0;
    // Removes the file; false when it is not there.
    virtual bool Remove(const std::string& path) = 0;
    // Everything put so far reaches lasting storage.
    virtual void Settle() {}
    // The renames made so far reach lasting storage.
    virtual void SettleEntries() {}
    // How many puts may run at once.
    virtual unsigned Lanes() const { return 1; }
};

// What goes once the content is in place: the manifest, its signature, and
// what the new manifest names no more.
struct TPublishTail {
    std::optional<TPut> manifest;
    std::optional<TPut> signature;
    // Of an unsigned release over a signed one: the store's signature goes.
    bool removeSignature = false;
    std::vector<std::string> removals;
};

// What one publication sends: the content (archives, objects, any other
// file), then what tail gives, asked once the content is in place (a build
// writes its manifest from what it put).
struct TPublication {
    std::vector<TPut> content;
    std::function<TPublishTail()> tail;
};

// Told of every change as it is made: the path, and whether it was removed
// rather than put. Called from the putting threads.
using TPublishStep = std::function<void(const std::string& path, bool removed)>;

struct TPublishCounts {
    int64_t put = 0;
    int64_t bytes = 0;
    // Of the tail's removals.
    int64_t removed = 0;
};

// Publishes in the order that keeps every launcher reading the store safe:
// every content file first (as many at once as the store takes), then once
// those are lasting the manifest, then its signature (or the removal of the
// store's), and only after that, the removals. A failure while the content
// goes up leaves the manifest the store had, and so the release it named.
// bytesDone, when set, hears of every file put with its size.
TPublishCounts PublishInOrder(TReleaseStore& store, const TPublication& publication, const TPublishStep& step = {},
                              const std::function<void(int64_t)>& bytesDone = {});

// The puts whose bytes the store does not hold yet, by its listing.
std::vector<TPut> NotHeld(const TReleaseStore& store, const std::map<std::string, TStoredFile>& listing,
                          std::vector<TPut> puts);

// A folder: each file staged beside its place and renamed there, with its
// source's modification time, so that servers that derive validators from
// size and time give the same ones as the source's.
class TFolderStore : public TReleaseStore {
public:
    // The folder's file system is flushed by Settle and its entries by
    // SettleEntries through flushFiles and flushEntries (the caller's lock of
    // it). pruneFolders: a removal takes the folders it leaves empty along.
    TFolderStore(std::string root, std::function<bool()> flushFiles, std::function<bool()> flushEntries,
                 bool pruneFolders = false);

    std::map<std::string, TStoredFile> List() override;
    bool Holds(const TPut& put, const TStoredFile& stored) const override;
    void Put(const TPut& put, bool durable) override;
    bool Remove(const std::string& path) override;
    void Settle() override;
    void SettleEntries() override;

private:
    std::string root_;
    std::function<bool()> flushFiles_;
    std::function<bool()> flushEntries_;
    bool pruneFolders_;
};

// Whether a folder's copy with stamp dest holds the bytes of one with source:
// the same size and modification time. A destination whose file system
// keeps whole seconds only (some network mounts) has the source's time cut
// to them, and counts as the same.
bool SameFile(const TFileStamp& source, const TFileStamp& dest);

}  // namespace quarnel
