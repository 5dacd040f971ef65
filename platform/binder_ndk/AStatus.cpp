/*
 * Builds and reads heap-allocated status values. The factories all end in NewStatus, which gives
 * null when the object cannot be allocated, and the caller frees the result with AStatus_delete.
 * The exception code decides which field carries the detail: the status for EX_TRANSACTION_FAILED,
 * the service number for EX_SERVICE_SPECIFIC. The getters need a non-null status, while
 * AStatus_isOk accepts null and answers false.
 */
#include <android/binder_status.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

struct AStatus {
    binder_exception_t exception = EX_NONE;
    int32_t serviceSpecific = 0;
    binder_status_t status = STATUS_OK;
    std::string message;
};

namespace {
AStatus* NewStatus(binder_exception_t exception, int32_t serviceSpecific, binder_status_t status, const char* message)
{
    AStatus* result = new (std::nothrow) AStatus();
    if (result == nullptr) return nullptr;
    result->exception = exception;
    result->serviceSpecific = serviceSpecific;
    result->status = status;
    // A null message leaves the string empty, so AStatus_getMessage returns an empty string and
    // not null.
    if (message != nullptr) result->message = message;
    return result;
}
}  // namespace

AStatus* AStatus_newOk() { return NewStatus(EX_NONE, 0, STATUS_OK, nullptr); }

AStatus* AStatus_fromExceptionCode(binder_exception_t exception)
{
    return AStatus_fromExceptionCodeWithMessage(exception, nullptr);
}

AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message)
{
    // EX_TRANSACTION_FAILED comes with a failing status, while another exception such as
    // EX_ILLEGAL_ARGUMENT leaves STATUS_OK in that field.
    binder_status_t status = exception == EX_TRANSACTION_FAILED ? STATUS_FAILED_TRANSACTION : STATUS_OK;
    return NewStatus(exception, 0, status, message);
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific)
{
    return AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, nullptr);
}

AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message)
{
    return NewStatus(EX_SERVICE_SPECIFIC, serviceSpecific, STATUS_OK, message);
}

AStatus* AStatus_fromStatus(binder_status_t status)
{
    // Without this case STATUS_OK would become an EX_TRANSACTION_FAILED value and AStatus_isOk
    // would answer false.
    if (status == STATUS_OK) return AStatus_newOk();
    return NewStatus(EX_TRANSACTION_FAILED, 0, status, nullptr);
}

bool AStatus_isOk(const AStatus* status) { return status != nullptr && status->exception == EX_NONE; }
binder_exception_t AStatus_getExceptionCode(const AStatus* status) { return status->exception; }
int32_t AStatus_getServiceSpecificError(const AStatus* status) { return status->serviceSpecific; }
binder_status_t AStatus_getStatus(const AStatus* status) { return status->status; }
// The pointer leads into the status's own string and is valid until the status is deleted.
const char* AStatus_getMessage(const AStatus* status) { return status->message.c_str(); }

const char* AStatus_getDescription(const AStatus* status)
{
    char text[256];
    if (status->exception == EX_NONE) {
        snprintf(text, sizeof(text), "No error");
    } else if (status->exception == EX_TRANSACTION_FAILED) {
        snprintf(text, sizeof(text), "STATUS_TRANSACTION_FAILED: %s (%d)", strerror(-status->status), status->status);
    } else if (status->exception == EX_SERVICE_SPECIFIC) {
        snprintf(text, sizeof(text), "Status(-8, EX_SERVICE_SPECIFIC): '%d: %s'", status->serviceSpecific,
                 status->message.c_str());
    } else {
        snprintf(text, sizeof(text), "Status(%d): '%s'", status->exception, status->message.c_str());
    }
    // text is on the stack, so a heap copy goes out for AStatus_deleteDescription to free. Longer
    // text has been cut to 255 characters, and a failed strdup gives null.
    return strdup(text);
}

void AStatus_deleteDescription(const char* description) { free(const_cast<char*>(description)); }
void AStatus_delete(AStatus* status) { delete status; }
