#define LOG_TAG "Kelvora_Queue"

#include "asset/DeferredQueue.h"

#include <algorithm>

#include "base/Log.h"
#include "common/Singleton.h"
#include "diagnostics/Moonlight.h"

namespace KelvoraNative {

namespace {

constexpr size_t kReservedRecords = 10;

// Relies on the order of the enum: a quality below LOW sends an unselected asset to deadVec_ in
// place of msgQueue_.
bool IsListable(AssetQuality quality) { return quality >= AssetQuality::LOW; }

// Stored, and neither handed out nor finished.
bool IsWaiting(const AssetMsg* record) { return record != nullptr && record->stage == AssetStage::GENERATIVE; }

// A log line carries at most the platform's payload (4068 bytes), which also holds the priority,
// the tag and the line's prefix; a dump keeps its names within the rest.
constexpr size_t kDumpNameBytes = 3900;

// At most this many records of the index are written one per line by an Assemble.
constexpr size_t kShownRecords = 16;

// The names of a list that a dump shows, joined by " | " up to kDumpNameBytes; when the list
// holds more, the text ends with the number of names left out. Looks at no more names than fit,
// so a dump costs the same whatever the queue holds.
class NameDump {
public:
    // Offers the next name of the list, shown or only counted; false once no more are looked at.
    bool Offer(const std::string& name, bool shown)
    {
        if (full_ || examined_ == kDumpNameBytes) {
            return false;
        }
        if (shown) {
            const size_t separator = text_.empty() ? 0 : sizeof(kSeparator) - 1;
            if (text_.size() + separator + name.size() > kDumpNameBytes) {
                full_ = true;
                return false;
            }
            text_.append(kSeparator, separator).append(name);
        }
        ++examined_;
        return true;
    }
    // The text for a list of `size` names.
    std::string Text(size_t size) const
    {
        if (examined_ >= size) {
            return text_;
        }
        return text_ + (text_.empty() ? "" : " ") + "... " + std::to_string(size - examined_) + " more";
    }

private:
    static constexpr const char kSeparator[] = " | ";
    std::string text_;
    size_t examined_ = 0;  // names looked at
    bool full_ = false;    // the next shown name did not fit
};

template <typename Container>
std::string JoinAll(const Container& entries)
{
    NameDump dump;
    for (const auto& entry : entries) {
        if (!dump.Offer(entry.first, true)) {
            break;
        }
    }
    return dump.Text(entries.size());
}

}  // namespace

DeferredQueue<AssetMsg>::DeferredQueue(const std::string& name) : name_(name)
{
    assetVec_.reserve(kReservedRecords);
    assetPtr_.reserve(kReservedRecords);
    KLOGD("[Queue::%s] Create: %p", name_.c_str(), static_cast<void*>(this));
}

bool DeferredQueue<AssetMsg>::NewestFirst::operator()(const AssetMsg* a, const AssetMsg* b) const
{
    // createTime never changes once a record is stored.
    const int order = a->createTime.compare(b->createTime);
    return order != 0 ? order > 0 : std::less<const AssetMsg*>()(a, b);
}

// Needs queueMutex_. Null also covers a finished asset once Assemble has rebuilt the index without
// it.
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

void DeferredQueue<AssetMsg>::EnqueueAll(std::vector<AssetMsg>&& records)
{
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);
    assetVec_.reserve(assetVec_.size() + records.size());
    unassembled_.reserve(unassembled_.size() + records.size());
    assetPtr_.reserve(assetPtr_.size() + records.size());
    for (AssetMsg& msg : records) {
        Store(std::move(msg));
    }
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
    unassembled_.push_back(stored);
    auto [indexed, added] = assetPtr_.try_emplace(stored->name, stored);
    if (!added) {
        std::vector<AssetMsg*>& same = sameName_[stored->name];
        if (same.empty()) {
            same.push_back(indexed->second);
        }
        same.push_back(stored);
    }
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

// The draw removes the list entry but leaves the record's stage alone. The name may still stand in
// another list, since AdjustPriority does not take it out of msgQueue_; such an entry is skipped
// once the stage has moved on from GENERATIVE.
AssetMsg* DeferredQueue<AssetMsg>::DequeuePtr()
{
    MutexLock lock(queueMutex_);
    return DequeueLocked();
}

// Reads the name, time and selection in the lock hold that chose the record, before a concurrent
// RemoveIf could free it.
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
        std::optional<Entry> entry;
        if (fromPrio && !prioQueue_.empty()) {
            entry = std::move(prioQueue_.front());
            prioQueue_.pop_front();
        } else if (!fromPrio) {
            entry = PopRegular();
        }
        if (!entry) {
            if (!fromPrio) {
                break;
            }
            KLOG_AT(ANDROID_LOG_ERROR, "DequeuePtr", "[Queue::%s] asset in prioQueue has been processed(destroy)",
                    name_.c_str());
            fromPrio = false;
            source = "msgQueue";
            continue;
        }
        AssetMsg* record = Lookup(entry->first);
        Touch(record);
        if (IsWaiting(record)) {
            candidate = record;
            candidateEntry = std::move(*entry);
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
                    Touch(record);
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
                msgFront_.push_front(candidateEntry);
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

// Tells a new asset whose picture is still to come from an EMPTY record stored through plain
// Enqueue, which may be handed out or freed. The test goes by the record's address, not its name.
bool DeferredQueue<AssetMsg>::AwaitsPicture(const AssetMsg* record) const
{
    return record->quality == AssetQuality::EMPTY && registered_.count(record) != 0;
}

AssetMsg* DeferredQueue<AssetMsg>::RetrievalPtr(const std::string& name)
{
    // The store lock is needed as well because a mismatch in the index leads to a search through
    // assetVec_.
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
    // The index key and the record's own name should agree. When they differ, the store is
    // searched and the index entry is pointed at the right record; if none has the name, the
    // result is null and the entry stays as it was.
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
    // An empty function leaves the present listener in place.
    if (!listener) {
        return;
    }
    MutexLock lock(queueMutex_);
    listener_ = std::move(listener);
}

std::string DeferredQueue<AssetMsg>::GetName() { return name_; }

// The caller's pointer must still belong to a stored record, as it is used without a look-up.
// RequeueNamed finds the record under the lock and reports a vanished one with false.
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
    Touch(msg);
    Entry entry{msg->name, msg->createTime};
    if (msg->userSelected) {
        prioQueue_.push_front(std::move(entry));
    } else if (IsListable(msg->quality)) {
        msgFront_.push_front(std::move(entry));
    } else {
        deadVec_.push_back(std::move(entry));
    }
}

std::optional<DeferredQueue<AssetMsg>::Entry> DeferredQueue<AssetMsg>::PopRegular()
{
    if (!msgFront_.empty()) {
        Entry entry = std::move(msgFront_.front());
        msgFront_.pop_front();
        return entry;
    }
    if (msgListed_.empty()) {
        return std::nullopt;
    }
    const AssetMsg* record = *msgListed_.begin();
    msgListed_.erase(msgListed_.begin());
    return Entry{record->name, record->createTime};
}

bool DeferredQueue<AssetMsg>::IsRegularEmpty() const { return msgFront_.empty() && msgListed_.empty(); }

template <typename Visit>
void DeferredQueue<AssetMsg>::ForEachRegular(Visit&& visit) const
{
    for (const Entry& entry : msgFront_) {
        if (!visit(entry.first)) {
            return;
        }
    }
    for (const AssetMsg* record : msgListed_) {
        if (!visit(record->name)) {
            return;
        }
    }
}

void DeferredQueue<AssetMsg>::Index(AssetMsg* record)
{
    auto [indexed, added] = assetPtr_.try_emplace(record->name, record);
    // Of several live records of a name, the one Assemble's order puts first is indexed.
    if (!added && indexed->second != record &&
        (indexed->second->stage == AssetStage::DESTROY || NewestFirst()(record, indexed->second))) {
        indexed->second = record;
    }
}

void DeferredQueue<AssetMsg>::Unindex(AssetMsg* record)
{
    auto indexed = assetPtr_.find(record->name);
    if (indexed != assetPtr_.end() && indexed->second == record) {
        assetPtr_.erase(indexed);
    }
    auto same = sameName_.find(record->name);
    if (same == sameName_.end()) {
        return;
    }
    std::vector<AssetMsg*>& records = same->second;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const AssetMsg* r) { return r->stage == AssetStage::DESTROY; }),
                  records.end());
    for (AssetMsg* other : records) {
        Index(other);
    }
    if (records.size() < 2) {
        sameName_.erase(same);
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
    // What a new sort of the whole store would place elsewhere: every other record is listed where
    // it belongs since the last Assemble, or was handed out and dropped from its list since then.
    const std::unordered_set<AssetMsg*> touched = std::exchange(touched_, {});
    std::vector<AssetMsg*> order(unassembled_.begin(), unassembled_.end());
    order.insert(order.end(), touched.begin(), touched.end());
    const auto changedIn = [&](const auto& list) {
        queueMutex_.AssertHeld();
        for (const Entry& entry : list) {
            if (AssetMsg* record = Lookup(entry.first)) {
                order.push_back(record);
            }
        }
    };
    changedIn(msgFront_);
    changedIn(deadVec_);
    // Sorted, a record found twice is next to itself.
    std::sort(order.begin(), order.end(), NewestFirst());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    // The records stored since the last Assemble join the assembled ones (the others of `order` are
    // among them already): in order, so that each of the thousands a rebuild stores is placed at once
    // after the one before.
    for (AssetMsg* record : order) {
        sorted_.insert(sorted_.end(), record);
    }
    std::vector<AssetMsg*>().swap(unassembled_);
    msgFront_.clear();
    deadVec_.clear();
    for (AssetMsg* record : order) {
        msgListed_.erase(record);
    }
    std::vector<AssetMsg*> shown;
    for (AssetMsg* record : order) {
        if (record->stage == AssetStage::DESTROY) {
            KLOGE("asset %s is destory", record->name.c_str());
            Unindex(record);
            continue;
        }
        Index(record);
        if (IsListable(record->quality)) {
            msgListed_.insert(msgListed_.end(), record);
        } else {
            deadVec_.emplace_back(record->name, record->createTime);
        }
        if (shown.size() < kShownRecords) {
            shown.push_back(record);
        }
    }
    ShowPtr(shown);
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
        Touch(record);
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
    const auto named = [&name](const AssetMsg* record) { return record->name == name; };
    // The records captured just before and just after the selected one, in that order: its
    // neighbours in the store's order, the assembled records and then those stored since.
    std::vector<AssetMsg*> neighbours;
    const auto found = std::find_if(sorted_.begin(), sorted_.end(), named);
    if (found != sorted_.end()) {
        const auto next = std::next(found);
        if (next != sorted_.end()) {
            neighbours.push_back(*next);
        } else if (!unassembled_.empty()) {
            neighbours.push_back(unassembled_.front());
        }
        if (found != sorted_.begin()) {
            neighbours.push_back(*std::prev(found));
        }
    } else {
        const auto tail = std::find_if(unassembled_.begin(), unassembled_.end(), named);
        if (tail == unassembled_.end()) {
            return;
        }
        if (std::next(tail) != unassembled_.end()) {
            neighbours.push_back(*std::next(tail));
        }
        if (tail != unassembled_.begin()) {
            neighbours.push_back(*std::prev(tail));
        } else if (!sorted_.empty()) {
            neighbours.push_back(*sorted_.rbegin());
        }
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
    // The pointers can be followed here because RemoveIf clears registered_ in the same lock hold
    // that frees the records.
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
        // In the store's order, as Assemble leaves it.
        removed.reserve(assetVec_.size());
        const auto take = [this, &removed](AssetMsg* record) {
            queueMutex_.AssertHeld();
            if (record->stage == AssetStage::DESTROY) {
                freedFinished_.insert(record->name);
            }
            removed.push_back(std::move(*record));
        };
        std::for_each(sorted_.begin(), sorted_.end(), take);
        std::for_each(unassembled_.begin(), unassembled_.end(), take);
        assetVec_.clear();
        sorted_.clear();
        unassembled_.clear();
        registered_.clear();
        if (!deadVec_.empty()) {
            ShowDeadQueue();
            KLOGE("[Queue::%s] deadVec is not empty in RemoveIf", name_.c_str());
        }
        assetPtr_.clear();
        sameName_.clear();
        msgFront_.clear();
        msgListed_.clear();
        deadVec_.clear();
        touched_.clear();
    }
    Singleton<Moonlight>::instance().Record(Moonlight::MODE::QUEUE_CLEANUP, name_, removed);
    KLOGI("[Queue::%s] remove assetVec success", name_.c_str());
    return 0;
}

