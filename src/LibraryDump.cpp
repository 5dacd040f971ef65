/*
 * Builds the text of a library state dump and writes it to a descriptor. Listen() registers for
 * status changes; OnStatus() turns them into lines of the journal. Meanwhile the setters hand over
 * the assembly state, the queues and the strategy tables, which share mutex_ with lastStatus_.
 * Text() copies what was handed over, reads journal, queues and status values, and evaluates the
 * tables again, so the reason printed for a waiting photo comes from the same verdicts as the
 * decisions section. WriteAll() uses no object state and reports failure through its result and
 * errno.
 */
#include "LibraryDump.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace KelvoraNative {

namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
std::string WordOf(T value)
{
    return DumpJournal::Word(ToString(value));
}

// The current value of a status, as a word; `value` is what stays when the manager fills nothing.
template <typename T>
std::string ReadWord(IStatusMgr& status, T value)
{
    // T picks the GetStatus overload, so the type of the default passed in decides which status is
    // read.
    status.GetStatus(value);
    return WordOf(value);
}

// The state of each behaviour group, in the groups' order.
std::string BehaviorWords(const UserBehaviorMsg& msg)
{
    std::string words;
    for (const BehaviorGroup& group : BehaviorGroups()) {
        // The separator goes before every word but the first, which leaves none at the end: three
        // groups give "a, b, c". Each group names its member of msg through a member pointer, so a
        // new group needs no change here.
        words += (words.empty() ? "" : ", ") + WordOf(msg.*group.field);
    }
    return words;
}

// WordOf for the small enumerations of every photo line, built once: the list of 10,000 photos
// must not build four texts per photo.
constexpr size_t kWordSlots = 16;
template <typename T>
const std::string& CachedWord(T value)
{
    // Each enumeration type gets its own table, filled at its first use; the language makes that
    // initialisation thread-safe. The returned reference stays valid afterwards because the table
    // is never changed or rebuilt.
    static const std::array<std::string, kWordSlots> words = [] {
        std::array<std::string, kWordSlots> built;
        for (size_t i = 0; i < kWordSlots; ++i) {
            built[i] = WordOf(static_cast<T>(i));
        }
        return built;
    }();
    // A value of 15 or more shares the last slot, and a negative one does too, since it becomes a
    // huge size_t. The index therefore stays inside the table, but an enumeration with more than
    // 16 values would get wrong words.
    return words[std::min(static_cast<size_t>(value), kWordSlots - 1)];
}

// Appends to the caller's text without a temporary string, as it runs once for each photo. 12,340
// ms becomes "12.3 s".
void AppendSeconds(std::string& out, Clock::duration elapsed)
{
    char text[32];
    const int n = std::snprintf(text, sizeof(text), "%.1f s", std::chrono::duration<double>(elapsed).count());
    // snprintf returns the length the full text would have had, which can exceed the buffer, or a
    // negative value on error. The clamp to 31 keeps the append inside the characters written, and
    // an error appends nothing.
    out.append(text, n > 0 ? std::min(static_cast<size_t>(n), sizeof(text) - 1) : 0);
}

// Same format as AppendSeconds, as a string of its own for the lines that are composed with +.
std::string Seconds(Clock::duration elapsed)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", std::chrono::duration<double>(elapsed).count());
    return text;
}

// Local time with milliseconds, for reading next to a log. Ages are taken from the steady clock
// instead, so a change of the wall clock does not distort them.
std::string WallTime(std::chrono::system_clock::time_point at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    // The remainder keeps the part below one second: 5,000,123 ms since the epoch gives 123,
    // printed as ".123".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills the caller's struct, where localtime would share a static one between
    // threads that dump at the same time.
    localtime_r(&seconds, &local);
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return text;
}

// The status values the decisions read, as the dump reads them once.
struct Values {
    KelvoraState state = KelvoraState::IDLE;
    KelvoraEvent event = KelvoraEvent::NONE;
    PreloState prelo = PreloState::INVALID;
    VaskState vask = VaskState::OFFLINE;
    ProcessFlow flow = ProcessFlow::INVALID;
    ProcessResult result = ProcessResult::INVALID;
    QueueMsg queue;
    ThermalLevel thermal = ThermalLevel::LEVEL_0;
    BatteryLevel battery = BatteryLevel::INVALID;
    UserBehaviorMsg behavior;
};

