#define LOG_TAG "Kelvora_Queue"

#include "asset/DeferredQueue.h"

#include <algorithm>

#include "base/Log.h"
#include "common/Singleton.h"
#include "diagnostics/Moonlight.h"

namespace KelvoraNative {

namespace {

constexpr size_t kReservedRecords = 10;

bool IsListable(AssetQuality quality) { return quality >= AssetQuality::LOW; }

// Stored, and neither handed out nor finished.
bool IsWaiting(const AssetMsg* record) { return record != nullptr && record->stage == AssetStage::GENERATIVE; }

// A log line carries at most the platform's payload (4068 bytes), which also holds the priority,
// the tag and the line's prefix; a dump keeps its names within the rest.
constexpr size_t kDumpNameBytes = 3900;

// The names of `entries` that `shown` accepts, joined by " | " up to kDumpNameBytes; when the
// list holds more, the text ends with the number of names left out. Looks at no more entries
// than fit, so a dump costs the same whatever the queue holds.
template <typename Container, typename Shown>
std::string JoinNames(const Container& entries, Shown&& shown)
{
    constexpr const char kSeparator[] = " | ";
    std::string text;
    size_t examined = 0;
    for (const auto& entry : entries) {
        if (examined == kDumpNameBytes) {
            break;
        }
        if (shown(entry.first)) {
            const size_t separator = text.empty() ? 0 : sizeof(kSeparator) - 1;
            if (text.size() + separator + entry.first.size() > kDumpNameBytes) {
                break;
            }
            text.append(kSeparator, separator).append(entry.first);
        }
        ++examined;
    }
    if (examined < entries.size()) {
        text += (text.empty() ? "" : " ") + std::string("... ") + std::to_string(entries.size() - examined) + " more";
    }
    return text;
}

}  // namespace

DeferredQueue<AssetMsg>::DeferredQueue(const std::string& name) : name_(name)
{
    assetVec_.reserve(kReservedRecords);
    assetPtr_.reserve(kReservedRecords);
    KLOGD("[Queue::%s] Create: %p", name_.c_str(), static_cast<void*>(this));
}

AssetMsg* DeferredQueue<AssetMsg>::Lookup(const std::string& name) const
{
    auto it = assetPtr_.find(name);
    return it == assetPtr_.end() ? nullptr : it->second;
}

void DeferredQueue<AssetMsg>::Enqueue(AssetMsg&& msg)
{
    // Both locks, so that a concurrent RemoveIf cannot free the record before it is indexed.
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);
    Store(std::move(msg));
}

void DeferredQueue<AssetMsg>::EnqueueRegistered(AssetMsg&& msg)
{
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);
    registered_.insert(Store(std::move(msg)));
    registeredCount_.fetch_add(1, std::memory_order_relaxed);
}

AssetMsg* DeferredQueue<AssetMsg>::Store(AssetMsg&& msg)
{
    assetVec_.push_back(std::make_unique<AssetMsg>(std::move(msg)));
    AssetMsg* stored = assetVec_.back().get();
    stored->queuedAt = std::chrono::steady_clock::now();
    assetPtr_.try_emplace(stored->name, stored);
    return stored;
}

AssetMsg DeferredQueue<AssetMsg>::Dequeue()
{
    // Copied in the same hold of the lock that chose it, so a concurrent RemoveIf cannot free it
    // in between.
    MutexLock lock(queueMutex_);
    AssetMsg* msg = DequeueLocked();
    if (msg == nullptr) {
        KLOGE("[Queue::%s] dequeue from an empty queue", name_.c_str());
        return AssetMsg{};
    }
    return *msg;
}

AssetMsg* DeferredQueue<AssetMsg>::DequeuePtr()
{
    MutexLock lock(queueMutex_);
    return DequeueLocked();
}

std::optional<DeferredQueue<AssetMsg>::Drawn> DeferredQueue<AssetMsg>::DequeueDrawn()
{
    MutexLock lock(queueMutex_);
    AssetMsg* msg = DequeueLocked();
    if (msg == nullptr) {
        return std::nullopt;
    }
    return Drawn{msg, msg->name, msg->createTime, msg->userSelected};
}

