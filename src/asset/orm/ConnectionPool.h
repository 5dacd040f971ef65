// Idle database connections, handed out first in, first out. The pool owns the connections it
// holds and closes them when destroyed; a connection taken with Get belongs to the caller until it
// comes back through Put. Get, Put and GetIdleSize may be called from any thread; Size is called
// before the pool is shared.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "asset/orm/Connection.h"

namespace qv::orm {

class ConnectionPool {
public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void Size(int32_t size) { size_ = size; }
    int32_t GetIdleSize();
    void Put(Connection* conn);
    // The first idle connection, or nullptr at once when there is none.
    Connection* Get();

private:
    std::deque<Connection*> idle_;  // guarded by lock_
    int32_t size_ = 1;              // the number of connections the owner wants
    std::mutex lock_;
};

}  // namespace qv::orm
