#define LOG_TAG "Kelvora_Orm"

#include "asset/AssetMgr.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "asset/AssetFileName.h"
#include "asset/CommonUtils.h"
#include "base/Log.h"
#include "common/FsRoot.h"

namespace KelvoraNative {

namespace {

constexpr const char kDatabaseFile[] = "/media_asset.db";

// A suffix stays whole at the end of a shortened file stem (AssetFileName.h) with room for a part
// of the name before it.
constexpr size_t kMaxSuffixBytes = 64;

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// How many stem variants the files `names` can be of: a distinct stem always holds "~", so
// without one only the plain stem needs looking for.
StemVariant VariantsIn(const std::vector<std::string>& names)
{
    const bool distinct =
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find('~') != std::string::npos; });
    return distinct ? kStemVariants : kPlainStem + 1;
}

// True when `name` may name an asset and its files; false with a line otherwise.
bool AcceptedName(const std::string& name)
{
    if (IsSafeAssetName(name)) {
        return true;
    }
    KLOGE("[AssetMgr] enqueue refused, asset name [%s] is not a plain file name", name.c_str());
    return false;
}

bool IsFileNameSuffix(const std::string& suffix)
{
    return suffix.size() <= kMaxSuffixBytes && suffix.find('/') == std::string::npos &&
           suffix.find('\0') == std::string::npos;
}

}  // namespace

// Names are pasted into file paths, so anything that could change the directory is refused: "a/b"
// fails, "IMG_1" passes. A NUL is refused as well, because a std::string can carry one while a C
// file call would stop there and open a shorter name.
bool IsSafeAssetName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

AssetMgr::AssetMgr(const Json& suffixConfig, const std::vector<std::string>& assetTypes)
    : writer_(std::make_shared<AssetRowWriter>(HostDataDir() + kDatabaseFile,
                                               [] { return MakeDir(DirType::APP_DATA_CAMERA); })),
      assetTypes_(assetTypes)
{
    configValid_ = ParseConfig(suffixConfig, suffixMap_);
    documentsReady_ = MakeDir(DirType::DOCUMENTS_CAMERA);
    RemoveStaleTempFiles();
    writer_->SetOnOpened([gate = gate_, this] {
        if (CallGate::Pass pass = gate->Enter()) {
            RebuildOwed();
        }
    });
    writer_->Connect(false);
    KLOGD("[Create] AssetMgr Create: %p", static_cast<void*>(this));
}

AssetMgr::~AssetMgr()
{
    KLOGI("AssetMgr Destory: %p", static_cast<void*>(this));
    gate_->Close();
    writer_->Close();
    RemoveLeftPendingFiles();
}

// Runs the constructor's parser into a map that is thrown away, so both accept the same sections,
// while no directory is made and no database opened.
bool AssetMgr::IsSuffixConfigValid(const Json& suffixConfig)
{
    SuffixMap unused;
    return ParseConfig(suffixConfig, unused);
}

bool AssetMgr::ParseConfig(const Json& section, SuffixMap& suffixMap)
{
    JsonKindCheck check;
    // A table given as another kind (a number, a text, an array) is a mistake, not an absent table;
    // null stands for empty suffixes.
    const auto isTable = [](const Json& value) { return value.IsObject() || value.IsNull(); };
    if (!isTable(section)) {
        KLOGE("suffix in json must be object");
        return false;
    }
    for (const std::string& typeKey : section.Keys()) {
        const Json& modes = section[typeKey];
        if (!isTable(modes)) {
            KLOGE("suffix %s in json must be object", typeKey.c_str());
            return false;
        }
        SuffixTable table;
        for (const std::string& modeKey : modes.Keys()) {
            const PublishMode mode = ToPublishModeEnum(modeKey);
            if (mode == PublishMode::INVALID) {
                KLOGE("publish mode not in ['single', 'double']");
                return false;
            }
            auto& states = table[mode];
            const Json& stateTable = modes[modeKey];
            if (stateTable.IsNull()) {
                states.try_emplace(PublishState::ORIGINAL, "");
                states.try_emplace(PublishState::PROCESSED, "");
                continue;
            }
            if (!stateTable.IsObject()) {
                KLOGE("suffix %s %s in json must be null/object", typeKey.c_str(), modeKey.c_str());
                return false;
            }
            for (const std::string& stateKey : stateTable.Keys()) {
                const PublishState state = ToPublishStateEnum(stateKey);
                if (state == PublishState::INVALID) {
                    KLOGE("publish state not in ['original', 'processed']");
                    return false;
                }
                const Json& suffix = stateTable[stateKey];
                const std::string text = suffix.IsNull() ? std::string() : suffix.AsString();
                if (!IsFileNameSuffix(text)) {
                    KLOGE("suffix.%s.%s.%s refused, need at most %zu bytes without '/' or NUL", typeKey.c_str(),
                          modeKey.c_str(), stateKey.c_str(), kMaxSuffixBytes);
                    return false;
                }
                states.try_emplace(state, text);
            }
        }
        suffixMap.try_emplace(ToAssetTypeEnum(typeKey), std::move(table));
    }
    if (check.Failed()) {
        KLOGE("suffix config has values of the wrong kind");
        return false;
    }
    KLOGD("suffixMap Create");
    return true;
}

bool AssetMgr::WaitForRowsForTesting(std::chrono::milliseconds bound)
{
    return writer_->WaitForDurableForTesting(bound);
}

void AssetMgr::RegisterQueue(QueueType type, std::shared_ptr<IQueue<AssetMsg>> queue)
{
    if (queue == nullptr) {
        KLOGE("[AssetMgr] register queue failed, queue is nullptr");
        return;
    }
    // Deferred() casts without checking, so a queue of another class must be turned away here.
    if (type == QueueType::DEFERRED && dynamic_cast<DeferredQueue<AssetMsg>*>(queue.get()) == nullptr) {
        KLOGE("[AssetMgr] register queue failed, %s is not a deferred queue", queue->GetName().c_str());
        return;
    }
    // A second queue with the same type and name is dropped and the first one stays. std::move is
    // just a cast at this point; the pointer is moved inside try_emplace, after GetName() has run.
    queues_[type].try_emplace(queue->GetName(), std::move(queue));
}

// The pointer is borrowed from the map, which keeps ownership. An unknown type or name gives null,
// and find is used so that a lookup adds no empty entry.
IQueue<AssetMsg>* AssetMgr::Queue(QueueType type, const std::string& queueName)
{
    auto byType = queues_.find(type);
    if (byType == queues_.end()) {
        return nullptr;
    }
    auto it = byType->second.find(queueName);
    return it == byType->second.end() ? nullptr : it->second.get();
}

DeferredQueue<AssetMsg>* AssetMgr::Deferred(const std::string& queueName)
{
    // Only deferred queues are registered under DEFERRED.
    return static_cast<DeferredQueue<AssetMsg>*>(Queue(QueueType::DEFERRED, queueName));
}

// Hands out a pointer that is used after the queue call has returned, so it holds only until
// RemoveIf frees the record. Code that just needs to read or change fields goes through
// AccessAsset instead.
AssetMgr::Found AssetMgr::Find(const std::string& name)
{
    for (const std::string& type : assetTypes_) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        if (queue == nullptr) {
            continue;
        }
        if (AssetMsg* msg = queue->RetrievalPtr(name)) {
            return {queue, msg};
        }
    }
    return {};
}

