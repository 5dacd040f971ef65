/*
 * Keeps one pending link status in an atomic; taking it puts STATUS_OK back in the same step, so
 * two racing links cannot both get it.
 */
#include "BinderFaults.h"

#include <atomic>

#include "kelvora_platform/testing/BinderNdkControl.h"

namespace kelvora::platform {

namespace {
std::atomic<binder_status_t> g_linkFault{STATUS_OK};
}  // namespace

binder_status_t ndk::TakeLinkFault() { return g_linkFault.exchange(STATUS_OK); }

void testing::FailNextLinkToDeath(binder_status_t status) { g_linkFault.store(status); }
void testing::ResetBinderNdkFaults() { g_linkFault.store(STATUS_OK); }

}  // namespace kelvora::platform
