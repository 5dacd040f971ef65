// Idle database connections, handed out first in, first out. The pool owns the connections it
// holds and closes them when destroyed; a connection taken with Get belongs to the caller until it
// comes back through Put. Get, Put and GetIdleSize may be called from any thread; Size is called
// before the pool is shared.
#pragma once

#include <cstdint>
#include <deque>

#include "asset/orm/Connection.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace qv::orm {

class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void Size(int32_t size) { size_ = size; }
    int32_t GetIdleSize() EXCLUDES(lock_);
    void Put(Connection* conn) EXCLUDES(lock_);
    // The first idle connection, or nullptr at once when there is none.
    Connection* Get() EXCLUDES(lock_);

private:
    // Guards the idle connections; held only to take one out or put one back.
    KelvoraNative::Mutex lock_;
    std::deque<Connection*> idle_ GUARDED_BY(lock_);
    int32_t size_ = 1;  // the number of connections the owner wants; set before the pool is shared
};

}  // namespace qv::orm
