// Routes every asset operation to the quick-escape and deferred queues and keeps the asset table
// in step with them. Thread-safe: called by the session (serial executor and pool threads), the
// generators (binder threads) and the facade.
//
// Records handed out: every AssetMsg* this manager returns points into a deferred queue, which owns
// the record; the caller never frees it. It stays valid while the queue stores it: a RemoveIf frees
// all records of a queue once none of them is alive (unfinished with a picture, or registered in
// this process and awaiting one), and the queues go with the manager. So a holder uses a record
// only until it marks it DESTROY, and never while a RemoveIf may run for an EMPTY record read back
// from the table (it is never alive). name, createTime, type and the publish flags never change
// once stored; the other fields are whole-value fields (WholeField) that any thread may read or
// write directly, and the changes that must reach the table go through Update and UpdateDB*.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvora/Enums.h"
#include "kelvora/Export.h"
#include "kelvora/IQueue.h"
#include "kelvora/Records.h"

namespace KelvoraNative {

class KELVORA_EXPORT IAssetMgr {
public:
    virtual ~IAssetMgr() = default;
    // Facade only, before any other call (not thread-safe): keeps `queue` under its GetName(); a null
    // queue, a DEFERRED one that is no deferred queue, or a name already taken is not kept.
    virtual void RegisterQueue(QueueType type, std::shared_ptr<IQueue<AssetMsg>> queue) = 0;
    // DEFERRED: the record goes to its type's queue, which owns it (insertRow: registered now, row inserted
    // after, refused for a name stored already, waiting or finished in this round). QUICK: the quick
    // escape runs on the caller's thread before this returns. Refusals log. True when the record was
    // stored by this call: false for a refusal, and for a name another caller (the rebuild's store of
    // the same row, a second registration) stored first, so that a photo is counted once.
    virtual bool Enqueue(QueueType type, AssetMsg&& msg, bool insertRow) = 0;
    // DEFERRED: as Dequeue(DEFERRED, every configured type); QUICK: always null.
    virtual AssetMsg* Dequeue(QueueType type) = 0;
    // The next waiting record of the queue named `name` (an asset-type text), now ACTIVE and not handed
    // out again until Requeue; null when none waits or there is no such queue (always for QUICK).
    virtual AssetMsg* Dequeue(QueueType type, const std::string& name) = 0;
    // The best waiting asset of the given asset types (user-selected first, then newest), now ACTIVE;
    // the other candidates drawn go back. Null when none waits; DEFERRED only.
    virtual AssetMsg* Dequeue(QueueType type, std::vector<std::string> assetTypes) = 0;
    // The record stored under the asset `name` (finished ones too, until an Assemble drops them), left
    // unmarked; null when unknown, and always for QUICK.
    virtual AssetMsg* Retrieval(QueueType type, const std::string& name) = 0;
    // Fills `copy` with the record a deferred queue indexes under `name`, copied under that queue's
    // lock, so the caller keeps nothing that a RemoveIf could free; false (copy untouched) when none
    // does. Any thread, binder threads included.
    virtual bool CopyAsset(const std::string& name, AssetMsg& copy) = 0;
    // Sorts each deferred queue's records newest first and lists every unfinished one again (selection
    // kept); finished records leave the name index, so look-ups by their name miss them afterwards.
    virtual void Assemble() = 0;
    // Makes a record this manager handed out wait again, at the front of its list; a finished (DESTROY)
    // record stays as it is. `msg` must still be stored (see above); null is only logged.
    virtual void Requeue(AssetMsg* msg) = 0;
    // Marks the asset cancelled (record and row) unless its picture is on its way to the host: SUCCESS
    // while waiting or handed out (or cancelled before, or finished without a picture), PROCESSING while
    // the service has it (the caller aborts), FAILED while escaping or once finished with its picture
    // (nothing marked); INVALID when no queue knows the name (a row of that name is marked).
    virtual CancelProcessResult CancalProcess(const std::string& name) = 0;
    // Frees the records of each deferred queue that has none alive (every pointer into it dangles then);
    // returns the number of assets still alive, 0 when all queues were emptied.
    virtual int32_t RemoveIf() = 0;
    // A quality report of the capture side: a record still EMPTY takes it, LOW and HIGH_WITHOUT_ESCAPE
    // together make HIGH, anything else is kept; a change is written to the row.
    virtual void Update(const std::string& name, AssetQuality quality) = 0;
    // Sets the record's stage (no row write); an unknown name is only logged.
    virtual void Update(const std::string& name, AssetStage stage) = 0;
    // True while a deferred queue indexes an unfinished (not DESTROY) record of that name.
    virtual bool IsAssetExist(const std::string& name) = 0;
    // True while such a record is queued and the user has deleted it (its cancel mark is set).
    virtual bool IsAssetCancelled(const std::string& name)
    {
        (void)name;
        return false;
    }
    // True while the queue of that asset type lists user-selected assets; false when there is no queue.
    virtual bool IsUserSelected(const std::string& assetType) = 0;
    // True when the queue of that asset type holds no unfinished record, or there is no such queue.
    virtual bool IsQueueEmpty(const std::string& assetType) = 0;
    // The first waiting asset of each type's regular list, one name per type that has one.
    virtual std::vector<std::string> GetAssetCollection() = 0;
    // The type of the queue that holds the unfinished asset; UNKNOWN when none does.
    virtual AssetType GetAssetType(const std::string& name) = 0;
    // The asset's temporary file, where its unprocessed picture waits; empty when the name is refused
    // (no plain file name) or unknown. Every path is built from a copy of the record.
    virtual std::string GetAssetPath(const std::string& name) = 0;
    // The published file for `state` (without suffix for a cancelled double-publish asset); empty when
    // the name is refused or unknown.
    virtual std::string GetAssetPath(const std::string& name, PublishState state) = 0;
    // Where the capture side writes: single publish, the temporary file in `first` (`second` untouched);
    // double, the published original and the temporary file. Refused, unknown, or finished after it had
    // its unprocessed picture (a repeated delivery): all cleared.
    virtual void GenerateAssetPath(const std::string& name, std::string& first, std::string& second,
                                   bool& isDouble) = 0;
    // The published processed file (the service's output) in `path`; empty when refused or unknown.
    virtual void GenerateAssetPath(const std::string& name, std::string& path) = 0;
    // The temporary file and the published processed file (an escape's move); empty when unknown.
    virtual void GenerateAssetPath(const std::string& name, std::string& first, std::string& second) = 0;
    // Clears every queue's selection, then selects the named waiting assets with `quality` (kept by a
    // HIGH_WITHOUT_ESCAPE one); with the flag, one "common" asset also brings its capture neighbours on.
    virtual void AdjustPriority(std::vector<std::string> names, AssetQuality quality, bool userSelected) = 0;
    // Start-up: drops processed rows, queues every row not queued yet; `report` (may be empty) gets, on
    // this thread, REBUILD_DOING, ADD_QUEUE_TASK per queued row, REBUILD_DONE (nothing for an empty table).
    // A rebuild that has to wait for the database runs later on a pool worker (RebuildWaits) and then
    // reports REBUILD_DOING and REBUILD_DONE even for an empty table.
    virtual void Rebuild(std::function<void(QueueState)> report) = 0;
    // True from the moment a rebuild has to wait for the database until it has queued the rows:
    // photos of an earlier run may still be in the table, unread.
    virtual bool RebuildWaits() = 0;
    // Marks the asset's row processed (deleted with the round); without a database only logs.
    virtual void UpdateDBProcessState(const std::string& name) = 0;
    // Adds one to the record's rollback count and writes it to the row; an unknown name, or no database,
    // is only logged and changes nothing.
    virtual void UpdateDBRollbackCount(const std::string& name) = 0;
    // Marks the asset's row cancelled; without a database only logs.
    virtual void UpdateDBCancelState(const std::string& name) = 0;
    // End of a round: deletes the processed rows, and the abnormal ones unless an asset registered in
    // this process is unfinished; without a database only logs.
    virtual void DeleteDBAsset() = 0;
    // True while the asset's last cancel mark waits in memory for a retry (the database failed or
    // was locked when it was written): its row does not say yet that the user deleted it.
    virtual bool CancelMarkWaits(const std::string& name) = 0;
};

}  // namespace KelvoraNative
