#include "simulator/FlowMeter.h"
#include "wire/Crc.h"

#include "simulator/RtuFramer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

constexpr std::uint8_t kReadInputRegisters = 0x04;
constexpr std::uint8_t kReportSlaveId = 0x11;

constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalDataAddress = 0x02;
constexpr std::uint8_t kIllegalDataValue = 0x03;
constexpr std::uint8_t kServerBusy = 0x06; // the injected exception: a transient refusal

constexpr std::uint8_t kRunIndicatorOn = 0xFF;

// A register reply may not exceed the largest block the meter has: 3 + 2 x 257 + 2 bytes.
constexpr std::uint16_t kMaxQuantity = FlowMeter::kSpectrumCount;

// Parameter registers this model fills; the rest of R0..R88 read 0.
constexpr std::size_t kRegVariant = 0;   // 1..4
constexpr std::size_t kRegFirmware = 1;  // 100 = version 1.00
constexpr std::size_t kRegSerial = 2;
constexpr std::size_t kRegFreqSelect = 3; // 0: MaxFreq is F1 (from R57)
constexpr std::size_t kRegDivCommon = 56;
constexpr std::size_t kRegDivF1 = 57;
constexpr std::size_t kRegDivF2 = 58;
constexpr std::size_t kRegFlowFrac = 84;
constexpr std::size_t kRegFlowWhole = 85;
constexpr std::size_t kRegFreqPercent = 87;
constexpr std::size_t kRegAmplitude = 88;

struct Divisors {
    std::uint16_t common, f1, f2;
};

// F = 2 x clock / (4 x (R56 + 1) x R57), chosen to give round numbers:
//   20 MHz:      40000000 / (4 x 100 x 50)  = 2000 Hz; with R58 = 100: 1000 Hz
//   14.7456 MHz: 29491200 / (4 x 64 x 64)   = 1800 Hz; with R58 = 128:  900 Hz
Divisors divisorsFor(Variant v)
{
    return v == Variant::V01 ? Divisors{99, 50, 100} : Divisors{63, 64, 128};
}

// Peak position as a share of the spectrum's upper frequency per m3/h of flow:
// 20 m3/h puts the peak at 50 % (point 127.5), the model's 11.5..28.5 m3/h at 29..71 %.
constexpr double kSharePerFlow = 0.025;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// splitmix64: small, fast, the same sequence on every platform for a given seed.
struct Rng {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; } // [0, 1)
};

std::uint16_t toRegister(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    return static_cast<std::uint16_t>(std::lround(v));
}

// The noise-free state: a flow that wanders on three slow waves (11.5..28.5 m3/h), the
// peak that follows it, and a peak height that breathes on its own.
FlowMeter::Reading readingAt(const double* ph, double t)
{
    FlowMeter::Reading r;
    r.flow = 20.0 + 6.0 * std::sin(kTwoPi * t / 90.0 + ph[0]) + 2.0 * std::sin(kTwoPi * t / 17.0 + ph[1])
             + 0.5 * std::sin(kTwoPi * t / 4.7 + ph[2]);
    r.peakPoint = r.flow * kSharePerFlow * 255.0;
    r.amplitude = 16000.0 + 3000.0 * std::sin(kTwoPi * t / 41.0 + ph[3])
                  + 1000.0 * std::sin(kTwoPi * t / 7.3 + ph[4]);
    return r;
}

} // namespace

struct FlowMeter::Impl {
    FlowMeterConfig config;
    Rng faultRng;
    Rng noiseRng;
    double phase[6];
    int lastDelayMs = 0;

    explicit Impl(const FlowMeterConfig& c)
        : config(c), faultRng{c.seed}, noiseRng{static_cast<std::uint64_t>(c.seed) ^ 0x5EED0F1F0A7E12ull}
    {
        // The seed also shifts the slow waves so that two meters do not move in step.
        for (double& p : phase)
            p = kTwoPi * noiseRng.uniform();
    }

    std::vector<std::uint16_t> parameters(double t);
    std::vector<std::uint16_t> spectrum(double t);
    std::optional<std::vector<std::uint16_t>> registers(std::uint16_t start, std::uint16_t count, double t);
    std::vector<std::uint8_t> answer(std::span<const std::uint8_t> pdu, double t);
};

FlowMeter::FlowMeter(const FlowMeterConfig& config) : impl_(new Impl(config)) {}

FlowMeter::~FlowMeter() { delete impl_; }

const FlowMeterConfig& FlowMeter::config() const { return impl_->config; }

int FlowMeter::lastExtraDelayMs() const { return impl_->lastDelayMs; }

double FlowMeter::wireTimeMs(std::size_t bytes, std::uint32_t baud)
{
    if (baud == 0)
        return 0.0;
    return static_cast<double>(bytes) * 10.0 * 1000.0 / static_cast<double>(baud);
}