std::string DeferredQueue<AssetMsg>::FetchHeadAssetName()
{
    MutexLock lock(queueMutex_);
    std::string head;
    ForEachRegular([&](const std::string& name) {
        queueMutex_.AssertHeld();
        if (IsWaiting(Lookup(name))) {
            head = name;
            return false;
        }
        return true;
    });
    return head;
}

// A finished asset counts as absent here, although RetrievalPtr can still return its record until
// Assemble drops it from the index.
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
    ForEachRegular([&](const std::string& name) {
        queueMutex_.AssertHeld();
        ListNamed(name, listed, placed);
        return true;
    });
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
        ListNamed(entry.first, listed, placed);
    }
}

void DeferredQueue<AssetMsg>::ListNamed(const std::string& name, std::vector<Listed>& listed,
                                        std::unordered_set<const AssetMsg*>& placed) const
{
    const AssetMsg* record = Lookup(name);
    if (IsWaiting(record) && placed.insert(record).second) {
        listed.push_back(ListedOf(*record, placed.size()));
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
    // Goes by the listing, not by the present quality: an asset that has improved stays dead until
    // a draw takes its entry or Assemble rebuilds the list.
    const bool dead = std::any_of(deadVec_.begin(), deadVec_.end(), [&](const Entry& e) { return e.first == name; });
    if (dead) {
        KLOG_AT(ANDROID_LOG_ERROR, "IsAssetDead", "asset %s in the deadVec", name.c_str());
    }
    return dead;
}

bool DeferredQueue<AssetMsg>::IsPrioEmpty()
{
    MutexLock lock(queueMutex_);
    // Counts entries, not waiting assets; one whose asset has finished still makes this false
    // until a draw discards it.
    return prioQueue_.empty();
}

bool DeferredQueue<AssetMsg>::IsQueueEmpty()
{
    MutexLock storeLock(storeMutex_);
    MutexLock queueLock(queueMutex_);  // stage is a record field
    // Judged by the records, not the lists: an asset already drawn and in process keeps the queue
    // from being empty, while finished records do not.
    return std::none_of(assetVec_.begin(), assetVec_.end(),
                        [](const std::unique_ptr<AssetMsg>& r) { return r->stage != AssetStage::DESTROY; });
}

void DeferredQueue<AssetMsg>::ShowPtr(const std::vector<AssetMsg*>& shown)
{
    KLOGI("[Queue::%s] vec size: %d", name_.c_str(), static_cast<int>(assetVec_.size()));
    size_t written = 0;
    for (AssetMsg* record : shown) {
        if (Lookup(record->name) == record) {
            KLOGI("[Queue::%s] %s, %s", name_.c_str(), record->name.c_str(), ToString(record).c_str());
            ++written;
        }
    }
    if (written < assetPtr_.size()) {
        KLOGI("[Queue::%s] ... %zu more", name_.c_str(), assetPtr_.size() - written);
    }
}

void DeferredQueue<AssetMsg>::ShowMsgQueue()
{
    if (IsRegularEmpty()) {
        KLOGI("[Queue::%s] msgQueue is empty", name_.c_str());
        return;
    }
    NameDump dump;
    ForEachRegular([&](const std::string& name) {
        queueMutex_.AssertHeld();
        AssetMsg* record = Lookup(name);
        return dump.Offer(name, IsWaiting(record) && !record->userSelected);
    });
    KLOGI("[Queue::%s] msgQueue: %s", name_.c_str(), dump.Text(msgFront_.size() + msgListed_.size()).c_str());
}

void DeferredQueue<AssetMsg>::ShowPrioQueue()
{
    if (prioQueue_.empty()) {
        KLOGI("[Queue::%s] prioQueu is empty", name_.c_str());
        return;
    }
    KLOGI("[Queue::%s] prioQueue: %s", name_.c_str(), JoinAll(prioQueue_).c_str());
}

void DeferredQueue<AssetMsg>::ShowDeadQueue()
{
    if (deadVec_.empty()) {
        KLOGI("[Queue::%s] deadQueu is empty", name_.c_str());
        return;
    }
    KLOGI("[Queue::%s] deadQueue: %s", name_.c_str(), JoinAll(deadVec_).c_str());
}

}  // namespace KelvoraNative
