#define LOG_TAG "Kelvora_Orm"

#include "asset/orm/ConnectionPool.h"

#include "base/Log.h"

namespace qv::orm {

ConnectionPool::ConnectionPool() { KLOGD("ConnectionPool Create:%p", this); }

ConnectionPool::~ConnectionPool()
{
    KelvoraNative::MutexLock guard(lock_);
    // Reaches idle connections only; one that is still taken is not in the list. Each entry is
    // deleted, so a connection must not be put back twice.
    for (Connection* conn : idle_) {
        conn->close();
        delete conn;
    }
    idle_.clear();
    KLOG_AT(ANDROID_LOG_DEBUG, "~ConnectionPool", "ConnectionPool Destroy:%p", this);
}

int32_t ConnectionPool::GetIdleSize()
{
    KelvoraNative::MutexLock guard(lock_);
    return static_cast<int32_t>(idle_.size());
}

void ConnectionPool::Put(Connection* conn)
{
    KelvoraNative::MutexLock guard(lock_);
    idle_.push_back(conn);
    KLOGI("conn put in pool");
}

Connection* ConnectionPool::Get()
{
    KelvoraNative::MutexLock guard(lock_);
    if (idle_.empty()) {
        return nullptr;
    }
    Connection* conn = idle_.front();
    idle_.pop_front();
    return conn;
}

}  // namespace qv::orm