// A value the manager does not fill keeps its default from Values. The reads are separate calls,
// so a status change between two of them can show up in the later one only.
Values ReadValues(IStatusMgr& status)
{
    Values values;
    status.GetStatus(values.state);
    status.GetStatus(values.event);
    status.GetStatus(values.prelo);
    status.GetStatus(values.vask);
    status.GetStatus(values.flow);
    status.GetStatus(values.result);
    status.GetStatus(values.queue);
    status.GetStatus(values.thermal);
    status.GetStatus(values.battery);
    status.GetStatus(values.behavior);
    return values;
}

// Composes the refusal with its quotes: type "X" and "Thermal" give "[Strategy][Execute] X Thermal
// not allow to process". The same text serves the verdict, the gate and the photo lines, so a
// reader can search for one string.
std::string Refused(const std::string& type, const char* what)
{
    return "\"[Strategy][Execute] " + type + " " + what + " not allow to process\"";
}

// One dispatch strategy's verdict for an asset type, as StrategyEngine::DecideDispatch reaches it.
struct Verdict {
    std::string text;     // the input, its value and the rule that decided
    std::string refusal;  // the decision line that refuses; empty when the strategy lets it run
};

// `selected` chooses between the select and the defer table. AcceptsBehavior fills `key` and
// `missing` as well as returning the verdict, so it has to run before the text is composed.
Verdict BehaviorVerdict(const StrategyTables& tables, const std::string& type, bool selected, const Values& values)
{
    std::string key;
    std::vector<std::string> missing;
    const bool accepted = tables.AcceptsBehavior(selected ? tables.UserBehaviorSelect() : tables.UserBehaviorDefer(),
                                                 type, values.behavior, values.prelo, key, &missing);
    Verdict verdict;
    verdict.text = std::string("user behaviour (") + (selected ? "select" : "defer") + "): key \"" + key + "\"";
    for (const std::string& item : missing) {
        verdict.text += ", \"" + item + " not in UserBehaviorItem\"";
    }
    if (!accepted) {
        verdict.refusal = Refused(type, "UserBehavior");
    }
    return verdict;
}

// Handles thermal and battery alike: `kind` picks the pair of tables and the level, `selected` the
// table within the pair. The level's word is then looked up for the asset type.
Verdict LevelVerdict(const StrategyTables& tables, const std::string& type, bool selected, const Values& values,
                     StrategyTables::PolicyType kind)
{
    const bool thermal = kind == StrategyTables::PolicyType::THERMAL;
    const StrategyTables::LevelTables& levels = thermal ? (selected ? tables.ThermalSelect() : tables.ThermalDefer())
                                                        : (selected ? tables.BatterySelect() : tables.BatteryDefer());
    const std::string word =
        StrategyTables::ExtractStr(thermal ? ToString(values.thermal) : ToString(values.battery), false);
    Verdict verdict;
    verdict.text = std::string(thermal ? "thermal" : "battery") + " (" + (selected ? "select" : "defer") + "): " + word;
    const StrategyTables::PolicyEntry* entry = StrategyTables::FindLevel(levels, type, word);
    if (entry == nullptr) {
        verdict.text += std::string(", \"") + (thermal ? "[Strategy][Thermal] " : "[Strategy][Battery] ") + word +
                        " not in " + (thermal ? "thermalStrategy" : "batteryStrategy") + "\"";
    } else {
        verdict.text += " PolicyRes[" + StrategyTables::ToStr(entry->result) + "]";
        if (entry->result == StrategyTables::PolicyRes::JUDGE_BY_NUMBER) {
            // The widening cast comes before the addition, so the sum is formed in 64 bits and
            // cannot overflow a 32-bit integer. With high 3 and low 2 the line says "runs below
            // 5".
            verdict.text += ", " + std::to_string(values.queue.taskCount) + " taken, runs below " +
                            std::to_string(static_cast<int64_t>(entry->high) + entry->low);
        }
    }
    // A level without an entry refuses the type, and testing for it first keeps the null entry
    // from being dereferenced. Otherwise the policy is evaluated for dispatch against the queue
    // message read for this dump.
    if (entry == nullptr ||
        !StrategyTables::ExecPolicyInner(*entry, values.queue, StrategyTables::PolicyUseFor::FOR_DISPATCH)) {
        verdict.refusal = Refused(type, thermal ? "Thermal" : "Battery");
    }
    return verdict;
}