// Runs `access` on the record inside the queue that holds it and returns false if none does. The
// callable is passed on as an lvalue, not forwarded, because several queues may be tried with it.
// Callers copy out what they need and do their database work after this returns.
template <typename F>
bool AssetMgr::AccessAsset(const std::string& name, F&& access)
{
    for (const std::string& type : assetTypes_) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        if (queue != nullptr && queue->AccessNamed(name, access)) {
            return true;
        }
    }
    return false;
}

bool AssetMgr::Enqueue(QueueType type, AssetMsg&& msg, bool toDB) { return EnqueueRecord(type, std::move(msg), toDB); }

bool AssetMgr::EnqueueRecord(QueueType type, AssetMsg&& msg, bool toDB)
{
    if (!AcceptedName(msg.name)) {
        return false;
    }
    // Without a database the insert is kept in memory until the database opens.
    const bool insertRow = toDB;
    DeferredQueue<AssetMsg>* deferred = type == QueueType::DEFERRED ? Deferred(ToString(msg.type)) : nullptr;
    if (deferred != nullptr) {
        // Stored before its row is inserted (about a millisecond), so that a report arriving
        // meanwhile finds the record; the row then takes what the report changed.
        AssetMsg key;
        key.name = msg.name;
        key.createTime = msg.createTime;
        key.type = msg.type;
        key.isDoublePublish = msg.isDoublePublish;
        // A record with a row of its own is one the capture side registers now; Rebuild enqueues
        // what the table already holds.
        if (!toDB) {
            MutexLock lock(abnormalMutex_);
            return StoreRebuilt(std::move(msg));
        }
        {
            MutexLock lock(abnormalMutex_);
            // One name, one record: a name stored already is the same photo announced again. A
            // finished one stays finished (published or deleted) until its round frees it.
            if (IsAssetExist(msg.name)) {
                KLOGI("[AssetMgr] asset [%s] is queued already, registered again, nothing stored", msg.name.c_str());
                return false;
            }
            if (IsAssetFinished(msg.name)) {
                KLOGE("[AssetMgr] enqueue refused, asset [%s] was finished in this round and is registered again",
                      msg.name.c_str());
                return false;
            }
            const std::optional<StemVariant> variant = FreeVariant(msg, FilesOf(msg, kPlainStem), LiveFileOwners());
            if (!variant) {
                KLOGE("[AssetMgr] enqueue refused, every file name of asset [%s] is another photo's", msg.name.c_str());
                return false;
            }
            SetVariant(msg.name, *variant);
            deferred->EnqueueRegistered(std::move(msg));
        }
        InsertRow(key, true);
        return true;
    }
    if (insertRow) {
        InsertRow(msg, false);
    }
    if (type == QueueType::DEFERRED) {
        KLOGE("[AssetMgr] enqueue failed, no deferred queue for %s", ToString(msg.type).c_str());
        return false;
    }
    if (type == QueueType::QUICK) {
        IQueue<AssetMsg>* queue = Queue(QueueType::QUICK, ToString(QueueType::QUICK));
        if (queue == nullptr) {
            KLOGE("[AssetMgr] enqueue failed, no quick queue");
            return false;
        }
        queue->Enqueue(std::move(msg));
        return true;
    }
    KLOGE("[AssetMgr] enqueue failed, queueType illegal");
    return false;
}

void AssetMgr::InsertRow(const AssetMsg& key, bool stored)
{
    writer_->Write(key.name, "insert",
                   [name = key.name, createTime = key.createTime, type = key.type,
                    isDouble = key.isDoublePublish](AssetDatabase& db) {
                       // Registered again before the rebuild read the row of an earlier life: that
                       // row stays the photo's one row (the rebuild gives its record what it says).
                       const std::optional<bool> present = db.HasUnfinishedRow(name);
                       if (!present) {
                           return false;
                       }
                       if (*present) {
                           KLOG_AT(ANDROID_LOG_INFO, "InsertRow",
                                   "[AssetMgr] asset [%s] has its row already, not inserted again", name.c_str());
                           return true;
                       }
                       return db.Insert(name, createTime, type, isDouble);
                   });
    if (!stored) {
        return;
    }
    // A report handled while the row was being inserted changed the record first and found no
    // row to write; the row is brought to the record now, in turn with the reports' own writes
    // (and behind the insert when that has to wait).
    MutexLock lock(rowMutex_);
    AssetQuality quality = AssetQuality::EMPTY;
    int32_t rollbackCount = 0;
    AccessAsset(key.name, [&](AssetMsg& m) {
        quality = m.quality;
        rollbackCount = m.rollbackCount;
    });
    if (quality != AssetQuality::EMPTY) {
        writer_->Write(key.name, "quality " + ToString(quality),
                       [name = key.name, quality](AssetDatabase& db) { return db.UpdateQuality(name, quality); });
    }
    if (rollbackCount != 0) {
        writer_->Write(key.name, "rollback count " + std::to_string(rollbackCount),
                       [name = key.name, rollbackCount](AssetDatabase& db) {
                           return db.UpdateRollbackCount(name, rollbackCount);
                       });
    }
}

template <typename T>
void AssetMgr::WriteField(const std::string& name, WholeField<T> AssetMsg::*field, T value,
                          const std::function<bool(AssetDatabase&, const std::string&, T)>& write,
                          const std::function<std::string(T)>& what)
{
    // The value is read in the same hold of rowMutex_ as it is written: whichever of two
    // concurrent reports writes last writes what the record holds after both.
    MutexLock lock(rowMutex_);
    AccessAsset(name, [&](AssetMsg& m) { value = (m.*field).load(); });
    writer_->Write(name, what(value), [write, name, value](AssetDatabase& db) { return write(db, name, value); });
}

AssetMsg* AssetMgr::Dequeue(QueueType type)
{
    switch (type) {
        case QueueType::DEFERRED: return Dequeue(QueueType::DEFERRED, assetTypes_);
        case QueueType::QUICK: return Dequeue(QueueType::QUICK, ToString(QueueType::QUICK));
        default:
            KLOGE("[AssetMgr] Dequeue failed, Dequeue(QueueType) is only allow %s", ToString(type).c_str());
            return nullptr;
    }
}

AssetMsg* AssetMgr::Dequeue(QueueType type, const std::string& name)
{
    IQueue<AssetMsg>* queue = Queue(type, name);
    return queue == nullptr ? nullptr : queue->DequeuePtr();
}

