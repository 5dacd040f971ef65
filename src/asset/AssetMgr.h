// The one way the library reaches assets: routes every asset operation to the quick-escape queue or
// the deferred queue of the asset's type, keeps the asset table in step with the queues, rebuilds
// the queues from the table at start-up and names the asset files. Created by the facade, which
// registers the queues before any other use; afterwards every operation may be called from any
// thread (binder threads, the session's serial and pool threads, the host's threads).
//
// Record fields of queued assets are read and written through the owning deferred queue's lock.
// A record change and its row write are two steps; each row write carries the field's value as
// the record holds it when the write starts, one write at a time, so after any interleaving of
// reports the row ends at the record's final value. The database may be replaced by a reconnect
// at any time; an operation keeps the database it started with alive until it returns.
//
// Row writes go through an AssetRowWriter: a write that fails (or finds no open database) is kept
// in memory, in order, and tried again until it lands; the photo stays in its queue meanwhile and
// is handled as any other. The capture service's registration returns once the insert was tried;
// it carries no answer and must not hold the camera's binder thread while the database stays
// unwritable, so a photo whose insert has not landed is durable only once the retry lands.
//
// The constructor removes the temporary files that picture writes of a killed earlier process left
// in the temporary and photo directories (RemoveStaleTempFiles). That is the one moment at which no
// write of this library can be running: every writer of pictures (the capture listener, the
// post-processing results, the session's publishing and escapes) reaches the directories through
// this manager's paths, and none has it before it is constructed. The facade constructs it first
// in Init, before the capture service is connected and before the rebuild.
//
// One name, one record, one row: a registration of a name that a deferred queue stores (waiting or
// in process) or finished in this round (until the round's DeleteDBAsset) stores nothing and
// inserts no row; the insert of a new record leaves an unfinished row of the name that an earlier life left
// (the rebuild then joins the two).
//
// File names (AssetFileName.h): no two live assets share a file, and a new asset never takes the
// name of a published picture already on disk. An asset whose plain file names are taken gets the
// first distinct variant of its stem that is free, with a line naming both photos and the file;
// its capture file on disk tells the rebuild of a later process which variant it has. Rebuild
// also reconciles the capture files with the table, see there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "asset/AssetFileName.h"
#include "asset/AssetRowWriter.h"
#include "asset/DeferredQueue.h"
#include "asset/orm/AssetDatabase.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "concurrency/CallGate.h"
#include "config/Json.h"
#include "kelvora/IAssetMgr.h"

namespace KelvoraNative {

// True when `name` can be used as a file name inside the library's directories: not empty, not "."
// or "..", and without '/' or NUL.
bool IsSafeAssetName(const std::string& name);

class AssetMgr : public IAssetMgr {
public:
    AssetMgr(const Json& suffixConfig, const std::vector<std::string>& assetTypes);
    // Tries the row writes still waiting once more; never waits for a retry's delay.
    ~AssetMgr() override;
    AssetMgr(const AssetMgr&) = delete;
    AssetMgr& operator=(const AssetMgr&) = delete;

    // False when the suffix section named an unknown publish mode or state, had values of the
    // wrong kinds, or a suffix that cannot be part of a file name (a '/' or NUL, more than 64
    // bytes): the library must not run with that configuration.
    bool IsConfigValid() const { return configValid_; }
    // Reads a "suffix" section as the constructor does, with the same lines, and keeps nothing:
    // for configuration checks, which must not make directories or open the database.
    static bool IsSuffixConfigValid(const Json& suffixConfig);