// An empty refusal is what marks a verdict as accepting; there is no separate flag.
void AppendVerdict(std::string& out, const Verdict& verdict)
{
    out +=
        "    " + verdict.text + ": " + (verdict.refusal.empty() ? "lets it run" : "refuses, " + verdict.refusal) + "\n";
}

using Listed = DeferredQueue<AssetMsg>::Listed;

// The decision line that refuses each asset type, by its value; empty when none does.
using Refusals = std::array<std::string, kWordSlots>;

// Appends why the photo waits.
void AppendWhy(std::string& out, const Listed& asset, const DumpJournal::Snapshot& journal, const Refusals& refusals)
{
    // The checks run from the strongest reason to the weakest and the first match ends the line. A
    // deleted photo is reported as deleted even if the journal also holds it, and a held one shows
    // the journal's reason whatever its stage.
    if (asset.isCancel) {
        out += "deleted by the user, cleaned up when a pass takes it";
        return;
    }
    auto held = journal.held.find(asset.name);
    if (held != journal.held.end()) {
        out += held->second;
        return;
    }
    switch (asset.stage) {
        case AssetStage::PROCESS: out += "being processed by the post-processing service"; return;
        case AssetStage::ESCAPE: out += "being published unprocessed"; return;
        case AssetStage::POSTPROC: out += "its result is being handled"; return;
        case AssetStage::ACTIVE: out += "taken by the running pass"; return;
        // The other stages are still waiting, so their reason follows from the picture, the place
        // in line and the strategy.
        default: break;
    }
    if (asset.awaitsPicture) {
        out += "waits for its picture from the capture service";
        return;
    }
    if (asset.line == 0) {
        out += "sorted into line at the next pass";
    } else {
        out += "number ";
        out += std::to_string(asset.line);
        out += " in the ";
        out += CachedWord(asset.type);
        out += " line";
    }
    if (asset.quality == AssetQuality::EMPTY) {
        out += ", has no picture and goes after the others";
    }
    // The clamp must match the one used where Text() fills the array, or a photo would show
    // another type's refusal. The entry stays empty when nothing refuses the type or no tables are
    // set, and then nothing is added.
    const std::string& refusal = refusals[std::min(static_cast<size_t>(asset.type), kWordSlots - 1)];
    if (!refusal.empty()) {
        out += "; ";
        out += refusal;
    }
}

void AppendAsset(std::string& out, const Listed& asset, Clock::time_point now, const DumpJournal::Snapshot& journal,
                 const Refusals& refusals)
{
    out += "  ";
    out += asset.name;
    out += ": ";
    // Loops over pointers to the cached words, so that no string is copied per photo.
    for (const std::string* word :
         {&CachedWord(asset.type), &CachedWord(asset.stage), &CachedWord(asset.quality), &CachedWord(asset.priority)}) {
        out += *word;
        out += ", ";
    }
    out += "rollbacks ";
    out += std::to_string(asset.rollbackCount);
    out += ", age ";
    AppendSeconds(out, now - asset.queuedAt);
    out += asset.userSelected ? ", user-selected: " : ": ";
    AppendWhy(out, asset, journal, refusals);
    out += '\n';
}

// What the session waits for besides the journal's waits, from its published state.
std::string StateWait(const Values& values, const std::string& gateRefusal)
{
    // Used only when the journal has no active wait. In IDLE a running rebuild is tested before
    // the remaining count, because the queues are still being filled then and a count of 0 would
    // wrongly read as waiting for a photo.
    switch (values.state) {
        case KelvoraState::IDLE:
            if (values.queue.state == QueueState::REBUILD_DOING) {
                return "the rebuild of the queues from the asset table";
            }
            return values.queue.taskRemain == 0 ? "a photo"
                                                : "nothing: photos wait, the next status change starts a round";
        case KelvoraState::INIT:
            return gateRefusal.empty() ? "nothing: the round starts dispatching"
                                       : "a user behaviour that lets the round start, now " + gateRefusal;
        case KelvoraState::STOP:
            return "a change of user behaviour, thermal or battery that lets a type run, the user opening photos, "
                   "or the resume after a stalled pass";
        case KelvoraState::ABORT: return "the aborted pass to stop";
        case KelvoraState::RELEASE: return "the release of the post-processing service";
        default: return "its running pass";
    }
}

}  // namespace

LibraryDump::LibraryDump(std::shared_ptr<IStatusMgr> statusMgr) : statusMgr_(std::move(statusMgr)) {}

