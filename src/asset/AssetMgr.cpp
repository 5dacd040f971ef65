#define LOG_TAG "Kelvora_Orm"

#include "asset/AssetMgr.h"

#include <algorithm>
#include <utility>

#include "asset/CommonUtils.h"
#include "common/FsRoot.h"
#include "common/Log.h"

namespace KelvoraNative {

namespace {

constexpr const char kDatabaseFile[] = "/media_asset.db";

// A published name is the asset name, the suffix and ".jpg", the temporary one a full stop, the
// name, the suffix and ".tmp", each within the 255 bytes of a file name: a suffix of at most 64
// bytes leaves room for asset names of up to 186 bytes.
constexpr size_t kMaxSuffixBytes = 64;

bool IsFileNameSuffix(const std::string& suffix)
{
    return suffix.size() <= kMaxSuffixBytes && suffix.find('/') == std::string::npos &&
           suffix.find('\0') == std::string::npos;
}

}  // namespace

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
}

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
    if (type == QueueType::DEFERRED && dynamic_cast<DeferredQueue<AssetMsg>*>(queue.get()) == nullptr) {
        KLOGE("[AssetMgr] register queue failed, %s is not a deferred queue", queue->GetName().c_str());
        return;
    }
    queues_[type].try_emplace(queue->GetName(), std::move(queue));
}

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

void AssetMgr::Enqueue(QueueType type, AssetMsg&& msg, bool toDB) { EnqueueRecord(type, std::move(msg), toDB); }

bool AssetMgr::EnqueueRecord(QueueType type, AssetMsg&& msg, bool toDB)
{
    if (!IsSafeAssetName(msg.name)) {
        KLOGE("[AssetMgr] enqueue refused, asset name [%s] is not a plain file name", msg.name.c_str());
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
            deferred->Enqueue(std::move(msg));
            return true;
        }
        {
            MutexLock lock(abnormalMutex_);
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
                   [name = key.name, createTime = key.createTime, type = key.type, isDouble = key.isDoublePublish](
                       AssetDatabase& db) { return db.Insert(name, createTime, type, isDouble); });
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

AssetMsg* AssetMgr::Dequeue(QueueType type, std::vector<std::string> assetTypes)
{
    if (type != QueueType::DEFERRED) {
        KLOGE(
            "[AssetMgr] Dequeue failed, Dequeue(QueueType, std::vector<std::string>) is only allow "
            "QueueType[DEFERRED]");
        return nullptr;
    }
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
    for (const std::string& type : assetTypes_) {
        DeferredQueue<AssetMsg>* queue = Deferred(type);
        if (queue == nullptr) {
            continue;
        }
        const CancelProcessResult result = queue->Cancel(name);
        if (result != CancelProcessResult::INVALID) {
            UpdateDBCancelState(name);
            return result;
        }
    }
    KLOGE("[AssetMgr] Asset %s not in deferred queue", name.c_str());
    return assetTypes_.empty() ? CancelProcessResult::FAILED : CancelProcessResult::INVALID;
}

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

bool AssetMgr::IsUserSelected(const std::string& assetType)
{
    DeferredQueue<AssetMsg>* queue = Deferred(assetType);
    return queue != nullptr && !queue->IsPrioEmpty();
}

bool AssetMgr::IsQueueEmpty(const std::string& assetType)
{
    DeferredQueue<AssetMsg>* queue = Deferred(assetType);
    return queue == nullptr || queue->IsQueueEmpty();
}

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
    std::optional<AssetMsg> copy;
    if (!AccessAsset(name, [&copy](AssetMsg& m) { copy = m; })) {
        KLOG_AT(ANDROID_LOG_ERROR, label, "Asset [%s] not in vector", name.c_str());
    }
    return copy;
}

std::string AssetMgr::Suffix(const AssetMsg& msg, PublishState state) const
{
    auto byType = suffixMap_.find(msg.type);
    if (byType == suffixMap_.end()) {
        return "";
    }
    auto byMode = byType->second.find(msg.isDoublePublish ? PublishMode::DOUBLE : PublishMode::SINGLE);
    if (byMode == byType->second.end()) {
        return "";
    }
    auto byState = byMode->second.find(state);
    return byState == byMode->second.end() ? "" : byState->second;
}

std::string AssetMgr::TempFile(const AssetMsg& msg) const
{
    const std::string dir = documentsReady_ ? DocumentsCameraDir() + "/" : PhotoDir();
    return dir + "." + msg.name + Suffix(msg, PublishState::PROCESSED) + ".tmp";
}

std::string AssetMgr::PublishedFile(const AssetMsg& msg, const std::string& suffix) const
{
    return PhotoDir() + msg.name + suffix + ".jpg";
}

std::string AssetMgr::GetAssetPath(const std::string& name)
{
    const std::optional<AssetMsg> msg = PathRecord("GetAssetPath", name);
    return msg ? TempFile(*msg) : "";
}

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
    const std::optional<AssetMsg> msg = PathRecord("GenerateAssetPath", name);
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

void AssetMgr::GenerateAssetPath(const std::string& name, std::string& first, std::string& second)
{
    const std::optional<AssetMsg> msg = PathRecord("GenerateAssetPath", name);
    first = msg ? TempFile(*msg) : "";
    second = msg ? PublishedFile(*msg, Suffix(*msg, PublishState::PROCESSED)) : "";
}

void AssetMgr::AdjustPriority(std::vector<std::string> names, AssetQuality quality, bool extra)
{
    for (const std::string& type : assetTypes_) {
        if (DeferredQueue<AssetMsg>* queue = Deferred(type)) {
            queue->AdjustPriority(names, quality, extra);
        }
    }
}

void AssetMgr::Rebuild(std::function<void(QueueState)> report)
{
    const auto notify = [&report](QueueState state) {
        if (report) {
            report(state);
        }
    };
    if (!writer_->IsConnected()) {
        MutexLock lock(rebuildMutex_);
        owedRebuild_ = report;
        KLOGE("[AssetMgr] database not open, the rebuild waits until it opens");
        // It may have opened meanwhile, before the notice could find the rebuild waiting.
        if (!writer_->IsConnected()) {
            return;
        }
        owedRebuild_.reset();
    }
    // A process that ended between marking its assets processed and the end of their round left
    // their rows behind; a start without unfinished assets runs no round that would delete them.
    writer_->Run([](AssetDatabase& db) { return db.DeleteProcessedAsset(); });
    const std::shared_ptr<AssetDatabase> database = writer_->Database();
    std::vector<AssetMsg> rows = database == nullptr ? std::vector<AssetMsg>() : database->ListAssets();
    if (rows.empty()) {
        KLOGI("not asset in db");
        return;
    }
    notify(QueueState::REBUILD_DOING);
    for (AssetMsg& row : rows) {
        // The capture side may have registered it again before the rebuild: it is queued already.
        if (IsAssetExist(row.name)) {
            KLOGI("[AssetMgr] rebuild skips %s, queued already", row.name.c_str());
            continue;
        }
        if (EnqueueRecord(QueueType::DEFERRED, std::move(row), false)) {
            notify(QueueState::ADD_QUEUE_TASK);
        }
    }
    Assemble();
    notify(QueueState::REBUILD_DONE);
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
