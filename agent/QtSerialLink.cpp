#include "agent/QtSerialLink.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace agent {
namespace {

class QtSerialLink final : public SerialLink {
public:
    explicit QtSerialLink(QSerialPort* port) : port_(port) {
        QObject::connect(port_, &QSerialPort::readyRead, port_, [this] {
            const QByteArray data = port_->readAll();
            if (onData && !data.isEmpty())
                onData(std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())));
        });
        QObject::connect(port_, &QSerialPort::errorOccurred, port_, [this](QSerialPort::SerialPortError e) {
            // An operation a pseudo-terminal does not support (DTR, for one) is no failure.
            if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError ||
                e == QSerialPort::UnsupportedOperationError)
                return;
            // Closing a vanished device fails again (restoring its settings) and reports
            // that from inside close(): one failure per link is all there is to say.
            if (failed_) return;
            failed_ = true;
            // A vanished device (an unplugged adapter, a pseudo-terminal whose other side
            // closed) shows as the errno of whatever call came next, "Inappropriate ioctl for
            // device" or "Input/output error": say what happened instead.
            const bool gone = e == QSerialPort::ResourceError ||
                              ((e == QSerialPort::ReadError || e == QSerialPort::WriteError) && deviceGone());
            const std::string why = gone ? std::string("device disconnected") : port_->errorString().toStdString();
            // When the other side of a pseudo-terminal closes, QSerialPort reports ReadError
            // over and over until the port is closed: close it at once.
            port_->close();
            if (onFailure) onFailure(why);
        });
    }
    ~QtSerialLink() override {
        failed_ = true;
        QObject::disconnect(port_, nullptr, nullptr, nullptr);
        port_->close();
        port_->deleteLater();  // may be inside one of its own signals
    }
    void discardInput() override {
        port_->clear(QSerialPort::Input);
        port_->readAll();
    }
    void write(std::span<const std::uint8_t> bytes) override {
        port_->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
    void close() override {
        failed_ = true;  // whatever closing reports is no news
        port_->close();
    }

private:
    // The device node is gone, or is a pseudo-terminal nobody holds the other side of
    // (reading it fails with EIO).
    bool deviceGone() const {
        const QByteArray path = port_->portName().startsWith(QLatin1Char('/'))
                                    ? port_->portName().toLocal8Bit()
                                    : QByteArray("/dev/") + port_->portName().toLocal8Bit();
        return ::access(path.constData(), F_OK) != 0 || path.startsWith("/dev/pts/");
    }

    QSerialPort* port_;
    bool failed_ = false;
};

} // namespace

OpenResult QtSerialLinkFactory::open(const PortBinding& binding, const LineSettings& line) {
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(binding.path));
    if (!port->open(QIODevice::ReadWrite)) {
        // A lock file held by another program is reported as a permission error too: the
        // device's rights tell the two apart.
        const bool refused = port->error() == QSerialPort::PermissionError;
        agentlink::PortFields why = openFailureCause(binding.path, refused);
        const std::string qt = port->errorString().toStdString();
        if (why["cause"] == "denied") return {nullptr, permissionDeniedCause(binding.path) + " (" + qt + ")", why};
        if (why["cause"] == "busy")
            return {nullptr, "in use by another program, which holds its lock or has it open exclusively (" + qt + ")", why};
        if (why["cause"] == "missing") return {nullptr, "no such device: " + binding.path + " (" + qt + ")", why};
        return {nullptr, qt, why};
    }
    const QSerialPort::Parity parity = line.parity == Parity::Even  ? QSerialPort::EvenParity
                                       : line.parity == Parity::Odd ? QSerialPort::OddParity
                                                                    : QSerialPort::NoParity;
    // Pseudo-terminals accept these and ignore them; DTR is left alone (ptys refuse it).
    if (!port->setBaudRate(qint32(line.baud)))
        return {nullptr, "the port refuses " + std::to_string(line.baud) + " baud: " + port->errorString().toStdString(),
                {{"cause", "baud"}, {"baud", std::to_string(line.baud)}, {"device", binding.path}}};
    if (!port->setDataBits(QSerialPort::Data8) || !port->setParity(parity) ||
        !port->setStopBits(line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) ||
        !port->setFlowControl(QSerialPort::NoFlowControl))
        return {nullptr, "the port refuses its line settings: " + port->errorString().toStdString(),
                {{"cause", "line"}, {"device", binding.path}}};
    return {std::make_unique<QtSerialLink>(port.release()), {}};
}

std::vector<std::string> discoverSerialDevices() {
    std::vector<std::string> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out.push_back(info.systemLocation().toStdString());
    return out;
}

std::string describePermissionDenied(const std::string& path, const std::string& groupName,
                                     bool processInGroup, unsigned mode) {
    char modeText[8];
    std::snprintf(modeText, sizeof modeText, "%04o", mode & 07777u);
    std::string s = "permission denied on " + path;
    if (groupName.empty()) return s + " (mode " + modeText + ")";
    s += ", which belongs to group " + groupName + " (mode " + modeText + ")";
    // Joining a group that may not read and write the device would not help.
    if (!(mode & 0060u))
        s += "; the group has no read/write access";
    else if (!processInGroup)
        s += "; this user is not a member of " + groupName + ": sudo usermod -aG " + groupName +
             " $USER, then log in again";
    return s;
}

namespace {

struct GroupFacts {
    std::string group;  // empty: unknown
    bool member = false;
    unsigned mode = 0;
};

std::optional<GroupFacts> groupFacts(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    GroupFacts f;
    if (const struct group* g = ::getgrgid(st.st_gid)) f.group = g->gr_name;
    f.member = ::getegid() == st.st_gid;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == st.st_gid) f.member = true;
    f.mode = unsigned(st.st_mode);
    return f;
}

} // namespace

std::string permissionDeniedCause(const std::string& path) {
    const auto f = groupFacts(path);
    if (!f) return "permission denied on " + path;
    return describePermissionDenied(path, f->group, f->member, f->mode);
}

agentlink::PortFields openFailureCause(const std::string& path, bool refused) {
    if (::access(path.c_str(), F_OK) != 0) return {{"cause", "missing"}, {"device", path}};
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    const std::string device = ec ? path : real.string();
    // The rights this process opens it with.
    if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        if (errno == ENOENT) return {{"cause", "missing"}, {"device", device}};
        agentlink::PortFields why{{"cause", "denied"}, {"device", device}};
        // Joining the group helps only where the group may read and write and we are not in it.
        if (const auto f = groupFacts(device); f && !f->group.empty() && (f->mode & 0060u) == 0060u && !f->member)
            why["group"] = f->group;
        return why;
    }
    if (refused) return {{"cause", "busy"}, {"device", device}};
    return {{"cause", "other"}, {"device", device}};
}

} // namespace agent
