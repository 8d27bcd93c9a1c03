#include "pulse_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace velto::test {

QProcessEnvironment PulseServer::env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", dir_.path());
    e.insert("XDG_RUNTIME_DIR", dir_.path());
    e.insert("PULSE_RUNTIME_PATH", dir_.path() + "/pulse");
    e.insert("PULSE_SERVER", "unix:" + dir_.path() + "/pa.sock");
    e.remove("DISPLAY");
    return e;
}

std::string PulseServer::start() {
    if (!dir_.isValid()) return "no temporary folder";
    daemon_.setProcessEnvironment(env());
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    daemon_.start("pulseaudio",
                  {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false", "--log-target=stderr", "-L",
                   "module-native-protocol-unix socket=" + dir_.path() + "/pa.sock auth-anonymous=1", "-L",
                   "module-null-sink sink_name=velto_null rate=48000 channels=2"});
    if (!daemon_.waitForStarted(5000)) return "pulseaudio could not be started (is the pulseaudio package installed?)";
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (daemon_.state() != QProcess::Running) return "pulseaudio exited: " + daemon_.readAll().toStdString();
        if (run({"info"}).contains("Server Name")) {
            // A sink's monitor is no microphone to the capture, so the
            // monitor is remapped into an ordinary source, the default one.
            run({"load-module", "module-remap-source", "master=velto_null.monitor", "source_name=velto_mic"});
            run({"set-default-source", "velto_mic"});
            run({"set-default-sink", "velto_null"});
            // Left alone, the null sink renders two seconds at a time, so a
            // new stream waits that long for its first audio; a silent
            // low-latency player keeps it rendering in small steps.
            silence_.setProcessEnvironment(env());
            silence_.start("pacat", {"--playback", "--device=velto_null", "--latency-msec=20", "--raw",
                                     "--format=s16le", "--rate=48000", "--channels=2", "/dev/zero"});
            silence_.waitForStarted(5000);
            exportEnvironment();
            return {};
        }
        QThread::msleep(50);
    }
    return "pulseaudio did not answer within 10 s: " + daemon_.readAll().toStdString();
}

void PulseServer::exportEnvironment() const {
    // The capture and Qt Multimedia in this process connect through these.
    const QProcessEnvironment e = env();
    for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH"})
        ::setenv(name, e.value(name).toLocal8Bit().constData(), 1);
}

QString PulseServer::run(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(env());
    p.start("pactl", args);
    if (!p.waitForFinished(5000)) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void PulseServer::play(const QString& wavPath) {
    if (player_.state() != QProcess::NotRunning) {  // one tone at a time
        player_.kill();
        player_.waitForFinished(3000);
    }
    player_.setProcessEnvironment(env());
    player_.start("paplay", {"--device=velto_null", wavPath});
    player_.waitForStarted(5000);
}

bool PulseServer::waitForPlayback(int ms) {
    return player_.state() == QProcess::NotRunning || player_.waitForFinished(ms);
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::stop() {
    for (QProcess* p : {&player_, &silence_, &daemon_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
}

void writeToneWav(const QString& path, int rate, double hz, double amplitude, double seconds) {
    writeStepsWav(path, rate, {hz}, amplitude, seconds);
}

void writeStepsWav(const QString& path, int rate, const std::vector<double>& hz, double amplitude, double secondsEach) {
    const auto each = static_cast<std::size_t>(rate * secondsEach);
    std::vector<float> samples(each * hz.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(amplitude *
                                        std::sin(2 * 3.14159265358979323846 * hz[i / each] * double(i % each) / rate));
    writeWav(path, rate, samples);
}

void writeWav(const QString& path, int rate, const std::vector<float>& samples) {
    const auto frames = static_cast<std::uint32_t>(samples.size());
    QByteArray data;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto put16 = [&](std::uint16_t v) {
        for (int i = 0; i < 2; ++i) data.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    data.append("RIFF");
    put32(36 + frames * 2);
    data.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(static_cast<std::uint32_t>(rate));
    put32(static_cast<std::uint32_t>(rate) * 2);
    put16(2);
    put16(16);
    data.append("data");
    put32(frames * 2);
    for (const float v : samples) {
        const double clamped = std::clamp(static_cast<double>(v), -1.0, 1.0);
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clamped * 32767))));
    }
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
}

}  // namespace velto::test