// Draws the head of each listed queue, keeps one and puts the others back. User-selected records
// win over regular ones, and within a group the larger createTime wins. With A selected at 100, B
// regular at 300 and C selected at 200, C is returned and A and B are requeued. Returns null when
// no queue gave a record.
AssetMsg* AssetMgr::Dequeue(QueueType type, std::vector<std::string> assetTypes)
{
    if (type != QueueType::DEFERRED) {
        KLOGE(
            "[AssetMgr] Dequeue failed, Dequeue(QueueType, std::vector<std::string>) is only allow "
            "QueueType[DEFERRED]");
        return nullptr;
    }
    // With a single type there is nothing to compare, so the draw and requeue round is skipped.
    if (assetTypes.size() == 1) {
        return Dequeue(QueueType::DEFERRED, assetTypes.front());
    }
    // The candidates are chosen by what was copied while each was drawn: a concurrent RemoveIf
    // may free a drawn record as soon as its queue's lock is released.
    struct Candidate {
        DeferredQueue<AssetMsg>* queue;
        DeferredQueue<AssetMsg>::Drawn drawn;
    };
    std::vector<Candidate> selected;
    std::vector<Candidate> regular;
    for (const std::string& name : assetTypes) {
        DeferredQueue<AssetMsg>* queue = Deferred(name);
        std::optional<DeferredQueue<AssetMsg>::Drawn> drawn = queue == nullptr ? std::nullopt : queue->DequeueDrawn();
        if (drawn) {
            (drawn->userSelected ? selected : regular).push_back({queue, std::move(*drawn)});
        }
    }
    const auto newestFirst = [](const Candidate& a, const Candidate& b) {
        return a.drawn.createTime > b.drawn.createTime;
    };
    std::sort(selected.begin(), selected.end(), newestFirst);
    std::sort(regular.begin(), regular.end(), newestFirst);
    // Has to be a reference: the loop below recognises the winner by its address inside `selected`
    // or `regular`, and a copy would match no element, so the winner would be requeued too.
    const std::vector<Candidate>& winners = selected.empty() ? regular : selected;
    if (winners.empty()) {
        return nullptr;
    }
    const Candidate& winner = winners.front();
    for (const std::vector<Candidate>* group : {&selected, &regular}) {
        for (const Candidate& other : *group) {
            if (&other != &winner) {
                other.queue->RequeueNamed(other.drawn.name);  // gone already: nothing to put back
            }
        }
    }
    return winner.drawn.msg;
}

AssetMsg* AssetMgr::Retrieval(QueueType type, const std::string& name)
{
    switch (type) {
        case QueueType::DEFERRED: return Find(name).msg;
        case QueueType::QUICK: return nullptr;  // the quick queue hands out no records
        default: KLOGE("[AssetMgr] Retrieval failed, queueType illegal"); return nullptr;
    }
}

void AssetMgr::Assemble()
{
    for (const std::string& type : assetTypes_) {
        if (DeferredQueue<AssetMsg>* queue = Deferred(type)) {
            queue->Assemble();
        }
    }
}

// Reads the type through the pointer, so the record must still be stored in its queue when this is
// called.
void AssetMgr::Requeue(AssetMsg* msg)
{
    if (msg == nullptr) {
        KLOGE("[AssetMgr] requeue of a null asset");
        return;
    }
    // type never changes once stored, so it is read without the queue lock.
    if (DeferredQueue<AssetMsg>* queue = Deferred(ToString(msg->type))) {
        queue->Requeue(msg);
    }
}

CancelProcessResult AssetMgr::CancalProcess(const std::string& name)
{
    for (int look = 0; look < 2; ++look) {
        if (const std::optional<CancelProcessResult> result = CancelQueued(name)) {
            return *result;
        }
        MutexLock lock(rebuildMutex_);
        if (rebuildWaits_) {
            // The photo may be one of the rows the waiting rebuild will queue.
            KLOGE("[AssetMgr] Asset %s not queued yet, the rebuild waits for the database: cancelled when it runs",
                  name.c_str());
            cancelledUnseen_.insert(name);
            return CancelProcessResult::INVALID;
        }
        // Otherwise looked up once more: the rebuild may have queued it since.
    }
    if (assetTypes_.empty()) {
        KLOGE("[AssetMgr] Asset %s not in deferred queue", name.c_str());
        return CancelProcessResult::FAILED;
    }
    // No record in memory, but a row may still hold the photo for a later start (read back before
    // the rebuild of this start, or left by an earlier life): it is marked so that no start
    // publishes it. A name without a row changes nothing.
    KLOGE("[AssetMgr] Asset %s not in deferred queue, its row (if any) marked cancelled", name.c_str());
    UpdateDBCancelState(name);
    return CancelProcessResult::INVALID;
}

std::optional<CancelProcessResult> AssetMgr::CancelQueued(const std::string& name)
{
    for (const std::string& type : assetTypes_) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        if (queue == nullptr) {
            continue;
        }
        const CancelProcessResult result = queue->Cancel(name);
        if (result == CancelProcessResult::FAILED) {
            // Its picture reaches the host: the row stays as it is, to be finished with the photo.
            return result;
        }
        if (result != CancelProcessResult::INVALID) {
            UpdateDBCancelState(name);
            return result;
        }
    }
    return std::nullopt;
}

// Adds up the counts the queues return. Record pointers obtained earlier from Dequeue or Retrieval
// may be freed by this call.
int32_t AssetMgr::RemoveIf()
{
    int32_t alive = 0;
    for (const std::string& type : assetTypes_) {
        if (DeferredQueue<AssetMsg>* queue = Deferred(type)) {
            alive += queue->RemoveIf();
        }
    }
    return alive;
}

void AssetMgr::Update(const std::string& name, AssetQuality quality)
{
    std::optional<AssetQuality> stored;
    const bool found = AccessAsset(name, [quality, &stored](AssetMsg& m) {
        if (m.quality == AssetQuality::EMPTY) {
            stored = quality;
        } else if ((m.quality == AssetQuality::LOW && quality == AssetQuality::HIGH_WITHOUT_ESCAPE) ||
                   (m.quality == AssetQuality::HIGH_WITHOUT_ESCAPE && quality == AssetQuality::LOW)) {
            stored = AssetQuality::HIGH;
        }
        if (stored) {
            m.quality = *stored;
        }
    });
    if (!found) {
        KLOGE("Asset [%s] not in vector", name.c_str());
        return;
    }
    if (stored) {
        WriteField<AssetQuality>(
            name, &AssetMsg::quality, *stored,
            [](AssetDatabase& db, const std::string& row, AssetQuality value) { return db.UpdateQuality(row, value); },
            [](AssetQuality value) { return "quality " + ToString(value); });
    }
}

// The stage lives in the record alone; no row is written for it.
void AssetMgr::Update(const std::string& name, AssetStage stage)
{
    if (!AccessAsset(name, [stage](AssetMsg& m) { m.stage = stage; })) {
        KLOGE("Asset [%s] not in vector", name.c_str());
    }
}

bool AssetMgr::IsAssetExist(const std::string& name)
{
    return std::any_of(assetTypes_.begin(), assetTypes_.end(), [&](const std::string& type) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        return queue != nullptr && queue->IsAssetExist(name);
    });
}

bool AssetMgr::IsAssetFinished(const std::string& name)
{
    return std::any_of(assetTypes_.begin(), assetTypes_.end(), [&](const std::string& type) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        return queue != nullptr && queue->HoldsFinished(name);
    });
}

bool AssetMgr::IsAssetCancelled(const std::string& name)
{
    bool cancelled = false;
    (void)AccessAsset(name, [&cancelled](AssetMsg& m) { cancelled = m.isCancel; });
    return cancelled;
}

