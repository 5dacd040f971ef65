// Post-processing services for the client and listener tests, one per flavour, registered through
// the stand-in service managers like a device's service. Each answers TriggerTask with the code the
// test sets, records the requests it saw, and sends results built from a ResultShape (a real memfd
// graphic buffer ending with the JPEG blob record) to the callback last registered with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvora/IVaskClient.h"

namespace kelvora_test {

// One result as the service would send it; the defaults make a good one.
struct ResultShape {
    enum class Fd { GOOD, NONE, CLOSED };
    std::string name = "IMG_1";
    int32_t status = 0;
    std::string jpeg = "\xFF\xD8 processed picture \xFF\xD9";
    int32_t bufferBytes = 4096;          // size of the buffer's file
    std::optional<int32_t> sizeField;    // the size the record claims; the file's size by default
    bool blob = true;                    // write the blob record at the end of the claimed size
    std::optional<uint32_t> blobLength;  // the JPEG length in the record; the JPEG's by default
    bool withBuffer = true;
    bool withDesc = true;
    Fd fd = Fd::GOOD;
};

struct SeenRequest {
    int32_t task;
    std::string name;
    int32_t priority;
};

// What a fake service saw and how it answers; shared by both flavours.
class VaskServiceFake {
public:
    virtual ~VaskServiceFake() = default;
    virtual std::string Flavour() const = 0;
    // A client of this flavour, not the library's registered one.
    virtual std::shared_ptr<KelvoraNative::IVaskClient> MakeClient() const = 0;
    virtual void Register() = 0;  // declare and register the service
    virtual void Declare() = 0;   // declare only (the service stays away)
    virtual void Kill() = 0;
    // The client's next death link fails.
    virtual void FailNextLink() = 0;
    // Sends one result to the last registered callback; false when none is registered.
    virtual bool Send(const ResultShape& shape) = 0;

    void SetCode(int32_t code);
    std::vector<SeenRequest> Requests() const;
    int Registrations() const;
    int Aborts() const;
    int Clears() const;

    static std::unique_ptr<VaskServiceFake> Make(const std::string& flavour);

    // What the service objects of both flavours share with their fake.
    struct State;

protected:
    std::shared_ptr<State> state_ = MakeState();

private:
    static std::shared_ptr<State> MakeState();
};

// The bytes of a buffer built from `shape`: the JPEG at the start, the blob record at the end.
std::string BufferBytes(const ResultShape& shape);

}  // namespace kelvora_test