    void RegisterQueue(QueueType type, std::shared_ptr<IQueue<AssetMsg>> queue) override;
    bool Enqueue(QueueType type, AssetMsg&& msg, bool toDB) override;
    AssetMsg* Dequeue(QueueType type) override;
    AssetMsg* Dequeue(QueueType type, const std::string& name) override;
    AssetMsg* Dequeue(QueueType type, std::vector<std::string> assetTypes) override;
    AssetMsg* Retrieval(QueueType type, const std::string& name) override;
    bool CopyAsset(const std::string& name, AssetMsg& copy) override;
    void Assemble() override;
    void Requeue(AssetMsg* msg) override;
    // A name no queue knows while a rebuild waits for the database is cancelled once the rebuild
    // has queued its rows (INVALID now, and CancelMarkWaits says so).
    CancelProcessResult CancalProcess(const std::string& name) override EXCLUDES(rebuildMutex_);
    int32_t RemoveIf() override;
    void Update(const std::string& name, AssetQuality quality) override;
    void Update(const std::string& name, AssetStage stage) override;
    bool IsAssetExist(const std::string& name) override;
    // True while a deferred queue knows a record of that name finished in this round (until the
    // round's DeleteDBAsset), freed by RemoveIf or not.
    bool IsAssetFinished(const std::string& name);
    bool IsAssetCancelled(const std::string& name) override;
    bool IsUserSelected(const std::string& assetType) override;
    bool IsQueueEmpty(const std::string& assetType) override;
    std::vector<std::string> GetAssetCollection() override;
    AssetType GetAssetType(const std::string& name) override;
    std::string GetAssetPath(const std::string& name) override;
    std::string GetAssetPath(const std::string& name, PublishState state) override;
    void GenerateAssetPath(const std::string& name, std::string& first, std::string& second, bool& isDouble) override;
    void GenerateAssetPath(const std::string& name, std::string& path) override;
    void GenerateAssetPath(const std::string& name, std::string& first, std::string& second) override;
    void AdjustPriority(std::vector<std::string> names, AssetQuality quality, bool extra) override;
    // Queues the unfinished rows again, each with the stem variant of the capture file it has on
    // disk (or chosen as for a new asset when it has none), and reconciles the files with the
    // table, one line for each action, naming the photo and the file:
    // - a row whose capture file is gone and whose published picture is whole on disk (moved there
    //   or processed by a life that ended before the host was told or the row marked) is queued to
    //   be escaped: the escape keeps that picture and tells the host, then the row goes;
    // - a row without a picture (quality EMPTY) whose capture file holds a whole picture (the life
    //   ended between the save and the row's update) is queued LOW, with its row updated;
    // - a hidden capture file (".STEM.tmp", a regular file, never followed through a link) in the
    //   temporary or photo directory that no unfinished row or live asset owns is removed, durably,
    //   when the published picture of its stem is whole on disk, its photo's row says the user
    //   deleted it, or (the hidden copy of a double-publish photo) its photo's row is marked
    //   processed and the published original is whole on disk;
    // - such a file in the directory of the capture files that was neither published nor deleted
    //   (its row was lost) and holds a whole picture is registered again as a photo: see
    //   RecoverCapture.
    // A row whose photo the capture side registered again before the rebuild is not queued twice:
    // the live record takes what the row says (TakeRow), and so does it from a row marked processed
    // of a photo the user deleted. One whose picture of this life went to other file names (the
    // earlier life's published picture was on disk) takes the row's files instead, and its second
    // capture file is removed.
    // Then the processed rows are deleted. `report` gets REBUILD_DOING, one ADD_QUEUE_TASK for
    // each queued asset and REBUILD_DONE, after the assets are stored; nothing when none is.
    // Without an open database the rebuild waits (RebuildWaits): it runs, with the same `report`,
    // on a pool worker once the database opens, and then reports REBUILD_DOING and REBUILD_DONE
    // even when it queued nothing. Last, the database's full check runs (CheckFully).
    void Rebuild(std::function<void(QueueState)> report) override EXCLUDES(abnormalMutex_, rebuildMutex_);
    void UpdateDBProcessState(const std::string& name) override;
    void UpdateDBRollbackCount(const std::string& name) override;
    void UpdateDBCancelState(const std::string& name) override;
    void DeleteDBAsset() override EXCLUDES(abnormalMutex_);
    bool RebuildWaits() override EXCLUDES(rebuildMutex_);
    // A photo's writes land in order: its cancel mark waits while any write of it waits, and while
    // the deletion waits for the rebuild that will queue it.
    bool CancelMarkWaits(const std::string& name) override EXCLUDES(rebuildMutex_);

    // Waits until the database is open and every row write has landed; false after `bound`.
    bool WaitForRowsForTesting(std::chrono::milliseconds bound);

private:
    using SuffixTable = std::unordered_map<PublishMode, std::unordered_map<PublishState, std::string>>;
    using SuffixMap = std::unordered_map<AssetType, SuffixTable>;
    struct Found {
        DeferredQueue<AssetMsg>* queue = nullptr;
        AssetMsg* msg = nullptr;
    };