// A type without a queue counts as having no user-selected asset.
bool AssetMgr::IsUserSelected(const std::string& assetType)
{
    DeferredQueue<AssetMsg>* queue = Deferred(assetType);
    return queue != nullptr && !queue->IsPrioEmpty();
}

// A type without a queue counts as empty.
bool AssetMgr::IsQueueEmpty(const std::string& assetType)
{
    DeferredQueue<AssetMsg>* queue = Deferred(assetType);
    return queue == nullptr || queue->IsQueueEmpty();
}

// Gives at most one name per type, in the order of assetTypes_. An empty text can stand for "no
// head" because EnqueueRecord refuses empty names.
std::vector<std::string> AssetMgr::GetAssetCollection()
{
    std::vector<std::string> names;
    for (const std::string& type : assetTypes_) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        std::string head = queue == nullptr ? std::string() : queue->FetchHeadAssetName();
        if (!head.empty()) {
            names.push_back(std::move(head));
        }
    }
    return names;
}

// The answer comes from the name of the queue holding the asset, so the record itself is not read.
AssetType AssetMgr::GetAssetType(const std::string& name)
{
    for (const std::string& type : assetTypes_) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        if (queue != nullptr && queue->IsAssetExist(name)) {
            return ToAssetTypeEnum(type);
        }
    }
    return AssetType::UNKNOWN;
}

std::optional<AssetMsg> AssetMgr::PathRecord(const char* label, const std::string& name)
{
    if (!IsSafeAssetName(name)) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "asset name [%s] refused, not a plain file name", name.c_str());
        return std::nullopt;
    }
    AssetMsg copy;
    if (!CopyAsset(name, copy)) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "Asset [%s] not in vector", name.c_str());
        return std::nullopt;
    }
    return copy;
}

bool AssetMgr::CopyAsset(const std::string& name, AssetMsg& copy)
{
    return AccessAsset(name, [&copy](AssetMsg& m) { copy = m; });
}

std::string AssetMgr::Suffix(const AssetMsg& msg, PublishState state) const
{
    return Suffix(msg.type, msg.isDoublePublish ? PublishMode::DOUBLE : PublishMode::SINGLE, state);
}

std::string AssetMgr::Suffix(AssetType type, PublishMode mode, PublishState state) const
{
    auto byType = suffixMap_.find(type);
    if (byType == suffixMap_.end()) {
        return "";
    }
    auto byMode = byType->second.find(mode);
    if (byMode == byType->second.end()) {
        return "";
    }
    auto byState = byMode->second.find(state);
    return byState == byMode->second.end() ? "" : byState->second;
}

StemVariant AssetMgr::VariantOf(const std::string& name) const
{
    MutexLock lock(stemMutex_);
    auto it = variants_.find(name);
    return it == variants_.end() ? kPlainStem : it->second;
}

void AssetMgr::SetVariant(const std::string& name, StemVariant variant)
{
    MutexLock lock(stemMutex_);
    if (variant == kPlainStem) {
        variants_.erase(name);
    } else {
        variants_[name] = variant;
    }
}

std::string AssetMgr::TempFile(const AssetMsg& msg, StemVariant variant) const
{
    return CaptureDir() + TempFileName(AssetFileStem(msg.name, Suffix(msg, PublishState::PROCESSED), variant));
}

std::string AssetMgr::TempFile(const AssetMsg& msg) const { return TempFile(msg, VariantOf(msg.name)); }

std::string AssetMgr::PublishedFile(const AssetMsg& msg, const std::string& suffix) const
{
    return PhotoDir() + PublishedFileName(AssetFileStem(msg.name, suffix, VariantOf(msg.name)));
}

std::vector<std::string> AssetMgr::FilesOf(const AssetMsg& msg, StemVariant variant) const
{
    return FilesOf(msg, variant, CaptureDir(), PhotoDir());
}

std::vector<std::string> AssetMgr::FilesOf(const AssetMsg& msg, StemVariant variant, const std::string& captureDir,
                                           const std::string& photoDir) const
{
    const std::string processed = AssetFileStem(msg.name, Suffix(msg, PublishState::PROCESSED), variant);
    std::vector<std::string> files;
    files.reserve(msg.isDoublePublish ? 3 : 2);
    files.push_back(captureDir + TempFileName(processed));
    files.push_back(photoDir + PublishedFileName(processed));
    if (msg.isDoublePublish) {
        files.push_back(photoDir +
                        PublishedFileName(AssetFileStem(msg.name, Suffix(msg, PublishState::ORIGINAL), variant)));
    }
    return files;
}

AssetMgr::FileOwners AssetMgr::LiveFileOwners()
{
    FileOwners owners;
    for (const std::string& type : assetTypes_) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        if (queue == nullptr) {
            continue;
        }
        for (const AssetMsg& live : queue->LiveAssets()) {
            for (std::string& file : FilesOf(live, VariantOf(live.name))) {
                owners.try_emplace(std::move(file), live.name);
            }
        }
    }
    return owners;
}

std::optional<StemVariant> AssetMgr::FreeVariant(const AssetMsg& msg, const std::vector<std::string>& plainFiles,
                                                 const FileOwners& taken,
                                                 const std::unordered_set<std::string>* photoEntries)
{
    const auto onDisk = [photoEntries](const std::string& file) {
        struct stat info {};
        return photoEntries != nullptr ? photoEntries->count(BaseName(file)) != 0 : lstat(file.c_str(), &info) == 0;
    };
    std::vector<std::string> otherFiles;
    for (StemVariant variant = kPlainStem; variant < kStemVariants; ++variant) {
        if (variant != kPlainStem) {
            otherFiles = FilesOf(msg, variant);
        }
        const std::vector<std::string>& files = variant == kPlainStem ? plainFiles : otherFiles;  // capture file first
        const char* next = variant + 1 < kStemVariants ? "its files get other names" : "refused";
        bool free = true;
        for (size_t i = 0; i < files.size() && free; ++i) {
            auto owner = taken.find(files[i]);
            if (owner != taken.end() && owner->second != msg.name) {
                KLOGE("[AssetMgr] asset [%s] would share %s with asset [%s], %s", msg.name.c_str(), files[i].c_str(),
                      owner->second.c_str(), next);
                free = false;
            } else if (i > 0 && onDisk(files[i])) {
                // A published picture on disk that no live asset has: another photo's, finished.
                KLOGE("[AssetMgr] asset [%s] would overwrite the picture %s of another photo, %s", msg.name.c_str(),
                      files[i].c_str(), next);
                free = false;
            }
        }
        if (free) {
            if (variant != kPlainStem) {
                KLOGI("[AssetMgr] asset [%s] has the files %s", msg.name.c_str(), files[0].c_str());
            }
            return variant;
        }
    }
    return std::nullopt;
}

std::string AssetMgr::CaptureDir() const { return documentsReady_ ? DocumentsCameraDir() + "/" : PhotoDir(); }

std::string AssetMgr::GetAssetPath(const std::string& name)
{
    const std::optional<AssetMsg> msg = PathRecord("GetAssetPath", name);
    return msg ? TempFile(*msg) : "";
}

