// A private PulseAudio server for one test process: a null sink whose monitor
// feeds the default source, in a temporary runtime folder, reached through
// PULSE_SERVER. Start it before anything touches Qt Multimedia.
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace velto::test {

class PulseServer {
public:
    PulseServer() = default;
    ~PulseServer();

    // Empty on success, else why the server did not come up. Again after
    // stop(): the same socket, so clients pointed at it find it back.
    std::string start();
    // Ends the server (SIGTERM) and its players, as a restart of the sound
    // service does; clients' connections break.
    void stop();
    // Points this process at the server's socket (PULSE_SERVER, …) before
    // it runs; start() does so too.
    void exportEnvironment() const;
    // Plays a WAV file into the null sink, ending one still playing; the
    // process runs in the background.
    void play(const QString& wavPath);
    // True once the player has ended (the sink has taken every frame).
    bool waitForPlayback(int ms);
    QString run(const QStringList& pactlArgs) const;
    QString folder() const { return dir_.path(); }

private:
    QProcessEnvironment env() const;
    QTemporaryDir dir_;
    QProcess daemon_;
    QProcess player_;
    QProcess silence_;
};

// A 16-bit mono WAV of these samples (full scale at +-1).
void writeWav(const QString& path, int rate, const std::vector<float>& samples);
// A 16-bit mono WAV of a sine tone.
void writeToneWav(const QString& path, int rate, double hz, double amplitude, double seconds);
// A 16-bit mono WAV of sine tones one after another, `secondsEach` each.
void writeStepsWav(const QString& path, int rate, const std::vector<double>& hz, double amplitude, double secondsEach);

}  // namespace velto::test