    static bool ParseConfig(const Json& section, SuffixMap& suffixMap);
    // The cancel of `name` in the first deferred queue that knows it, with its row's mark; none when
    // no queue does.
    std::optional<CancelProcessResult> CancelQueued(const std::string& name);
    // Gives the live record of a photo the capture side registered again before the rebuild read its
    // row what that row says: deleted stays deleted, the rollbacks count on, and a record still
    // without a picture takes the row's picture: its quality and the variant of its capture file
    // among `captures` (of the first `captureVariants` variants), or else of its published picture
    // among `pictures` (see PublishedVariant), which it is escaped with. The row stays the photo's
    // one row.
    void TakeRow(const AssetMsg& row, const std::unordered_set<std::string>& captures, StemVariant captureVariants,
                 const std::unordered_set<std::string>& pictures, StemVariant pictureVariants) REQUIRES(abnormalMutex_);
    // Runs the rebuild that waited for the database, if one did.
    void RebuildOwed() EXCLUDES(rebuildMutex_);
    // Stores the record in its queue; false when it was refused or no queue took it.
    bool EnqueueRecord(QueueType type, AssetMsg&& msg, bool toDB) EXCLUDES(abnormalMutex_);
    // Stores a record read back from the table (or recovered, or enqueued without a row) in the
    // deferred queue of its type; false (with a line) when there is none.
    bool StoreRebuilt(AssetMsg&& msg) REQUIRES(abnormalMutex_);
    // StoreRebuilt of each row, each deferred queue's rows in one hold of its locks; how many were stored.
    size_t StoreAllRebuilt(std::vector<AssetMsg>&& rows) REQUIRES(abnormalMutex_);
    // Inserts the row of a new asset; with `stored`, then writes what reports changed in the
    // stored record while the row did not exist yet.
    void InsertRow(const AssetMsg& key, bool stored) EXCLUDES(rowMutex_);
    // Writes one field of the asset's row with the value its record holds now (`value` when no
    // queue has the record any more); `what` names the change in the writer's lines.
    template <typename T>
    void WriteField(const std::string& name, WholeField<T> AssetMsg::*field, T value,
                    const std::function<bool(AssetDatabase&, const std::string&, T)>& write,
                    const std::function<std::string(T)>& what) EXCLUDES(rowMutex_);

    IQueue<AssetMsg>* Queue(QueueType type, const std::string& queueName);
    DeferredQueue<AssetMsg>* Deferred(const std::string& queueName);
    Found Find(const std::string& name);
    // Runs `access` on the asset's record in the first deferred queue that has it, in the same
    // hold of that queue's lock as the look-up; false when no queue has the name.
    template <typename F>
    bool AccessAsset(const std::string& name, F&& access);
    // A copy of the asset's record for naming its files; none (with an error line) when the name
    // is refused or unknown.
    std::optional<AssetMsg> PathRecord(const char* label, const std::string& name);
    std::string Suffix(const AssetMsg& msg, PublishState state) const;
    std::string Suffix(AssetType type, PublishMode mode, PublishState state) const;
    // The directory of the temporary files, with its final slash.
    std::string CaptureDir() const;
    std::string TempFile(const AssetMsg& msg) const;
    std::string PublishedFile(const AssetMsg& msg, const std::string& suffix) const;