// A cancelled double publish loses its suffix, whichever state is asked for: with suffix _O,
// IMG_1_O.jpg becomes IMG_1.jpg. A cancelled single publish keeps its suffix. Returns an empty
// text for a refused or unknown name.
std::string AssetMgr::GetAssetPath(const std::string& name, PublishState state)
{
    const std::optional<AssetMsg> msg = PathRecord("GetAssetPath", name);
    if (!msg) {
        return "";
    }
    if (msg->isDoublePublish && msg->isCancel) {
        KLOGE("not need to add _ENHANCE001 because of cancel");
        return PublishedFile(*msg, "");
    }
    return PublishedFile(*msg, Suffix(*msg, state));
}

void AssetMgr::GenerateAssetPath(const std::string& name, std::string& first, std::string& second, bool& isDouble)
{
    std::optional<AssetMsg> msg = PathRecord("GenerateAssetPath", name);
    if (msg && msg->stage == AssetStage::DESTROY && msg->quality != AssetQuality::EMPTY &&
        msg->quality != AssetQuality::HIGH_WITHOUT_ESCAPE) {
        // Finished with the unprocessed picture it had: a second delivery of it would leave a
        // capture file no round removes, or publish a double-publish original once more.
        KLOGE("[AssetMgr] asset [%s] is finished and had its picture, no path for it again", name.c_str());
        msg.reset();
    }
    if (!msg) {
        first.clear();
        second.clear();
        isDouble = false;
        return;
    }
    isDouble = msg->isDoublePublish;
    if (!isDouble) {
        first = TempFile(*msg);
        return;
    }
    std::string suffix = Suffix(*msg, PublishState::ORIGINAL);
    if (msg->isCancel) {
        KLOGE("not need to add _ENHANCE001 because of cancel");
        suffix.clear();
    }
    first = PublishedFile(*msg, suffix);
    second = TempFile(*msg);
}

void AssetMgr::GenerateAssetPath(const std::string& name, std::string& path)
{
    const std::optional<AssetMsg> msg = PathRecord("GenerateAssetPath", name);
    path = msg ? PublishedFile(*msg, Suffix(*msg, PublishState::PROCESSED)) : "";
}

// Gives the temporary file and the published file it belongs to. Both come from one copy of the
// record, so their suffixes agree.
void AssetMgr::GenerateAssetPath(const std::string& name, std::string& first, std::string& second)
{
    const std::optional<AssetMsg> msg = PathRecord("GenerateAssetPath", name);
    first = msg ? TempFile(*msg) : "";
    second = msg ? PublishedFile(*msg, Suffix(*msg, PublishState::PROCESSED)) : "";
}

// The names are not sorted by type, so each queue is given the whole list.
void AssetMgr::AdjustPriority(std::vector<std::string> names, AssetQuality quality, bool extra)
{
    for (const std::string& type : assetTypes_) {
        if (DeferredQueue<AssetMsg>* queue = Deferred(type)) {
            queue->AdjustPriority(names, quality, extra);
        }
    }
}

bool AssetMgr::StoreRebuilt(AssetMsg&& msg)
{
    DeferredQueue<AssetMsg>* deferred = Deferred(ToString(msg.type));
    if (deferred == nullptr) {
        KLOGE("[AssetMgr] enqueue failed, no deferred queue for %s", ToString(msg.type).c_str());
        return false;
    }
    deferred->Enqueue(std::move(msg));
    return true;
}

size_t AssetMgr::StoreAllRebuilt(std::vector<AssetMsg>&& rows)
{
    std::unordered_map<AssetType, size_t> counts;
    for (const AssetMsg& row : rows) {
        ++counts[row.type];
    }
    std::unordered_map<AssetType, std::vector<AssetMsg>> byType;
    for (const auto& [type, count] : counts) {
        byType[type].reserve(count);
    }
    for (AssetMsg& row : rows) {
        byType[row.type].push_back(std::move(row));
    }
    size_t stored = 0;
    for (auto& [type, records] : byType) {
        DeferredQueue<AssetMsg>* deferred = Deferred(ToString(type));
        if (deferred == nullptr) {
            for (size_t i = 0; i < records.size(); ++i) {
                KLOGE("[AssetMgr] enqueue failed, no deferred queue for %s", ToString(type).c_str());
            }
            continue;
        }
        stored += records.size();
        deferred->EnqueueAll(std::move(records));
    }
    return stored;
}

bool AssetMgr::HasCapture(const AssetMsg& row, StemVariant variant,
                          const std::unordered_set<std::string>& captures) const
{
    return captures.count(BaseName(TempFile(row, variant))) != 0;
}

std::optional<StemVariant> AssetMgr::PublishedVariant(const AssetMsg& row, const std::vector<std::string>& plainFiles,
                                                      const std::unordered_set<std::string>& pictures,
                                                      StemVariant variants) const
{
    if (row.quality == AssetQuality::EMPTY || row.quality == AssetQuality::ERROR || pictures.empty()) {
        // No picture was ever delivered (a picture on disk is another photo's), or none is on disk.
        return std::nullopt;
    }
    // The row does not say which variant its files had; without a capture file the picture is gone
    // unless it was published, so any whole published picture of its names counts.
    for (StemVariant variant = variants; variant-- > kPlainStem;) {
        const std::string published = variant == kPlainStem ? plainFiles[1] : FilesOf(row, variant)[1];
        if (pictures.count(BaseName(published)) != 0 && IsWholePicture(published)) {
            KLOGI("[AssetMgr] asset [%s] was published as %s, the host is told again", row.name.c_str(),
                  published.c_str());
            return variant;
        }
    }
    return std::nullopt;
}

std::optional<AssetMsg> AssetMgr::RecoverCapture(const std::string& fileName,
                                                 const std::unordered_set<std::string>& names, const FileOwners& taken)
{
    const std::string stem = StemOfTempFile(fileName);
    const std::string path = CaptureDir() + fileName;
    const auto isFree = [&](const AssetMsg& msg) {
        const std::vector<std::string> files = FilesOf(msg, kPlainStem);
        return names.count(msg.name) == 0 && std::none_of(files.begin(), files.end(), [&](const std::string& file) {
                   return taken.count(file) != 0;
               });
    };
    std::optional<AssetMsg> best;
    size_t bestSuffix = 0;
    for (const std::string& typeName : assetTypes_) {
        const AssetType type = ToAssetTypeEnum(typeName);
        for (const PublishMode mode : {PublishMode::SINGLE, PublishMode::DOUBLE}) {
            const std::string suffix = Suffix(type, mode, PublishState::PROCESSED);
            const bool fits =
                stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0;
            if (!fits || (best && suffix.size() <= bestSuffix)) {
                continue;
            }
            AssetMsg msg;
            msg.name = stem.substr(0, stem.size() - suffix.size());
            msg.type = type;
            msg.isDoublePublish = mode == PublishMode::DOUBLE;
            if (IsSafeAssetName(msg.name) && TempFile(msg, kPlainStem) == path && isFree(msg)) {
                best = std::move(msg);
                bestSuffix = suffix.size();
            }
        }
    }
    if (!best) {
        KLOGE("[AssetMgr] capture file %s kept, it is the file of no new asset of a configured type", path.c_str());
        return std::nullopt;
    }
    struct stat info {};
    const int64_t millis = lstat(path.c_str(), &info) == 0
                               ? static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000
                               : 0;
    best->createTime = std::to_string(millis);
    best->quality = AssetQuality::LOW;
    best->priority = AssetPriority::REGULAR_SPEED;
    return best;
}