AssetMsg* DeferredQueue<AssetMsg>::DequeueLocked()
{
    ShowMsgQueue();
    ShowPrioQueue();
    ShowDeadQueue();

    bool fromPrio = !prioQueue_.empty();
    const char* source = fromPrio ? "prioQueue" : "msgQueue";
    AssetMsg* candidate = nullptr;
    Entry candidateEntry;
    while (true) {
        std::deque<Entry>& list = fromPrio ? prioQueue_ : msgQueue_;
        if (list.empty()) {
            if (!fromPrio) {
                break;
            }
            KLOG_AT(ANDROID_LOG_ERROR, "DequeuePtr", "[Queue::%s] asset in prioQueue has been processed(destroy)",
                    name_.c_str());
            fromPrio = false;
            source = "msgQueue";
            continue;
        }
        Entry entry = std::move(list.front());
        list.pop_front();
        AssetMsg* record = Lookup(entry.first);
        if (IsWaiting(record)) {
            candidate = record;
            candidateEntry = std::move(entry);
            break;
        }
    }

    // Only assets still waiting are taken from the dead list: one listed there by an Assemble
    // while it was being processed must not be handed out again once it has finished. An asset
    // registered in this process that still waits for its first picture keeps its place: handed
    // out now it would be skipped as broken and lost when the picture arrives.
    if (!deadVec_.empty()) {
        if (candidate == nullptr) {
            for (auto it = deadVec_.begin(); it != deadVec_.end();) {
                AssetMsg* record = Lookup(it->first);
                if (!IsWaiting(record)) {
                    it = deadVec_.erase(it);
                } else if (AwaitsPicture(record)) {
                    ++it;
                } else {
                    candidate = record;
                    source = "deadQueue";
                    deadVec_.erase(it);
                    break;
                }
            }
        } else {
            for (const Entry& dead : deadVec_) {
                AssetMsg* record = Lookup(dead.first);
                if (!IsWaiting(record) || !(dead.second > candidate->createTime) || !IsListable(record->quality)) {
                    continue;
                }
                msgQueue_.push_front(candidateEntry);
                const auto position = std::find(deadVec_.begin(), deadVec_.end(), dead);
                KLOG_AT(ANDROID_LOG_INFO, "DequeuePtr", "[Queue::%s] deadQueue bias: %d", name_.c_str(),
                        static_cast<int>(position - deadVec_.begin()));
                deadVec_.erase(position);
                candidate = record;
                source = "deadQueue";
                break;
            }
        }
    }

    if (candidate != nullptr) {
        // Handed out: a record listed twice (selected while also in the regular list) or drawn
        // again before its taker changes its stage is not handed out a second time.
        candidate->stage = AssetStage::ACTIVE;
        KLOG_AT(ANDROID_LOG_ERROR, "DequeuePtr", "[Queue::%s] dequeue asset::%s from: %s", name_.c_str(),
                candidate->name.c_str(), source);
    } else {
        KLOG_AT(ANDROID_LOG_ERROR, "DequeuePtr", "[Queue::%s] dequeue is nullptr", name_.c_str());
    }
    return candidate;
}

bool DeferredQueue<AssetMsg>::AwaitsPicture(const AssetMsg* record) const
{
    return record->quality == AssetQuality::EMPTY && registered_.count(record) != 0;
}

AssetMsg* DeferredQueue<AssetMsg>::RetrievalPtr(const std::string& name)
{
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);
    return RetrievalLocked(name);
}

AssetMsg* DeferredQueue<AssetMsg>::RetrievalLocked(const std::string& name)
{
    auto it = assetPtr_.find(name);
    if (it == assetPtr_.end()) {
        return nullptr;
    }
    if (it->second->name == name) {
        return it->second;
    }
    KLOG_AT(ANDROID_LOG_ERROR, "RetrievalPtr", "[Queue::%s] assetMsg ptr error in assetPtr", name_.c_str());
    for (const auto& record : assetVec_) {
        if (record->name == name) {
            it->second = record.get();
            return it->second;
        }
    }
    return nullptr;
}

void DeferredQueue<AssetMsg>::RegisterListener(std::function<void(AssetMsg)> listener)
{
    if (!listener) {
        return;
    }
    MutexLock lock(queueMutex_);
    listener_ = std::move(listener);
}

std::string DeferredQueue<AssetMsg>::GetName() { return name_; }

void DeferredQueue<AssetMsg>::Requeue(AssetMsg* msg)
{
    if (msg == nullptr) {
        KLOGE("[Queue::%s] requeue of a null asset", name_.c_str());
        return;
    }
    MutexLock lock(queueMutex_);
    RequeueLocked(msg);
}

bool DeferredQueue<AssetMsg>::RequeueNamed(const std::string& name)
{
    MutexLock lock(queueMutex_);
    AssetMsg* msg = Lookup(name);
    if (msg == nullptr) {
        return false;
    }
    RequeueLocked(msg);
    return true;
}