void LibraryDump::Listen()
{
    static constexpr StatusKey kKeys[] = {
        StatusKey::KELVORA_STATE, StatusKey::KELVORA_EVENT,  StatusKey::PRELO_STATE, StatusKey::VASK_STATE,
        StatusKey::PROCESS_FLOW,  StatusKey::PROCESS_RESULT, StatusKey::QUEUE_MSG,   StatusKey::USER_BEHAVIOR_MSG,
        StatusKey::THERMAL_LEVEL, StatusKey::BATTERY_LEVEL,
    };
    std::shared_ptr<StatusListener> listener;
    {
        MutexLock lock(mutex_);
        // A second call finds the listener and returns, so no key is registered twice. Without a
        // status manager nothing is registered, and OnStatus() can rely on statusMgr_ being set.
        if (listener_ || !statusMgr_) {
            return;
        }
        listener_ = std::make_shared<StatusListener>();
        // Indexed by the key's value, so a key added to kKeys must not lie above BATTERY_LEVEL
        // unless this size grows with it. The empty strings make the first value of each key count
        // as a change.
        lastStatus_.assign(static_cast<size_t>(StatusKey::BATTERY_LEVEL) + 1, std::string());
        // The dump owns the listener, so a strong pointer in its callback would form a cycle and
        // keep both alive. weak_from_this() also requires that a shared_ptr already owns the dump,
        // which rules out doing this in the constructor.
        std::weak_ptr<LibraryDump> weak = weak_from_this();
        listener_->onStatusChange = [weak](StatusKey key) {
            if (auto self = weak.lock()) {
                self->OnStatus(key);
            }
        };
        listener = listener_;
    }
    // Registered after mutex_ is released, so a callback that arrives during registration can take
    // it in OnStatus(). The local `listener` allows this without reading listener_ unlocked.
    for (StatusKey key : kKeys) {
        statusMgr_->RegisterListener(key, listener);
    }
}

// Reads the new value from the manager, as the callback carries only the key. Setting the same
// thermal level twice records one line, while setting the same event twice records two.
void LibraryDump::OnStatus(StatusKey key)
{
    IStatusMgr& status = *statusMgr_;
    std::string text;
    // Events and results are recorded at every set; states and levels when they change.
    bool repeats = false;
    switch (key) {
        case StatusKey::KELVORA_STATE: text = "session " + ReadWord(status, KelvoraState::IDLE); break;
        case StatusKey::KELVORA_EVENT:
            text = "event " + ReadWord(status, KelvoraEvent::NONE);
            repeats = true;
            break;
        case StatusKey::PRELO_STATE: text = "capture service " + ReadWord(status, PreloState::INVALID); break;
        case StatusKey::VASK_STATE: text = "post-processing service " + ReadWord(status, VaskState::OFFLINE); break;
        case StatusKey::PROCESS_FLOW:
            text = "flow " + ReadWord(status, ProcessFlow::INVALID);
            repeats = true;
            break;
        case StatusKey::PROCESS_RESULT: {
            ProcessResult value = ProcessResult::INVALID;
            status.GetStatus(value);
            if (value == ProcessResult::INVALID) {
                return;  // the reset at the start of each pass
            }
            text = "result " + WordOf(value);
            repeats = true;
            break;
        }
        case StatusKey::QUEUE_MSG: {
            QueueMsg value;
            status.GetStatus(value);
            // Other queue states return before lastStatus_ is touched. REBUILD_DONE seen again
            // after mere counter updates is therefore dropped as a repeat, while a REBUILD_DOING
            // in between makes it count again.
            if (value.state != QueueState::REBUILD_DOING && value.state != QueueState::REBUILD_DONE) {
                return;  // the counters are in the dump; one event per photo would flood the ring
            }
            text = "queue " + WordOf(value.state);
            break;
        }
        case StatusKey::USER_BEHAVIOR_MSG: {
            UserBehaviorMsg value;
            status.GetStatus(value);
            text = "user behaviour " + BehaviorWords(value);
            break;
        }
        case StatusKey::THERMAL_LEVEL: text = "thermal " + ReadWord(status, ThermalLevel::LEVEL_0); break;
        case StatusKey::BATTERY_LEVEL: text = "battery " + ReadWord(status, BatteryLevel::INVALID); break;
        default: return;
    }
    {
        MutexLock lock(mutex_);
        std::string& last = lastStatus_[static_cast<size_t>(key)];
        if (!repeats && last == text) {
            return;
        }
        // Copied here because the text itself is moved into the journal below, after mutex_ has
        // been released.
        last = text;
    }
    journal_->Record(std::move(text));
}