void AssetMgr::ReconcileCaptureFiles(const std::unordered_set<std::string>& owned, StemVariant variants,
                                     const std::vector<AssetMsg>& finished, std::unordered_set<std::string>& names,
                                     FileOwners& taken, std::vector<AssetMsg>& recovered)
{
    // The capture file names of the finished rows, in every variant on disk: a row marked
    // processed may belong to a photo the user deleted, which has no published picture.
    struct FinishedFile {
        const AssetMsg* row;
        StemVariant variant;
    };
    std::unordered_map<std::string, FinishedFile> finishedByFile;
    for (const AssetMsg& row : finished) {
        for (StemVariant variant = kPlainStem; variant < variants; ++variant) {
            finishedByFile.try_emplace(BaseName(TempFile(row, variant)), FinishedFile{&row, variant});
        }
    }
    // The published original of a finished double-publish row whose capture file is `row`'s: an
    // escape published it, and the capture file is the hidden copy kept for processing.
    const auto escapedOriginal = [this](const FinishedFile& file) {
        return file.row->isDoublePublish ? FilesOf(*file.row, file.variant)[2] : std::string();
    };
    std::vector<std::string> dirs = {CaptureDir()};
    if (CaptureDir() != PhotoDir()) {
        dirs.push_back(PhotoDir());
    }
    for (const std::string& dir : dirs) {
        std::vector<std::string> files = ListRegularFiles(
            dir, [&owned](const std::string& name) { return !StemOfTempFile(name).empty() && owned.count(name) == 0; });
        // In name order, so that two files that could be one photo's are always resolved the same way.
        std::sort(files.begin(), files.end());
        for (const std::string& name : files) {
            const std::string published = PhotoDir() + PublishedFileName(StemOfTempFile(name));
            auto row = finishedByFile.find(name);
            const std::string original = row != finishedByFile.end() ? escapedOriginal(row->second) : std::string();
            if (IsWholePicture(published)) {
                // Without any row the host may never have been told of the picture (the insert never
                // landed, and the life ended after processing it): registered again, the photo is
                // escaped, which keeps that picture and tells the host (again, at worst).
                std::optional<AssetMsg> untold = row == finishedByFile.end() && dir == CaptureDir()
                                                     ? RecoverCapture(name, names, taken)
                                                     : std::nullopt;
                KLOGI("[AssetMgr] capture file %s%s of the photo [%s] published as %s removed", dir.c_str(),
                      name.c_str(), row != finishedByFile.end() ? row->second.row->name.c_str() : "no row",
                      published.c_str());
                if (RemoveFileIn(dir, name) && untold) {
                    names.insert(untold->name);
                    for (std::string& file : FilesOf(*untold, kPlainStem)) {
                        taken.try_emplace(std::move(file), untold->name);
                    }
                    KLOGE("[AssetMgr] photo [%s] has no row: registered again to tell the host of %s",
                          untold->name.c_str(), published.c_str());
                    recovered.push_back(std::move(*untold));
                }
            } else if (row != finishedByFile.end() && row->second.row->isCancel) {
                KLOGI("[AssetMgr] capture file %s%s of the deleted photo [%s] removed", dir.c_str(), name.c_str(),
                      row->second.row->name.c_str());
                RemoveFileIn(dir, name);
            } else if (!original.empty() && IsWholePicture(original)) {
                KLOGI("[AssetMgr] copy %s%s of the photo [%s] escaped as %s removed", dir.c_str(), name.c_str(),
                      row->second.row->name.c_str(), original.c_str());
                RemoveFileIn(dir, name);
            } else if (dir != CaptureDir()) {
                KLOGE("[AssetMgr] capture file %s%s kept, it has no row and was not published", dir.c_str(),
                      name.c_str());
            } else if (!IsWholePicture(dir + name)) {
                // Every capture the library saves is a whole JPEG: this one is not a picture of ours.
                KLOGE("[AssetMgr] capture file %s%s kept, it has no row and is not a whole picture", dir.c_str(),
                      name.c_str());
            } else if (std::optional<AssetMsg> msg = RecoverCapture(name, names, taken)) {
                names.insert(msg->name);
                for (std::string& file : FilesOf(*msg, kPlainStem)) {
                    taken.try_emplace(std::move(file), msg->name);
                }
                KLOGE("[AssetMgr] capture file %s%s has no row and was not published, registered again as [%s]",
                      dir.c_str(), name.c_str(), msg->name.c_str());
                recovered.push_back(std::move(*msg));
            }
        }
    }
}