void DeferredQueue<AssetMsg>::RequeueLocked(AssetMsg* msg)
{
    if (msg->stage == AssetStage::DESTROY) {
        // Finished (published or cancelled): it never waits again.
        KLOGE("[Queue::%s] asset %s is finished, not requeued", name_.c_str(), msg->name.c_str());
        return;
    }
    msg->stage = AssetStage::GENERATIVE;
    Entry entry{msg->name, msg->createTime};
    if (msg->userSelected) {
        prioQueue_.push_front(std::move(entry));
    } else if (IsListable(msg->quality)) {
        msgQueue_.push_front(std::move(entry));
    } else {
        deadVec_.push_back(std::move(entry));
    }
}

void DeferredQueue<AssetMsg>::Assemble()
{
    MutexLock storeLock(storeMutex_);
    if (assetVec_.empty()) {
        KLOGE("[Queue::%s] queue is empty", name_.c_str());
        return;
    }
    MutexLock queueLock(queueMutex_);
    std::sort(assetVec_.begin(), assetVec_.end(),
              [](const std::unique_ptr<AssetMsg>& a, const std::unique_ptr<AssetMsg>& b) {
                  return a->createTime > b->createTime;
              });
    assetPtr_.clear();
    assetPtr_.reserve(assetVec_.size());
    msgQueue_.clear();
    deadVec_.clear();
    for (const auto& record : assetVec_) {
        if (record->stage == AssetStage::DESTROY) {
            KLOGE("asset %s is destory", record->name.c_str());
            continue;
        }
        assetPtr_.try_emplace(record->name, record.get());
        Entry entry{record->name, record->createTime};
        if (IsListable(record->quality)) {
            msgQueue_.push_back(std::move(entry));
        } else {
            deadVec_.push_back(std::move(entry));
        }
    }
    ShowPtr();
    ShowMsgQueue();
    ShowDeadQueue();
}

void DeferredQueue<AssetMsg>::AdjustPriority(std::vector<std::string> names, AssetQuality quality, bool extra)
{
    {
        MutexLock lock(queueMutex_);
        prioQueue_.clear();
        for (auto& [name, record] : assetPtr_) {
            record->userSelected = false;
            record->priority = AssetPriority::REGULAR_SPEED;
        }
    }
    for (const std::string& name : names) {
        if (!IsAssetExist(name)) {
            continue;
        }
        MutexLock lock(queueMutex_);
        if (IsAssetDeadLocked(name)) {
            continue;
        }
        AssetMsg* record = Lookup(name);
        if (record == nullptr) {
            continue;  // removed since the check above
        }
        if (record->stage != AssetStage::GENERATIVE) {
            KLOGE("asset %s is already being processed", name.c_str());
            continue;
        }
        // An asset with only its serialized form has no unprocessed picture to escape with;
        // opening it in the gallery does not give it one, so it keeps its quality.
        if (record->quality != AssetQuality::HIGH_WITHOUT_ESCAPE) {
            record->quality = quality;
        }
        record->priority = AssetPriority::HIGH_SPEED;
        record->userSelected = true;
        prioQueue_.emplace_front(record->name, record->createTime);
    }
    if (extra && names.size() == 1 && name_ == "common") {
        AddExtraPriority(names.front());
    }
    MutexLock lock(queueMutex_);
    ShowMsgQueue();
    ShowPrioQueue();
    ShowDeadQueue();
}

void DeferredQueue<AssetMsg>::AddExtraPriority(const std::string& name)
{
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);
    if (prioQueue_.size() != 1) {
        return;
    }
    KLOGI("[Queue::%s] add extra priority", name_.c_str());
    const auto found = std::find_if(assetVec_.begin(), assetVec_.end(),
                                    [&](const std::unique_ptr<AssetMsg>& record) { return record->name == name; });
    if (found == assetVec_.end()) {
        return;
    }
    const size_t index = static_cast<size_t>(found - assetVec_.begin());
    // The assets captured just before and just after the selected one, in that order.
    std::vector<AssetMsg*> neighbours;
    if (index + 1 < assetVec_.size()) {
        neighbours.push_back(assetVec_[index + 1].get());
    }
    if (index > 0) {
        neighbours.push_back(assetVec_[index - 1].get());
    }
    for (AssetMsg* neighbour : neighbours) {
        if (neighbour->stage != AssetStage::GENERATIVE || IsAssetDeadLocked(neighbour->name)) {
            continue;
        }
        neighbour->userSelected = true;
        prioQueue_.emplace_back(neighbour->name, neighbour->createTime);
    }
}

