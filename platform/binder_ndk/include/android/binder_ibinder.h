// Binder objects of the NDK binder. An AIBinder is either local (the node of an object in this
// process, made by its Bn class) or a proxy (what the service manager and interface arguments hand
// out). References are counted with AIBinder_incStrong / AIBinder_decStrong. Death recipients tell
// their callback on a binder thread, once per live link, when the node behind a proxy dies.
// All functions are thread-safe.
#pragma once

#include <stdint.h>

#include <android/binder_status.h>

struct AIBinder;
typedef struct AIBinder AIBinder;

struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);

void AIBinder_incStrong(AIBinder* binder);
// Dropping below zero is a reference-counting fault and aborts.
void AIBinder_decStrong(AIBinder* binder);
int32_t AIBinder_debugGetRefCount(AIBinder* binder);

bool AIBinder_isRemote(const AIBinder* binder);
bool AIBinder_isAlive(const AIBinder* binder);

// nullptr when onBinderDied is null.
AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(AIBinder_DeathRecipient_onBinderDied onBinderDied);
// Unlinks every link of the recipient and frees it; once it returns, no new callback starts.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

// STATUS_OK for a live proxy; STATUS_DEAD_OBJECT for a dead one; STATUS_INVALID_OPERATION for a
// local binder; STATUS_UNEXPECTED_NULL for a null binder or recipient. The cookie is handed to
// the callback as it is and must stay valid while the link lives.
binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie);
// STATUS_NAME_NOT_FOUND when no such link exists.
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie);