void AssetMgr::Rebuild(std::function<void(QueueState)> report)
{
    if (!writer_->IsConnected()) {
        MutexLock lock(rebuildMutex_);
        owedRebuild_ = report;
        rebuildWaits_ = true;
        KLOGE("[AssetMgr] database not open, the rebuild waits until it opens");
        // It may have opened meanwhile, before the notice could find the rebuild waiting.
        if (!writer_->IsConnected()) {
            return;
        }
        owedRebuild_.reset();
    }
    bool waited = false;
    {
        MutexLock lock(rebuildMutex_);
        waited = rebuildWaits_;
    }
    const std::shared_ptr<AssetDatabase> database = writer_->Database();
    AssetDatabase::Listing listing = database == nullptr ? AssetDatabase::Listing() : database->ListAllAssets();
    std::vector<AssetMsg>& rows = listing.unfinished;
    const std::vector<AssetMsg>& finished = listing.finished;
    const bool anyRows = !rows.empty();
    size_t queued = 0;
    {
        MutexLock lock(abnormalMutex_);
        // The files on disk, listed once: looking each variant of each row up on disk would cost
        // more than the rest of the rebuild.
        const auto isCapture = [](const std::string& name) { return !StemOfTempFile(name).empty(); };
        const std::vector<std::string> listed = ListRegularFiles(CaptureDir(), isCapture);
        const std::unordered_set<std::string> captures(listed.begin(), listed.end());
        std::vector<std::string> published;
        std::vector<std::string> captureForms = listed;
        for (std::string& name : ListRegularFiles(PhotoDir(), [&isCapture](const std::string& name) {
                 return isCapture(name) || (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0);
             })) {
            (isCapture(name) ? captureForms : published).push_back(std::move(name));
        }
        const std::unordered_set<std::string> pictures(published.begin(), published.end());
        // What is in the photo directory, so that choosing the names of a row without a capture
        // file looks nothing up on disk; when it cannot be read, each name is looked up.
        const std::optional<std::unordered_set<std::string>> photoEntries = ListEntryNames(PhotoDir());
        const StemVariant captureVariants = VariantsIn(captureForms);
        const StemVariant pictureVariants = VariantsIn(published);

        FileOwners taken = LiveFileOwners();
        // Every capture file name an unfinished row or a live asset may have on disk is kept. Of the
        // rows' names only those on disk now are noted, as no other file is looked at: a capture file
        // written meanwhile is a live asset's, and those are noted whole.
        const std::unordered_set<std::string> captureFiles(captureForms.begin(), captureForms.end());
        std::unordered_set<std::string> owned;
        for (const std::string& type : assetTypes_) {
            if (DeferredQueue<AssetMsg>* queue = Deferred(type)) {
                for (const AssetMsg& live : queue->LiveAssets()) {
                    for (StemVariant variant = kPlainStem; variant < captureVariants; ++variant) {
                        owned.insert(BaseName(TempFile(live, variant)));
                    }
                }
            }
        }
        const auto ownIfOnDisk = [&](const std::string& capture) {
            if (captureFiles.count(capture) != 0) {
                owned.insert(capture);
            }
        };
        // The rows skipped as queued already, whose names are in use.
        std::vector<std::string> skipped;
        std::vector<AssetMsg> pending;
        // The files of each pending row's plain stem (FilesOf), built once, and its capture file's name.
        std::vector<std::vector<std::string>> plainFiles;
        std::vector<std::string> plainCaptures;
        pending.reserve(rows.size());
        plainFiles.reserve(rows.size());
        plainCaptures.reserve(rows.size());
        taken.reserve(taken.size() + rows.size() * 2);
        const std::string captureDir = CaptureDir();
        const std::string photoDir = PhotoDir();
        for (AssetMsg& row : rows) {
            if (!AcceptedName(row.name)) {
                continue;
            }
            std::vector<std::string> files = FilesOf(row, kPlainStem, captureDir, photoDir);
            std::string capture = BaseName(files[0]);
            ownIfOnDisk(capture);
            for (StemVariant variant = kPlainStem + 1; variant < captureVariants; ++variant) {
                ownIfOnDisk(BaseName(TempFile(row, variant)));
            }
            // The capture side may have registered it again before the rebuild: it is queued already,
            // and takes what its row knows.
            if (IsAssetExist(row.name)) {
                KLOGI("[AssetMgr] rebuild skips %s, queued already", row.name.c_str());
                TakeRow(row, captures, captureVariants, pictures, pictureVariants);
                skipped.push_back(row.name);
                continue;
            }
            pending.push_back(std::move(row));
            plainFiles.push_back(std::move(files));
            plainCaptures.push_back(std::move(capture));
        }
        // Deleted and skipped by an earlier life that ended before its round deleted the row: a
        // registration of it before the rebuild stays deleted too.
        for (const AssetMsg& row : finished) {
            if (row.isCancel && IsAssetExist(row.name)) {
                TakeRow(row, captures, captureVariants, pictures, pictureVariants);
            }
        }
        std::vector<std::optional<StemVariant>> chosen(pending.size());
        const auto claim = [&](size_t i, StemVariant variant) {
            chosen[i] = variant;
            for (std::string& file : variant == kPlainStem ? plainFiles[i] : FilesOf(pending[i], variant)) {
                taken.try_emplace(std::move(file), pending[i].name);
            }
        };
        // A capture file of a distinct variant names its photo alone. A plain one may be the plain
        // file of two photos; it is the one of the photo registered first, in table order.
        for (size_t i = 0; i < pending.size(); ++i) {
            for (StemVariant variant = captureVariants - 1; variant > kPlainStem && !chosen[i]; --variant) {
                if (HasCapture(pending[i], variant, captures)) {
                    claim(i, variant);
                }
            }
        }
        std::vector<AssetMsg> waiting;
        waiting.reserve(pending.size());
        for (size_t i = 0; i < pending.size(); ++i) {
            AssetMsg& row = pending[i];
            if (!chosen[i] && captures.count(plainCaptures[i]) != 0 && taken.count(plainFiles[i][0]) == 0) {
                claim(i, kPlainStem);
            }
            if (!chosen[i]) {
                // Moved to its place by an escape whose life ended before the host was told, or
                // processed by one that ended before the row was marked: queued to be escaped, which
                // keeps the picture there and tells the host (again, at worst) before the row goes.
                if (const std::optional<StemVariant> variant =
                        PublishedVariant(row, plainFiles[i], pictures, pictureVariants)) {
                    row.quality = AssetQuality::LOW;
                    claim(i, *variant);
                }
            }
            if (!chosen[i]) {
                if (const std::optional<StemVariant> variant =
                        FreeVariant(row, plainFiles[i], taken, photoEntries ? &*photoEntries : nullptr)) {
                    claim(i, *variant);
                } else {
                    KLOGE("[AssetMgr] asset [%s] not queued, every file name of it is another photo's",
                          row.name.c_str());
                    continue;
                }
            }
            if (row.quality == AssetQuality::EMPTY && IsWholePicture(TempFile(row, *chosen[i]))) {
                // The earlier life saved the picture and ended before its row said so: the photo
                // has its unprocessed picture, and is not skipped as one without.
                KLOGE("[AssetMgr] asset [%s] has its picture %s but its row none, queued with it", row.name.c_str(),
                      TempFile(row, *chosen[i]).c_str());
                row.quality = AssetQuality::LOW;
                const std::string name = row.name;
                writer_->Write(name, "quality LOW",
                               [name](AssetDatabase& db) { return db.UpdateQuality(name, AssetQuality::LOW); });
            }
            SetVariant(row.name, *chosen[i]);
            waiting.push_back(std::move(row));
        }
        std::vector<AssetMsg> recovered;
        // The capture files that no row or live asset owns are reconciled; without any, nothing is.
        if (std::any_of(captureFiles.begin(), captureFiles.end(),
                        [&owned](const std::string& file) { return owned.count(file) == 0; })) {
            // The names in use: the live assets' and every row's (queued or not).
            std::unordered_set<std::string> names(skipped.begin(), skipped.end());
            for (const auto& [file, owner] : taken) {
                names.insert(owner);
            }
            for (const AssetMsg& row : waiting) {
                names.insert(row.name);
            }
            for (size_t i = 0; i < pending.size(); ++i) {
                if (!chosen[i]) {
                    names.insert(pending[i].name);
                }
            }
            ReconcileCaptureFiles(owned, captureVariants, finished, names, taken, recovered);
        }
        queued += StoreAllRebuilt(std::move(waiting));
        for (AssetMsg& msg : recovered) {
            SetVariant(msg.name, kPlainStem);
            AssetMsg key = msg;
            if (StoreRebuilt(std::move(msg))) {
                InsertRow(key, true);
                ++queued;
            }
        }
    }
    // The deletions asked while the rows could not be read reach the photos they name now.
    std::unordered_set<std::string> cancelled;
    {
        MutexLock lock(rebuildMutex_);
        rebuildWaits_ = false;
        cancelled = std::exchange(cancelledUnseen_, {});
    }
    for (const std::string& name : cancelled) {
        if (CancelQueued(name)) {
            KLOGI("[AssetMgr] asset %s, deleted while the rebuild waited, cancelled", name.c_str());
        }
    }
    // A process that ended between marking its assets processed and the end of their round left
    // their rows behind; a start without unfinished assets runs no round that would delete them.
    writer_->Run([](AssetDatabase& db) { return db.DeleteProcessedAsset(); });
    if (!anyRows && queued == 0 && !waited) {
        KLOGI("not asset in db");
    } else {
        const auto notify = [&report](QueueState state) {
            if (report) {
                report(state);
            }
        };
        notify(QueueState::REBUILD_DOING);
        for (size_t i = 0; i < queued; ++i) {
            notify(QueueState::ADD_QUEUE_TASK);
        }
        Assemble();
        notify(QueueState::REBUILD_DONE);
    }
    // The open checked the file's pages; the rest of its check waits until the queue is served.
    if (database != nullptr) {
        database->CheckFully();
    }
}