    // Which files are whose: a file path and the name of the asset that has it.
    using FileOwners = std::unordered_map<std::string, std::string>;
    // The variant of the asset's file stems: the plain one unless it was given another.
    StemVariant VariantOf(const std::string& name) const EXCLUDES(stemMutex_);
    void SetVariant(const std::string& name, StemVariant variant) EXCLUDES(stemMutex_);
    std::string TempFile(const AssetMsg& msg, StemVariant variant) const;
    // The capture file, the published picture and (double publish) the published original of the
    // asset, with stems of `variant`.
    std::vector<std::string> FilesOf(const AssetMsg& msg, StemVariant variant) const;
    // The same with the directories given (CaptureDir(), PhotoDir()), for callers that name many assets.
    std::vector<std::string> FilesOf(const AssetMsg& msg, StemVariant variant, const std::string& captureDir,
                                     const std::string& photoDir) const;
    // The files of the live assets of the deferred queues.
    FileOwners LiveFileOwners() EXCLUDES(stemMutex_);
    // The first variant in which none of the asset's files is in `taken` under another asset's name
    // and none of its published pictures exists on disk; a line for each variant passed over,
    // naming both photos (or the picture on disk) and the file. None when no variant is free.
    // `photoEntries`, when given, holds the names in the photo directory (ListEntryNames), looked
    // at instead of the disk.
    // `plainFiles` are the asset's files of the plain stem, as FilesOf gives them.
    std::optional<StemVariant> FreeVariant(const AssetMsg& msg, const std::vector<std::string>& plainFiles,
                                           const FileOwners& taken,
                                           const std::unordered_set<std::string>* photoEntries = nullptr);
    // True when the row's capture file of `variant` is among `captures`, the names of the regular
    // capture files of the capture directory.
    bool HasCapture(const AssetMsg& row, StemVariant variant, const std::unordered_set<std::string>& captures) const;
    // The variant of a whole published picture of the row (with a line), when its picture was
    // delivered; called for rows without a capture file. `pictures` holds the names of the regular
    // ".jpg" files of the photo directory, which can be of the first `variants` variants.
    // `plainFiles` are the row's files of the plain stem, as FilesOf gives them.
    std::optional<StemVariant> PublishedVariant(const AssetMsg& row, const std::vector<std::string>& plainFiles,
                                                const std::unordered_set<std::string>& pictures,
                                                StemVariant variants) const;
    // Removes or registers again the capture files whose names `owned` does not hold (see
    // Rebuild), which can be of the first `variants` variants; the records to register are
    // appended to `recovered`, and their names and files to `names` (the names in use) and `taken`.
    void ReconcileCaptureFiles(const std::unordered_set<std::string>& owned, StemVariant variants,
                               const std::vector<AssetMsg>& finished, std::unordered_set<std::string>& names,
                               FileOwners& taken, std::vector<AssetMsg>& recovered);
    // A record for the capture file `fileName` of the capture directory whose photo has no row and
    // was not published, or none (with a line) when the file cannot be an asset's under the
    // configured suffixes. The name is the stem without the longest processed suffix it ends with
    // (the asset types in order, single before double publish) that gives a name not in `names`
    // and files not in `taken`. Quality LOW, as a capture whose unprocessed picture is there: it
    // is processed normally and, when that is not possible, published unprocessed by the escapes.
    // The creation time is the file's modification time in milliseconds since the epoch.
    std::optional<AssetMsg> RecoverCapture(const std::string& fileName, const std::unordered_set<std::string>& names,
                                           const FileOwners& taken);

    // Closed first by the destructor: the writer's notice that the database opened passes it.
    const std::shared_ptr<CallGate> gate_ = std::make_shared<CallGate>();
    const std::shared_ptr<AssetRowWriter> writer_;
    Mutex rebuildMutex_;
    // The report of a rebuild that waits for the database to open.
    std::optional<std::function<void(QueueState)>> owedRebuild_ GUARDED_BY(rebuildMutex_);
    // From the moment a rebuild has to wait until it has queued its rows: a deletion of a name no
    // queue knows meanwhile is kept in cancelledUnseen_ and made once the rebuild has queued them.
    bool rebuildWaits_ GUARDED_BY(rebuildMutex_) = false;
    std::unordered_set<std::string> cancelledUnseen_ GUARDED_BY(rebuildMutex_);
    std::unordered_map<QueueType, std::unordered_map<std::string, std::shared_ptr<IQueue<AssetMsg>>>> queues_;
    std::vector<std::string> assetTypes_;
    SuffixMap suffixMap_;
    bool documentsReady_ = false;
    // Taken alone, innermost, only to read or write variants_.
    mutable Mutex stemMutex_;
    // The names whose files are not of the plain stem, kept while the manager lives (only names
    // that collided are stored, and a name registered again is given its variant anew).
    std::unordered_map<std::string, StemVariant> variants_ GUARDED_BY(stemMutex_);
    // Held while a registered record is stored and while the rows of abnormal assets are deleted:
    // a registration is either seen by the deletion or stores its record, and then inserts its
    // row, after it. Held too while the file names of a new or rebuilt asset are chosen and its
    // record stored, so that two assets never choose the same files.
    Mutex abnormalMutex_ ACQUIRED_BEFORE(rowMutex_, stemMutex_);
    // Lock order: abnormalMutex_, rowMutex_, then a deferred queue's locks (AccessAsset), then the
    // writer's own locks (a row write).
    Mutex rowMutex_;  // one row write of a record field at a time
    bool configValid_ = true;
};

}  // namespace KelvoraNative