std::string_view FlowMeter::identification(Variant variant)
{
    switch (variant) {
    case Variant::V01: return "V01";
    case Variant::V02: return "V02";
    case Variant::V03: return "V03";
    case Variant::V04: return "V04";
    }
    return "V03";
}

std::uint32_t FlowMeter::clockFreqHz(Variant variant)
{
    return variant == Variant::V01 ? 20000000u : 14745600u;
}

bool FlowMeter::crcHighByteFirst(Variant variant)
{
    return variant == Variant::V01 || variant == Variant::V02;
}

double FlowMeter::maxFreqHz(Variant variant)
{
    const Divisors d = divisorsFor(variant);
    return 2.0 * clockFreqHz(variant) / (4.0 * (d.common + 1) * d.f1);
}

FlowMeter::Reading FlowMeter::reading(double t) const { return readingAt(impl_->phase, t); }

std::vector<std::uint16_t> FlowMeter::Impl::parameters(double t)
{
    const FlowMeter::Reading r = readingAt(phase, t);
    const SignalEffect fault = effectAt(config.scenario, t);
    std::vector<std::uint16_t> regs(kParamCount, 0);
    const Divisors d = divisorsFor(config.variant);
    regs[kRegVariant] = static_cast<std::uint16_t>(config.variant);
    regs[kRegFirmware] = 100;
    regs[kRegSerial] = kSerialNumber;
    regs[kRegFreqSelect] = 0;
    regs[kRegDivCommon] = d.common;
    regs[kRegDivF1] = d.f1;
    regs[kRegDivF2] = d.f2;

    // The meter's own readings jitter a little around the noise-free state.
    const double flow = std::max(0.0, r.flow * (1.0 + 0.004 * (noiseRng.uniform() - 0.5)));
    // A disagreement moves the flow reading away from the frequency it should follow.
    const double flowReading = std::min(65535.0, flow * fault.flowFactor);
    const double whole = std::floor(flowReading);
    regs[kRegFlowWhole] = toRegister(whole);
    regs[kRegFlowFrac] =
        static_cast<std::uint16_t>(std::min(65535.0, std::floor((flowReading - whole) * 65536.0)));
    // Frequency percent in units of 1/327.68 %: 32768 is 100 % of the upper frequency.
    regs[kRegFreqPercent] = toRegister(flow * kSharePerFlow * 32768.0);
    regs[kRegAmplitude] =
        toRegister(r.amplitude * fault.amplitudeFactor * (1.0 + 0.02 * (noiseRng.uniform() - 0.5)));
    return regs;
}

std::vector<std::uint16_t> FlowMeter::Impl::spectrum(double t)
{
    const FlowMeter::Reading r = readingAt(phase, t);
    const SignalEffect fault = effectAt(config.scenario, t);
    const double amplitude = r.amplitude * fault.amplitudeFactor * (1.0 + 0.02 * (noiseRng.uniform() - 0.5));
    const double floorLevel = (250.0 + 60.0 * std::sin(kTwoPi * t / 120.0 + phase[5])) * fault.noiseFactor;
    const double width = 2.5 * fault.widthFactor;         // half width at half height, in points
    const double harmonicWidth = 4.0 * fault.widthFactor; // the second harmonic is lower and broader
    const double peakPoint = r.peakPoint * fault.peakFactor;
    const double pointsPerHz = 255.0 / FlowMeter::maxFreqHz(config.variant);

    std::vector<std::uint16_t> regs(kSpectrumCount);
    for (std::size_t k = 0; k < kSpectrumCount; ++k) {
        const double x = static_cast<double>(k);
        // A noise floor that rises towards the low end, with +-30 % grain.
        double v = floorLevel * (1.0 + 4.0 / (1.0 + x / 6.0)) * (0.7 + 0.6 * noiseRng.uniform());
        const double d1 = x - peakPoint;
        v += amplitude * width * width / (d1 * d1 + width * width);
        const double d2 = x - 2.0 * peakPoint;
        v += amplitude / 8.0 * harmonicWidth * harmonicWidth / (d2 * d2 + harmonicWidth * harmonicWidth);
        for (const SignalEffect::Peak& p : fault.interferers) {
            const double d3 = x - p.hz * pointsPerHz;
            v += p.height * 2.5 * 2.5 / (d3 * d3 + 2.5 * 2.5);
        }
        regs[k] = toRegister(v);
    }
    return regs;
}