void AssetMgr::TakeRow(const AssetMsg& row, const std::unordered_set<std::string>& captures,
                       StemVariant captureVariants, const std::unordered_set<std::string>& pictures,
                       StemVariant pictureVariants)
{
    // A capture file of the live record's own names is the picture of this life, not the row's.
    const StemVariant liveVariant = VariantOf(row.name);
    bool livePicture = false;
    AccessAsset(row.name, [&livePicture](AssetMsg& live) { livePicture = live.quality != AssetQuality::EMPTY; });
    std::optional<StemVariant> variant;
    for (StemVariant v = captureVariants; v-- > kPlainStem && !variant;) {
        if (HasCapture(row, v, captures) && !(livePicture && v == liveVariant)) {
            variant = v;
        }
    }
    AssetQuality quality = row.quality;
    if (quality == AssetQuality::EMPTY && variant && IsWholePicture(TempFile(row, *variant))) {
        quality = AssetQuality::LOW;  // saved by the earlier life before its row said so
    }
    if (!variant && !row.isCancel) {
        // Published by a life that ended before the host was told or the row marked: escaped with
        // that picture, as a row queued by the rebuild is.
        variant = PublishedVariant(row, FilesOf(row, kPlainStem), pictures, pictureVariants);
        if (variant) {
            quality = AssetQuality::LOW;
        }
    }
    bool tookPicture = false;
    // The live record's own capture file, when the row's files replace it.
    std::optional<std::string> ownCapture;
    AccessAsset(row.name, [&](AssetMsg& live) {
        live.isCancel = live.isCancel || row.isCancel;
        live.rollbackCount = std::max<int32_t>(live.rollbackCount, row.rollbackCount);
        // Still without a picture of this life: the earlier life's picture and files are its own.
        if (live.quality == AssetQuality::EMPTY && quality != AssetQuality::EMPTY) {
            live.quality = quality;
            tookPicture = true;
        } else if (live.quality != AssetQuality::EMPTY && quality != AssetQuality::EMPTY && variant &&
                   *variant != liveVariant && live.stage == AssetStage::GENERATIVE && !live.isCancel) {
            // Its picture of this life went to other file names because the earlier life's picture
            // of the same photo was on disk (taken for another photo's before the row was read):
            // the photo keeps the earlier files, so that it is published once, under one name, and
            // its second capture file goes. A capture file of the row keeps this life's quality
            // (the capture side delivered again); a published picture alone is escaped with.
            if (!HasCapture(row, *variant, captures)) {
                live.quality = quality;
            }
            quality = live.quality.load();
            ownCapture = TempFile(live, liveVariant);
            tookPicture = true;
        }
    });
    KLOGI("[AssetMgr] asset [%s] registered again before the rebuild takes its row:%s%s%s", row.name.c_str(),
          row.isCancel ? " deleted," : "", tookPicture ? (" quality " + ToString(quality)).c_str() : " no picture",
          ownCapture ? (", the earlier life's files instead of " + *ownCapture).c_str() : "");
    if (ownCapture && !RemoveFile(*ownCapture)) {
        KLOGE("[AssetMgr] asset [%s]: second capture file %s not removed", row.name.c_str(), ownCapture->c_str());
    }
    if (row.isCancel) {
        UpdateDBCancelState(row.name);  // the row of this life, when the earlier one was finished
    }
    if (!tookPicture) {
        return;
    }
    if (variant) {
        SetVariant(row.name, *variant);
    }
    if (quality != row.quality) {
        const std::string name = row.name;
        writer_->Write(name, "quality " + ToString(quality),
                       [name, quality](AssetDatabase& db) { return db.UpdateQuality(name, quality); });
    }
}

void AssetMgr::RebuildOwed()
{
    std::optional<std::function<void(QueueState)>> report;
    {
        MutexLock lock(rebuildMutex_);
        report = std::exchange(owedRebuild_, std::nullopt);
    }
    if (report) {
        KLOGI("[AssetMgr] database open, the rebuild that waited runs now");
        Rebuild(std::move(*report));
    }
}

void AssetMgr::UpdateDBProcessState(const std::string& name)
{
    writer_->Write(name, "processed mark", [name](AssetDatabase& db) { return db.UpdateProcessState(name); });
}

void AssetMgr::UpdateDBCancelState(const std::string& name)
{
    writer_->Write(name, "cancel mark", [name](AssetDatabase& db) { return db.UpdateCancelState(name); });
}

bool AssetMgr::RebuildWaits()
{
    MutexLock lock(rebuildMutex_);
    return rebuildWaits_;
}

bool AssetMgr::CancelMarkWaits(const std::string& name)
{
    {
        MutexLock lock(rebuildMutex_);
        if (cancelledUnseen_.count(name) != 0) {
            return true;
        }
    }
    return writer_->Waits(name);
}

void AssetMgr::UpdateDBRollbackCount(const std::string& name)
{
    int32_t count = 0;
    if (!AccessAsset(name, [&count](AssetMsg& m) { count = ++m.rollbackCount; })) {
        KLOGE("Asset [%s] not in vector", name.c_str());
        return;
    }
    WriteField<int32_t>(
        name, &AssetMsg::rollbackCount, count,
        [](AssetDatabase& db, const std::string& row, int32_t value) { return db.UpdateRollbackCount(row, value); },
        [](int32_t value) { return "rollback count " + std::to_string(value); });
}

void AssetMgr::DeleteDBAsset()
{
    // The round ends: the names of its finished photos are free again.
    for (const std::string& type : assetTypes_) {
        if (DeferredQueue<AssetMsg>* queue = Deferred(type)) {
            queue->ForgetFinished();
        }
    }
    if (!writer_->IsConnected()) {
        KLOGE("DB create error");
        return;
    }
    // The rows still to be written go first: a processed mark that lands later would leave its
    // row for the next start to delete.
    writer_->FlushPending();
    writer_->Run([](AssetDatabase& db) { return db.DeleteProcessedAsset(); });
    // A photo registered meanwhile has a row of quality EMPTY until its picture is written (and
    // the row follows the record a moment later): its row would go with the abnormal ones, and
    // after a restart the photo with it. Abnormal rows wait until no such asset is left.
    MutexLock lock(abnormalMutex_);
    for (const std::string& type : assetTypes_) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        if (queue != nullptr && queue->HoldsRegisteredAsset()) {
            KLOGI("[AssetMgr] a registered asset is not finished, abnormal assets kept");
            return;
        }
    }
    // A row whose quality is still to be written reads as abnormal in the table: while any row
    // write waits, the abnormal rows stay.
    writer_->RunUnlessWritesWait([](AssetDatabase& db) { return db.DeleteAbnormalAsset(); });
}

}  // namespace KelvoraNative
