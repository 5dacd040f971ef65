/*
 * Holds the current reporting client in an atomic pointer; the release store and acquire load show
 * readers a fully constructed client.
 */
#include <atomic>

#include "drx/DRXClient.h"
#include "drx/DRXInstall.h"

namespace DRX {

namespace {
std::atomic<DRXClient*> g_client{nullptr};
}  // namespace

DRXClient* GetDRXInstance() { return g_client.load(std::memory_order_acquire); }

void SetDRXInstance(DRXClient* client) { g_client.store(client, std::memory_order_release); }

}  // namespace DRX