std::optional<std::vector<std::uint16_t>> FlowMeter::Impl::registers(std::uint16_t start, std::uint16_t count,
                                                                     double t)
{
    // Readable: the parameter block 0x0000..0x0058 and the spectrum 0x00FF..0x01FF, a read
    // wholly inside one of them.
    const auto within = [&](std::uint16_t first, std::uint16_t n) {
        return count >= 1 && start >= first
               && static_cast<std::uint32_t>(start) + count <= static_cast<std::uint32_t>(first) + n;
    };
    std::vector<std::uint16_t> block;
    std::uint16_t first = 0;
    if (within(kParamStart, kParamCount)) {
        block = parameters(t);
        first = kParamStart;
    } else if (within(kSpectrumStart, kSpectrumCount)) {
        block = spectrum(t);
        first = kSpectrumStart;
    } else {
        return std::nullopt;
    }
    const auto from = block.begin() + (start - first);
    return std::vector<std::uint16_t>(from, from + count);
}

std::optional<std::vector<std::uint16_t>> FlowMeter::inputRegisters(std::uint16_t start, std::uint16_t count,
                                                                    double timeSeconds)
{
    return impl_->registers(start, count, timeSeconds);
}

// The reply to a request addressed to us with a good CRC (`pdu`: the request without its
// CRC), without its own CRC yet.
std::vector<std::uint8_t> FlowMeter::Impl::answer(std::span<const std::uint8_t> pdu, double t)
{
    const std::uint8_t function = pdu[1];
    const auto exception = [&](std::uint8_t code) {
        return std::vector<std::uint8_t>{pdu[0], static_cast<std::uint8_t>(function | 0x80), code};
    };
    std::vector<std::uint8_t> reply{pdu[0], function};

    if (function == kReportSlaveId) {
        if (pdu.size() != 2)
            return exception(kIllegalDataValue);
        // address, 0x11, byte count N, slave ID, run indicator, text (N - 2 bytes)
        const std::string_view text = FlowMeter::identification(config.variant);
        reply.push_back(static_cast<std::uint8_t>(2 + text.size()));
        reply.push_back(config.address);
        reply.push_back(kRunIndicatorOn);
        reply.insert(reply.end(), text.begin(), text.end());
        return reply;
    }
    if (function == kReadInputRegisters) {
        if (pdu.size() != 6)
            return exception(kIllegalDataValue);
        const auto start = static_cast<std::uint16_t>((pdu[2] << 8) | pdu[3]);
        const auto count = static_cast<std::uint16_t>((pdu[4] << 8) | pdu[5]);
        if (count == 0 || count > kMaxQuantity)
            return exception(kIllegalDataValue);
        const auto regs = registers(start, count, t);
        if (!regs)
            return exception(kIllegalDataAddress);
        // The byte count is one byte: 257 registers (514 bytes) wrap to 514 & 0xFF = 2.
        reply.push_back(static_cast<std::uint8_t>((2 * count) & 0xFF));
        for (std::uint16_t r : *regs) {
            reply.push_back(static_cast<std::uint8_t>(r >> 8)); // high byte first
            reply.push_back(static_cast<std::uint8_t>(r & 0xFF));
        }
        return reply;
    }
    return exception(kIllegalFunction);
}

std::optional<std::vector<std::uint8_t>> FlowMeter::respond(std::span<const std::uint8_t> request,
                                                            double timeSeconds)
{
    Impl& m = *impl_;
    m.lastDelayMs = 0;
    if (request.size() < 4)
        return std::nullopt;
    // Broadcasts (address 0) are never answered in Modbus; other addresses are not ours.
    if (request[0] == 0 || request[0] != m.config.address)
        return std::nullopt;
    const bool highFirst = crcHighByteFirst(m.config.variant);
    const bool crcOk = m.config.acceptEitherCrcOrder ? (wire::crcOkHighFirst(request) || wire::crcOkLowFirst(request))
                                                     : (highFirst ? wire::crcOkHighFirst(request) : wire::crcOkLowFirst(request));
    if (!crcOk)
        return std::nullopt;

    // Four draws for every request we would answer, whatever the outcome, so that the
    // fault sequence of a seed does not depend on the probabilities chosen.
    const double uDrop = m.faultRng.uniform();
    const double uException = m.faultRng.uniform();
    const double uCorrupt = m.faultRng.uniform();
    const double uDelay = m.faultRng.uniform();

    if (uDrop < m.config.faults.drop)
        return std::nullopt;

    std::vector<std::uint8_t> reply = m.answer(request.first(request.size() - 2), timeSeconds);
    if (uException < m.config.faults.exception && (reply[1] & 0x80) == 0)
        reply = {request[0], static_cast<std::uint8_t>(request[1] | 0x80), kServerBusy};

    wire::appendCrc(reply, highFirst);
    if (uCorrupt < m.config.faults.corruptCrc)
        reply[reply.size() - 2] ^= 0xFF; // wrong in either byte order

    if (m.config.faults.delayMs > 0)
        m.lastDelayMs = static_cast<int>(uDelay * (static_cast<double>(m.config.faults.delayMs) + 1.0)); // 0..delayMs
    return reply;
}

} // namespace sim