void LibraryDump::SetAssembly(std::string state)
{
    // Recorded first, since `state` is moved from two lines below.
    journal_->Record("library " + state);
    MutexLock lock(mutex_);
    assembly_ = std::move(state);
}

void LibraryDump::SetQueues(Queues queues)
{
    MutexLock lock(mutex_);
    queues_ = std::move(queues);
}

void LibraryDump::SetTables(std::shared_ptr<const StrategyTables> tables)
{
    MutexLock lock(mutex_);
    // Text() works on its own copy of the pointer, so replacing the tables during a dump leaves
    // the old ones alive until it ends.
    tables_ = std::move(tables);
}

std::string LibraryDump::Text(const std::vector<std::string>& args) const
{
    std::string assembly;
    Queues queues;
    std::shared_ptr<const StrategyTables> tables;
    {
        // mutex_ covers only these copies. Listing the queues and formatting run without it, so a
        // long dump does not hold up OnStatus() or the setters.
        MutexLock lock(mutex_);
        assembly = assembly_;
        queues = queues_;
        tables = tables_;
    }
    // One moment for all ages, so that photos, waits and events can be compared with each other.
    const auto now = Clock::now();
    const DumpJournal::Snapshot journal = journal_->Read();
    std::vector<Listed> assets;
    uint64_t registered = 0;
    for (const auto& queue : queues) {
        std::vector<Listed> listed = queue->List();
        assets.insert(assets.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
        registered += queue->RegisteredCount();
    }

    std::string out;
    // Reserves room by estimate to avoid repeated regrowth: 10,000 photos give 4,096 + 1,600,000
    // bytes. Longer text still fits, as the string grows.
    out.reserve(4096 + assets.size() * 160);
    out += "kelvora_native dump at " + WallTime(std::chrono::system_clock::now()) + ", up " +
           Seconds(now - journal.started) + "\n";
    out += "library: " + assembly + "\n";
    for (const std::string& arg : args) {
        out += "argument ignored: " + arg + "\n";
    }
    if (!statusMgr_) {
        out += "no status manager: the library has no state\n";
        return out;
    }
    const Values values = ReadValues(*statusMgr_);

    // The decision for each asset type, as the next dispatch decision would take it.
    Refusals refusals;
    std::array<bool, kWordSlots> selectedWaits{};
    for (const Listed& asset : assets) {
        // Only a selected photo still in GENERATIVE switches its type to the select tables; one in
        // another stage does not.
        if (asset.userSelected && asset.stage == AssetStage::GENERATIVE) {
            selectedWaits[std::min(static_cast<size_t>(asset.type), kWordSlots - 1)] = true;
        }
    }
    std::string decisions;
    std::string gateRefusal;
    if (tables) {
        const std::string& fallback = tables->DefaultType();
        std::string key;
        // The start of dispatch is checked with the default type and the defer table, whatever
        // types are queued. `key` is filled by this call and printed below.
        if (!tables->AcceptsBehavior(tables->UserBehaviorDefer(), fallback, values.behavior, values.prelo, key)) {
            gateRefusal = Refused(fallback, "UserBehavior");
        }
        decisions += "  start of dispatch (INIT or STOP, default type " + fallback + ", key \"" + key +
                     "\"): " + (gateRefusal.empty() ? "lets it start" : "refuses, " + gateRefusal) + "\n";
        for (const std::string& type : tables->AssetTypes()) {
            const size_t slot = std::min(static_cast<size_t>(ToAssetTypeEnum(type)), kWordSlots - 1);
            // A user click switches every type to the select tables, a waiting selected photo only
            // its own type.
            const bool selected = values.queue.userClick || selectedWaits[slot];
            const Verdict verdicts[] = {
                BehaviorVerdict(*tables, type, selected, values),
                LevelVerdict(*tables, type, selected, values, StrategyTables::PolicyType::THERMAL),
                LevelVerdict(*tables, type, selected, values, StrategyTables::PolicyType::BATTERY),
            };
            decisions += "  " + type + (selected ? " (user-selected photos wait)" : "") + ":\n";
            std::string& refusal = refusals[slot];
            for (const Verdict& verdict : verdicts) {
                AppendVerdict(decisions, verdict);
                // Keeps the first refusal in the order behaviour, thermal, battery. If both
                // thermal and battery refuse, the photo lines name thermal, while the decisions
                // section still lists all three verdicts.
                if (refusal.empty()) {
                    refusal = verdict.refusal;
                }
            }
        }
    }

    out += "session: " + WordOf(values.state) + ", last event " + WordOf(values.event) + ", flow " +
           WordOf(values.flow) + ", last result " + WordOf(values.result) + "\n";
    bool waiting = false;
    for (size_t i = 0; i < DumpJournal::kWaitKinds; ++i) {
        const DumpJournal::WaitState& wait = journal.waits[i];
        if (!wait.active) {
            continue;
        }
        waiting = true;
        // Several waits can be active at once and each gets its line. A bound of 0 prints no
        // limit.
        out += "  waits for " + std::string(DumpJournal::ToText(static_cast<DumpJournal::Wait>(i))) +
               (wait.what.empty() ? "" : " (" + wait.what + ")") + " since " + Seconds(now - wait.since) +
               (wait.boundSeconds > 0 ? ", gives up after " + std::to_string(wait.boundSeconds) + " s" : "") + "\n";
    }
    // The reason derived from the session state is only a fallback, as an active wait in the
    // journal is more exact.
    if (!waiting) {
        out += "  waits for " + StateWait(values, gateRefusal) + "\n";
    }
    if (!journal.held.empty()) {
        out += "  holds " + std::to_string(journal.held.size()) + " photos out of their queues (below)\n";
    }
    out += "services: capture " + WordOf(values.prelo) + ", post-processing " + WordOf(values.vask) + "\n";
    out += "decision inputs:\n";
    out += "  user behaviour: " + BehaviorWords(values.behavior) + "\n";
    out += "  capture service: " + WordOf(values.prelo) + "\n";
    out += "  thermal: " + WordOf(values.thermal) + "\n";
    out += "  battery: " + WordOf(values.battery) + "\n";
    out += "  queue: " + std::to_string(values.queue.taskRemain) + " waiting, " +
           std::to_string(values.queue.taskCount) + " taken, " + std::to_string(values.queue.selected) +
           " selected taken, user click " + (values.queue.userClick ? "yes" : "no") + ", " +
           WordOf(values.queue.state) + "\n";
    out += tables ? decisions : "  no strategy: the library is not assembled\n";

    out += "counts since start: registered " + std::to_string(registered);
    for (size_t i = 0; i < DumpJournal::kCountKinds; ++i) {
        out += std::string(", ") + DumpJournal::ToText(static_cast<DumpJournal::Count>(i)) + " " +
               std::to_string(journal.counts[i]);
    }
    out += "\n";

    out += "queued photos: " + std::to_string(assets.size()) + "\n";
    for (const Listed& asset : assets) {
        AppendAsset(out, asset, now, journal, refusals);
    }

    out += "last events: " + std::to_string(journal.events.size()) + "\n";
    for (const DumpJournal::Event& event : journal.events) {
        out += "  " + WallTime(event.wall) + " (" + Seconds(now - event.steady) + " ago) " + event.text + "\n";
    }
    return out;
}

bool LibraryDump::WriteAll(int fd, const std::string& text)
{
    // A reader that went away must not end the host: SIGPIPE is held back on this thread while it
    // writes, and one the write raised is taken before it is let through again.
    sigset_t pipeSignal;
    sigset_t previous;
    // The mask applies to the calling thread only; other threads of the host keep their handling
    // of SIGPIPE.
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    // Remembers whether a SIGPIPE was waiting before the first write. That one belongs to the host
    // and must not be consumed below.
    const bool alreadyPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;

    bool written = true;
    int failure = 0;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            // A write may take only part of the text: if 4,096 of 10,000 bytes go out, the next
            // call starts at offset 4,096 with 5,904 left. Empty text never enters the loop and
            // counts as written.
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = false;
        // errno is saved at once, since later calls may overwrite it. A write that returns 0 sets
        // no errno and becomes EIO, which also keeps the loop from spinning without progress.
        failure = n < 0 ? errno : EIO;
        break;
    }
    if (failure == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        // The zero timeout makes this a poll: it takes the pending signal or fails at once, and
        // only an interruption is retried. It must come before the mask is restored, or the signal
        // would be delivered then.
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Set last, so that the caller sees the write's own error, or 0 on success.
    // KelvoraNativeCreator::Dump relies on it to leave EPIPE out of the log.
    errno = failure;
    return written;
}

}  // namespace KelvoraNative