CancelProcessResult DeferredQueue<AssetMsg>::Cancel(const std::string& name)
{
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);
    AssetMsg* record = Lookup(name);
    if (record == nullptr) {
        // A finished record an Assemble dropped from the index is still stored until RemoveIf: its
        // clean-up may be publishing it right now. The latest one stored under the name answers.
        const auto found = std::find_if(assetVec_.rbegin(), assetVec_.rend(),
                                        [&name](const std::unique_ptr<AssetMsg>& r) { return r->name == name; });
        if (found == assetVec_.rend()) {
            return CancelProcessResult::INVALID;
        }
        record = found->get();
    }
    if (record->isCancel) {
        return CancelProcessResult::SUCCESS;  // cancelled before: it is never published
    }
    switch (record->stage) {
        case AssetStage::GENERATIVE:
        case AssetStage::ACTIVE: record->isCancel = true; return CancelProcessResult::SUCCESS;
        case AssetStage::PROCESS: record->isCancel = true; return CancelProcessResult::PROCESSING;
        case AssetStage::DESTROY:
            if (!IsListable(record->quality)) {
                // Skipped without a picture: nothing of it was published, nor may a later start.
                record->isCancel = true;
                return CancelProcessResult::SUCCESS;
            }
            return CancelProcessResult::FAILED;
        default:
            // Escaping, or its outcome being applied: its picture is on its way to the host, which
            // must keep the photo. The record is left unmarked, so that the escape publishes it
            // under the paths of a photo that was not deleted.
            return CancelProcessResult::FAILED;
    }
}

bool DeferredQueue<AssetMsg>::HoldsRegisteredAsset()
{
    MutexLock queueLock(queueMutex_);
    return std::any_of(registered_.begin(), registered_.end(),
                       [](const AssetMsg* record) { return record->stage != AssetStage::DESTROY; });
}

int32_t DeferredQueue<AssetMsg>::RemoveIf()
{
    std::vector<AssetMsg> removed;
    {
        MutexLock storeLock(storeMutex_);
        MutexLock queueLock(queueMutex_);
        // An asset registered in this process's life and still waiting for its first picture is
        // alive: freeing it would lose the picture about to be delivered.
        const auto alive = std::count_if(assetVec_.begin(), assetVec_.end(), [this](const auto& r) {
            queueMutex_.AssertHeld();
            return r->stage != AssetStage::DESTROY && (r->quality != AssetQuality::EMPTY || AwaitsPicture(r.get()));
        });
        if (alive != 0) {
            KLOGE("[Queue::%s] there are still assets in assetVec ", name_.c_str());
            return static_cast<int32_t>(alive);
        }
        removed.reserve(assetVec_.size());
        for (auto& record : assetVec_) {
            if (record->stage == AssetStage::DESTROY) {
                freedFinished_.insert(record->name);
            }
            removed.push_back(std::move(*record));
        }
        assetVec_.clear();
        registered_.clear();
        if (!deadVec_.empty()) {
            ShowDeadQueue();
            KLOGE("[Queue::%s] deadVec is not empty in RemoveIf", name_.c_str());
        }
        assetPtr_.clear();
        msgQueue_.clear();
        deadVec_.clear();
    }
    Singleton<Moonlight>::instance().Record(Moonlight::MODE::QUEUE_CLEANUP, name_, removed);
    KLOGI("[Queue::%s] remove assetVec success", name_.c_str());
    return 0;
}

std::string DeferredQueue<AssetMsg>::FetchHeadAssetName()
{
    MutexLock lock(queueMutex_);
    for (const Entry& entry : msgQueue_) {
        AssetMsg* record = Lookup(entry.first);
        if (IsWaiting(record)) {
            return entry.first;
        }
    }
    return "";
}

bool DeferredQueue<AssetMsg>::IsAssetExist(const std::string& name)
{
    MutexLock lock(queueMutex_);
    AssetMsg* record = Lookup(name);
    return record != nullptr && record->stage != AssetStage::DESTROY;
}

bool DeferredQueue<AssetMsg>::HoldsFinished(const std::string& name)
{
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);  // stage is a record field
    return freedFinished_.count(name) != 0 ||
           std::any_of(assetVec_.begin(), assetVec_.end(), [&name](const std::unique_ptr<AssetMsg>& r) {
               return r->name == name && r->stage == AssetStage::DESTROY;
           });
}

void DeferredQueue<AssetMsg>::ForgetFinished()
{
    MutexLock lock(queueMutex_);
    freedFinished_.clear();
}

