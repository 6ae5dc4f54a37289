// Arbitrary bytes from the line: through the framer in chunks the input itself chooses, every
// frame (and what silence hands over) into the meter. Replies must be well formed.

#include "simulator/FlowMeter.h"
#include "wire/Crc.h"
#include "wire/ReplyLength.h"
#include "simulator/RtuFramer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void serve(sim::FlowMeter& meter, std::span<const std::uint8_t> frame, double t)
{
    const auto reply = meter.respond(frame, t);
    if (!reply)
        return;
    // address, function, then at least an exception code and the CRC; a register reply
    // never exceeds 3 + 2 x 257 + 2 bytes.
    check(reply->size() >= 5 && reply->size() <= 519);
    check((*reply)[0] == meter.config().address);
    const bool highFirst = sim::FlowMeter::crcHighByteFirst(meter.config().variant);
    check(highFirst ? wire::crcOkHighFirst(*reply) : wire::crcOkLowFirst(*reply));
    if (reply->size() > 5 && (*reply)[1] == 0x04) {
        const std::size_t count = (reply->size() - 5) / 2;
        const wire::ReplyLength n = wire::replyLength(frame, *reply);
        check(n.kind == wire::ReplyLength::Kind::Known && n.bytes == reply->size());
        check(((*reply)[2]) == ((2 * count) & 0xFF));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: variant (bits 0-1), chunk size (bits 2-5), either CRC order (bit 6),
    // injected exceptions (bit 7); the rest is the line.
    sim::FlowMeterConfig config;
    config.variant = static_cast<sim::Variant>(1 + (data[0] & 0x03));
    config.address = 36;
    config.faults.exception = (data[0] & 0x80) ? 0.5 : 0.0;
    config.acceptEitherCrcOrder = (data[0] & 0x40) != 0;
    const std::size_t chunk = 1 + ((data[0] >> 2) & 0x0F);
    sim::FlowMeter meter(config);
    sim::RtuFramer framer(64);

    std::span<const std::uint8_t> line(data + 1, size - 1);
    double t = 0.0;
    // The whole input as one frame, straight into the meter.
    serve(meter, line, t);
    while (!line.empty()) {
        const std::size_t n = line.size() < chunk ? line.size() : chunk;
        for (const auto& frame : framer.feed(line.first(n))) {
            check(frame.size() == 4 || frame.size() == 8);
            serve(meter, frame, t);
        }
        check(framer.pending() <= 64);
        line = line.subspan(n);
        t += 0.37;
        // A 0x00 byte at a chunk's end stands for a pause on the line.
        if (n > 0 && line.data()[-1] == 0x00)
            if (auto rest = framer.flush())
                serve(meter, *rest, t);
    }
    if (auto rest = framer.flush())
        serve(meter, *rest, t);
    return 0;
}