std::vector<DeferredQueue<AssetMsg>::Listed> DeferredQueue<AssetMsg>::List()
{
    MutexLock lock(queueMutex_);
    std::vector<Listed> listed;
    listed.reserve(assetPtr_.size());
    std::unordered_set<const AssetMsg*> placed;
    placed.reserve(assetPtr_.size());
    ListInLine(prioQueue_, listed, placed);
    ListInLine(msgQueue_, listed, placed);
    ListInLine(deadVec_, listed, placed);
    for (const auto& [name, record] : assetPtr_) {
        if (record->stage != AssetStage::DESTROY && placed.insert(record).second) {
            listed.push_back(ListedOf(*record, 0));
        }
    }
    return listed;
}

template <typename Entries>
void DeferredQueue<AssetMsg>::ListInLine(const Entries& entries, std::vector<Listed>& listed,
                                         std::unordered_set<const AssetMsg*>& placed) const
{
    for (const Entry& entry : entries) {
        const AssetMsg* record = Lookup(entry.first);
        if (IsWaiting(record) && placed.insert(record).second) {
            listed.push_back(ListedOf(*record, placed.size()));
        }
    }
}

DeferredQueue<AssetMsg>::Listed DeferredQueue<AssetMsg>::ListedOf(const AssetMsg& record, size_t line) const
{
    return Listed{record.name,          record.type,         record.quality,  record.priority,        record.stage,
                  record.rollbackCount, record.userSelected, record.isCancel, AwaitsPicture(&record), line,
                  record.queuedAt};
}

std::vector<AssetMsg> DeferredQueue<AssetMsg>::LiveAssets()
{
    MutexLock lock(queueMutex_);
    std::vector<AssetMsg> live;
    for (const auto& [name, record] : assetPtr_) {
        if (record->stage != AssetStage::DESTROY) {
            live.push_back(*record);
        }
    }
    return live;
}

bool DeferredQueue<AssetMsg>::IsAssetDead(const std::string& name)
{
    MutexLock lock(queueMutex_);
    return IsAssetDeadLocked(name);
}

bool DeferredQueue<AssetMsg>::IsAssetDeadLocked(const std::string& name) const
{
    const bool dead = std::any_of(deadVec_.begin(), deadVec_.end(), [&](const Entry& e) { return e.first == name; });
    if (dead) {
        KLOG_AT(ANDROID_LOG_ERROR, "IsAssetDead", "asset %s in the deadVec", name.c_str());
    }
    return dead;
}

bool DeferredQueue<AssetMsg>::IsPrioEmpty()
{
    MutexLock lock(queueMutex_);
    return prioQueue_.empty();
}

bool DeferredQueue<AssetMsg>::IsQueueEmpty()
{
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);  // stage is a record field
    return std::none_of(assetVec_.begin(), assetVec_.end(),
                        [](const std::unique_ptr<AssetMsg>& r) { return r->stage != AssetStage::DESTROY; });
}

void DeferredQueue<AssetMsg>::ShowPtr()
{
    KLOGI("[Queue::%s] vec size: %d", name_.c_str(), static_cast<int>(assetVec_.size()));
    for (const auto& [name, record] : assetPtr_) {
        KLOGI("[Queue::%s] %s, %s", name_.c_str(), name.c_str(), ToString(record).c_str());
    }
}

void DeferredQueue<AssetMsg>::ShowMsgQueue()
{
    if (msgQueue_.empty()) {
        KLOGI("[Queue::%s] msgQueue is empty", name_.c_str());
        return;
    }
    const std::string names = JoinNames(msgQueue_, [this](const std::string& name) {
        queueMutex_.AssertHeld();
        AssetMsg* record = Lookup(name);
        return IsWaiting(record) && !record->userSelected;
    });
    KLOGI("[Queue::%s] msgQueue: %s", name_.c_str(), names.c_str());
}

void DeferredQueue<AssetMsg>::ShowPrioQueue()
{
    if (prioQueue_.empty()) {
        KLOGI("[Queue::%s] prioQueu is empty", name_.c_str());
        return;
    }
    KLOGI("[Queue::%s] prioQueue: %s", name_.c_str(),
          JoinNames(prioQueue_, [](const std::string&) { return true; }).c_str());
}

void DeferredQueue<AssetMsg>::ShowDeadQueue()
{
    if (deadVec_.empty()) {
        KLOGI("[Queue::%s] deadQueu is empty", name_.c_str());
        return;
    }
    KLOGI("[Queue::%s] deadQueue: %s", name_.c_str(),
          JoinNames(deadVec_, [](const std::string&) { return true; }).c_str());
}

}  // namespace KelvoraNative
